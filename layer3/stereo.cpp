// Stereo processing: the intensity-coded lines are found from the right
// channel's last non-zero line and the block layout of channel 0, then every
// line is undone as mid/side, intensity or plain stereo, or mixed to mono.
#include "layer3/stereo.h"

#include <algorithm>

namespace tembra {
namespace {

constexpr int line_count = 576;

// Lines whose position holds this value are not intensity-coded.
constexpr int32_t not_intensity = 7;

// tan(k * pi / 12) for the intensity positions a 4-bit scale factor can hold.
// Position 6 would be infinite and stands at 1.0e11; position 7 is never
// looked up.
constexpr float intensity_ratio_table[16] = {
    0.0f,         0.267949194f, 0.577350259f,  1.0f,          1.73205078f, 3.7320509f,   1.0e11f,      -3.7320509f,
    -1.73205078f, -1.0f,        -0.577350259f, -0.267949194f, 0.0f,        0.267949194f, 0.577350259f, 1.0f,
};

constexpr float inverse_sqrt2 = 0.70710677f;

struct IntensityMap {
  int32_t position[line_count];
  float ratio[line_count];
};

// A position is usable when it indexes the ratio table and does not split
// the signal by zero: position 9 (ratio -1) would make both outputs
// infinite, so such bands are decoded as if they were not intensity-coded.
int32_t usable_position(int32_t p) {
  if (p < 0 || p > 15 || p == not_intensity) return not_intensity;
  if (1.0f + intensity_ratio_table[p] == 0.0f) return not_intensity;
  return p;
}

void set_lines(IntensityMap& map, int begin, int end, int32_t p) {
  begin = std::clamp(begin, 0, line_count);
  end = std::clamp(end, begin, line_count);
  p = usable_position(p);
  for (int j = begin; j < end; ++j) {
    map.position[j] = p;
    if (p != not_intensity) map.ratio[j] = intensity_ratio_table[p];
  }
}

// Lines 3 * short_bounds[band] + window * width .. + width - 1.
struct ShortLines {
  int begin, end;
};

ShortLines short_lines(const ScaleFactorBands& bands, int band, int window) {
  const int width = bands.short_bounds[band + 1] - bands.short_bounds[band];
  const int begin = 3 * bands.short_bounds[band] + window * width;
  return {begin, begin + width};
}

// The band (from lowest_band up to 12) holding the last non-zero line of
// the given window, or lowest_band - 1 when the window is zero there.
int last_nonzero_short_band(const float* right, const ScaleFactorBands& bands, int window, int lowest_band) {
  for (int band = 12; band >= lowest_band; --band) {
    const ShortLines lines = short_lines(bands, band, window);
    for (int j = std::min(lines.end, line_count) - 1; j >= std::max(lines.begin, 0); --j)
      if (right[j] != 0.0f) return band;
  }
  return lowest_band - 1;
}

// Intensity bands of one short window above last_band; band 12 has no scale
// factor of its own and follows band 11.
void set_short_window(IntensityMap& map, const ScaleFactors& positions, const ScaleFactorBands& bands, int window,
                      int last_band) {
  for (int band = last_band + 1; band <= 11; ++band) {
    const ShortLines lines = short_lines(bands, band, window);
    set_lines(map, lines.begin, lines.end, positions.scalefac_s[window][band]);
  }
  const int source = std::clamp(short_lines(bands, 11, window).begin, 0, line_count - 1);
  const ShortLines top = short_lines(bands, 12, window);
  set_lines(map, top.begin, top.end, map.position[source]);
}

// The first long band starting above the given line.
int first_long_band_above(const ScaleFactorBands& bands, int line) {
  int band = 0;
  while (band < 22 && bands.long_bounds[band] <= line) ++band;
  return band;
}

void set_long_bands(IntensityMap& map, const ScaleFactors& positions, const ScaleFactorBands& bands,
                    int first_band, int last_band) {
  for (int band = first_band; band <= last_band; ++band)
    set_lines(map, bands.long_bounds[band], bands.long_bounds[band + 1], positions.scalefac_l[band]);
}

void find_short_intensity(IntensityMap& map, const float* right, const ScaleFactors& positions,
                          const ScaleFactorBands& bands) {
  for (int window = 0; window < 3; ++window)
    set_short_window(map, positions, bands, window, last_nonzero_short_band(right, bands, window, 0));
}

void find_mixed_intensity(IntensityMap& map, const float* right, const ScaleFactors& positions,
                          const ScaleFactorBands& bands) {
  int max_band = 3;
  for (int window = 0; window < 3; ++window) {
    const int last_band = last_nonzero_short_band(right, bands, window, 3);
    max_band = std::max(max_band, last_band + 1);
    set_short_window(map, positions, bands, window, last_band);
  }
  if (max_band > 3) return;
  // The short part is zero: the long part (subbands 0 and 1) may be
  // intensity-coded too.
  int last_line = 53;
  while (last_line >= 0 && right[last_line] == 0.0f) --last_line;
  set_long_bands(map, positions, bands, first_long_band_above(bands, last_line), 7);
}

void find_long_intensity(IntensityMap& map, const float* right, const ScaleFactors& positions,
                         const ScaleFactorBands& bands) {
  // Stops at line 0 even when that line is zero, so band 0 is never
  // intensity-coded.
  int last_line = line_count - 1;
  while (last_line > 0 && right[last_line] == 0.0f) --last_line;
  set_long_bands(map, positions, bands, first_long_band_above(bands, last_line), 20);
  // Band 21 has no scale factor of its own and follows band 20.
  const int source = std::clamp(bands.long_bounds[20], 0, line_count - 1);
  set_lines(map, bands.long_bounds[21], line_count, map.position[source]);
}

}  // namespace

void process_stereo(const float (*requantized)[576], const GranuleInfo& granule0, const ScaleFactors& right,
                    const ScaleFactorBands& bands, uint32_t mode, uint32_t mode_extension, uint32_t channels,
                    OutputChannels output_channels, float (*out)[576]) {
  if (channels < 2) {
    std::copy(requantized[0], requantized[0] + line_count, out[0]);
    return;
  }
  const bool ms_stereo = mode == 1 && (mode_extension & 2) != 0;
  const bool intensity_stereo = mode == 1 && (mode_extension & 1) != 0;

  IntensityMap map;
  std::fill(map.position, map.position + line_count, not_intensity);
  if (intensity_stereo) {
    if (is_pure_short(granule0))
      find_short_intensity(map, requantized[1], right, bands);
    else if (is_mixed(granule0))
      find_mixed_intensity(map, requantized[1], right, bands);
    else
      find_long_intensity(map, requantized[1], right, bands);
  }

  if (output_channels == mix_to_mono) {
    for (int j = 0; j < line_count; ++j) {
      const float l = requantized[0][j];
      const float r = requantized[1][j];
      if (map.position[j] != not_intensity)
        out[0][j] = l * 0.5f;
      else if (ms_stereo)
        out[0][j] = l * inverse_sqrt2;
      else
        out[0][j] = (l + r) * 0.5f;
    }
    return;
  }

  for (int j = 0; j < line_count; ++j) {
    const float l = requantized[0][j];
    const float r = requantized[1][j];
    if (map.position[j] != not_intensity) {
      const float ratio = map.ratio[j];
      const float right_value = l / (1.0f + ratio);
      out[0][j] = right_value * ratio;
      out[1][j] = right_value;
    } else if (ms_stereo) {
      out[0][j] = (l + r) * inverse_sqrt2;
      out[1][j] = (l - r) * inverse_sqrt2;
    } else {
      out[0][j] = l;
      out[1][j] = r;
    }
  }
}

}  // namespace tembra
