// Requantisation: every line becomes sign(q) * |q|^(4/3), scaled by the
// global gain, by the scale factor of its band (with pre-emphasis for long
// bands) and, in short windows, by the window's subblock gain. All powers are
// constant tables, so a line costs two look-ups and two multiplications
// (requantize_kernel.h, one kernel per instruction-set level).
#include "layer3/requantize.h"

#include <algorithm>
#include <iterator>

#include "layer3/layer3_kernels.h"
#include "layer3/scalefactor_bands.h"
#include "tables/math_tables.h"

namespace tembra {
namespace {

constexpr int line_count = 576;
// The powers: math_tables::pow43 (k^(4/3)), long_scales and short_scales
// (2^(-k/2), the latter as (sqrt(2) / 2)^k) and global_gains
// (2^((k - 210) / 4)). Long k reaches (31 + 3) x 2: the lower sampling
// frequencies have 5-bit scale factors in the right channel of intensity
// stereo.
namespace m = math_tables;
constexpr int long_scale_size = static_cast<int>(std::size(m::long_scales));
constexpr int short_scale_size = static_cast<int>(std::size(m::short_scales));
constexpr int global_gain_size = static_cast<int>(std::size(m::global_gains));

// Pre-emphasis added to the long-block scale factors when preflag is set
// (ISO/IEC 11172-3, Table B.6), with an entry for band 21.
constexpr int32_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// The field widths of the stream keep every index below within its table;
// the clamps make that hold for any value the records may contain.
int32_t clamp_scalefac(int32_t value) { return std::clamp(value, int32_t{0}, int32_t{63}); }

int long_scale_index(int32_t scalefac, int32_t pre_emphasis, uint32_t scale_shift) {
  const int32_t k = (clamp_scalefac(scalefac) + pre_emphasis) << scale_shift;
  return std::min(k, int32_t{long_scale_size - 1});
}

int short_scale_index(uint32_t subblock_gain, int32_t scalefac, uint32_t scale_shift) {
  const int32_t gain = static_cast<int32_t>(std::min(subblock_gain, 7u));
  const int32_t k = 4 * gain + (clamp_scalefac(scalefac) << scale_shift);
  return std::min(k, int32_t{short_scale_size - 1});
}

// Lines [begin, end) of one band, all with the same scale; none from
// limit on.
void requantize_lines(const int32_t* quantized, float gain, float scale, int begin, int end, int limit,
                      float* out) {
  begin = std::clamp(begin, 0, limit);
  end = std::clamp(end, begin, limit);
  layer3_kernel().requantize_lines(quantized, gain, scale, begin, end, out);
}

}  // namespace

void requantize(const int32_t* quantized, const GranuleInfo& granule, const ScaleFactors& scalefactors,
                const ScaleFactorBands& bands, float* out, int32_t decoded_lines) {
  const int limit = std::clamp(decoded_lines, int32_t{0}, int32_t{line_count});
  std::fill(out + limit, out + line_count, 0.0f);
  const float gain =
      m::global_gains[std::min(granule.global_gain, static_cast<uint32_t>(global_gain_size - 1))];
  const uint32_t scale_shift = granule.scalefac_scale != 0 ? 1 : 0;

  // Long bands: the whole granule for long blocks, the bands below short
  // band 3 for mixed blocks (0-7 in MPEG-1, 0-5 at the lower rates).
  int first_short_band = 0;
  if (!is_pure_short(granule)) {
    const int long_band_end = is_mixed(granule) ? mixed_long_bands(bands) : 22;
    for (int band = 0; band < long_band_end; ++band) {
      const int32_t pre_emphasis = granule.preflag != 0 ? pretab[band] : 0;
      const float scale =
          m::long_scales[long_scale_index(scalefactors.scalefac_l[band], pre_emphasis, scale_shift)];
      requantize_lines(quantized, gain, scale, bands.long_bounds[band], bands.long_bounds[band + 1], limit, out);
    }
    if (!is_mixed(granule)) return;
    first_short_band = 3;  // short band 3 begins where the long bands end
  }

  // Short bands hold their three windows one after the other.
  for (int band = first_short_band; band < 13; ++band) {
    const int width = bands.short_bounds[band + 1] - bands.short_bounds[band];
    const int band_begin = 3 * bands.short_bounds[band];
    for (int window = 0; window < 3; ++window) {
      const float scale = m::short_scales[short_scale_index(
          granule.subblock_gain[window], scalefactors.scalefac_s[window][band], scale_shift)];
      const int begin = band_begin + window * width;
      requantize_lines(quantized, gain, scale, begin, begin + width, limit, out);
    }
  }
}

}  // namespace tembra
