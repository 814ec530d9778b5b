// Reordering of short blocks: within each short band the spectrum arrives
// window by window; the hybrid filter bank wants the three windows' values
// of each frequency side by side.
#include "layer3/reorder.h"

#include <algorithm>

namespace tembra {
namespace {

constexpr int line_count = 576;

// Band lines 3d .. 3d + 3w - 1: window k's line i moves to 3d + 3i + k.
void interleave_band(const float* in, const ScaleFactorBands& bands, int band, float* out) {
  const int d = bands.short_bounds[band];
  const int width = bands.short_bounds[band + 1] - d;
  const int begin = 3 * d;
  if (begin < 0 || width < 0 || begin + 3 * width > line_count) return;
  for (int i = 0; i < width; ++i)
    for (int k = 0; k < 3; ++k) out[begin + 3 * i + k] = in[begin + k * width + i];
}

}  // namespace

void reorder(const float* in, const GranuleInfo& granule, const ScaleFactorBands& bands, float* out) {
  if (!is_short_or_mixed(granule)) {
    std::copy(in, in + line_count, out);
    return;
  }
  std::fill(out, out + line_count, 0.0f);
  int first_band = 0;
  if (is_mixed(granule)) {
    // The long part: subbands 0 and 1 (also 2 and 3 at 8 kHz).
    std::copy(in, in + std::clamp(3 * bands.short_bounds[3], 0, line_count), out);
    first_band = 3;
  }
  for (int band = first_band; band < 13; ++band) interleave_band(in, bands, band, out);
}

}  // namespace tembra
