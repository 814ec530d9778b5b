// Stereo processing: the intensity-coded lines are found from the right
// channel's last non-zero line and the block layout of channel 0, then every
// line is undone as mid/side, intensity or plain stereo, or mixed to mono.
#include "layer3/stereo.h"

#include <algorithm>
#include <cmath>

#include "layer3/scalefactor_bands.h"
#include "tables/math_tables.h"

namespace tembra {
namespace {

constexpr int line_count = 576;

// Lines whose position holds this value are not intensity-coded.
constexpr int32_t not_intensity = -1;

// The position MPEG-1 reserves for bands that are not intensity-coded.
constexpr int32_t mpeg1_illegal_position = 7;

// tan(k * pi / 12) for the intensity positions a 4-bit scale factor can hold.
// Position 6 would be infinite and stands at 1.0e11; position 7 is never
// looked up.
constexpr float intensity_ratio_table[16] = {
    0.0f,         0.267949194f, 0.577350259f,  1.0f,          1.73205078f, 3.7320509f,   1.0e11f,      -3.7320509f,
    -1.73205078f, -1.0f,        -0.577350259f, -0.267949194f, 0.0f,        0.267949194f, 0.577350259f, 1.0f,
};

constexpr float inverse_sqrt2 = 0.70710677f;

// The usable intensity position of every line, or not_intensity.
struct IntensityMap {
  int32_t position[line_count];
};

// A position is usable when it indexes the ratio table and does not split
// the signal by zero: position 9 (ratio -1) would make both outputs
// infinite, so such bands are decoded as if they were not intensity-coded.
int32_t usable_position(int32_t p) {
  if (p < 0 || p > 15 || p == mpeg1_illegal_position) return not_intensity;
  if (1.0f + intensity_ratio_table[p] == 0.0f) return not_intensity;
  return p;
}

// Positions of the lower sampling frequencies run up to 30; the largest
// value a band's length can hold marks it as not intensity-coded.
constexpr int32_t lsf_position_count = 32;

int32_t usable_lsf_position(int32_t p, int32_t largest) {
  if (p < 0 || p >= lsf_position_count || p == largest) return not_intensity;
  return p;
}

// The right channel's scale factors read as intensity positions.
struct Positions {
  const ScaleFactors& values;
  const LsfIntensityLimits* lsf_limits;  // null for MPEG-1

  int32_t long_band(int band) const {
    const int32_t p = values.scalefac_l[band];
    return lsf_limits ? usable_lsf_position(p, lsf_limits->long_max[band]) : usable_position(p);
  }
  int32_t short_band(int window, int band) const {
    const int32_t p = values.scalefac_s[window][band];
    return lsf_limits ? usable_lsf_position(p, lsf_limits->short_max[band]) : usable_position(p);
  }
};

// p is a usable position or not_intensity.
void set_lines(IntensityMap& map, int begin, int end, int32_t p) {
  begin = std::clamp(begin, 0, line_count);
  end = std::clamp(end, begin, line_count);
  for (int j = begin; j < end; ++j) map.position[j] = p;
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

// The position of the top band, which has no scale factor. MPEG-1: that of
// the band below, whatever it is. Lower sampling frequencies: the top band is
// intensity-coded whenever it lies above the right channel's last non-zero
// line, with the band below's position when that band is intensity-coded
// too, else with position 0 (both outputs at full level).
int32_t top_band_position(const IntensityMap& map, const Positions& positions, int below_first_line,
                          bool top_above, bool below_above) {
  const int32_t below = map.position[std::clamp(below_first_line, 0, line_count - 1)];
  if (!positions.lsf_limits) return below;
  if (!top_above) return not_intensity;
  return below_above ? below : 0;
}

// Intensity bands of one short window above last_band; band 12 follows
// band 11.
void set_short_window(IntensityMap& map, const Positions& positions, const ScaleFactorBands& bands, int window,
                      int last_band) {
  for (int band = last_band + 1; band <= 11; ++band) {
    const ShortLines lines = short_lines(bands, band, window);
    set_lines(map, lines.begin, lines.end, positions.short_band(window, band));
  }
  const ShortLines top = short_lines(bands, 12, window);
  set_lines(map, top.begin, top.end,
            top_band_position(map, positions, short_lines(bands, 11, window).begin, last_band < 12,
                              last_band < 11));
}

// The first long band starting above the given line.
int first_long_band_above(const ScaleFactorBands& bands, int line) {
  int band = 0;
  while (band < 22 && bands.long_bounds[band] <= line) ++band;
  return band;
}

void set_long_bands(IntensityMap& map, const Positions& positions, const ScaleFactorBands& bands,
                    int first_band, int last_band) {
  for (int band = first_band; band <= last_band; ++band)
    set_lines(map, bands.long_bounds[band], bands.long_bounds[band + 1], positions.long_band(band));
}

void find_short_intensity(IntensityMap& map, const float* right, const Positions& positions,
                          const ScaleFactorBands& bands) {
  for (int window = 0; window < 3; ++window)
    set_short_window(map, positions, bands, window, last_nonzero_short_band(right, bands, window, 0));
}

void find_mixed_intensity(IntensityMap& map, const float* right, const Positions& positions,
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
  set_long_bands(map, positions, bands, first_long_band_above(bands, last_line),
                 mixed_long_bands(bands) - 1);
}

void find_long_intensity(IntensityMap& map, const float* right, const Positions& positions,
                         const ScaleFactorBands& bands) {
  // MPEG-1 stops at line 0 even when that line is zero, so band 0 is never
  // intensity-coded; at the lower rates an all-zero right channel is
  // intensity-coded from band 0.
  const int lowest_line = positions.lsf_limits ? -1 : 0;
  int last_line = line_count - 1;
  while (last_line > lowest_line && right[last_line] == 0.0f) --last_line;
  const int first_band = first_long_band_above(bands, last_line);
  set_long_bands(map, positions, bands, first_band, 20);
  // Band 21 has no scale factor of its own.
  set_lines(map, bands.long_bounds[21], line_count,
            top_band_position(map, positions, bands.long_bounds[20], first_band <= 21, first_band <= 20));
}

// The intensity-coded lines of one granule: above the right channel's last
// non-zero line, by the block layout of channel 0.
void find_intensity(IntensityMap& map, const float* right, const GranuleInfo& granule0,
                    const Positions& positions, const ScaleFactorBands& bands) {
  if (is_pure_short(granule0))
    find_short_intensity(map, right, positions, bands);
  else if (is_mixed(granule0))
    find_mixed_intensity(map, right, positions, bands);
  else
    find_long_intensity(map, right, positions, bands);
}

}  // namespace

float lsf_intensity_factor(uint32_t intensity_scale, int32_t position, bool right_channel) {
  if (position < 0 || position >= lsf_position_count) return 1.0f;
  // Position 0 keeps both channels at full level, an odd position p lowers
  // the left channel by io^((p + 1) / 2), an even one the right channel by
  // io^(p / 2), where io is 2^-1/4 or 2^-1/2 by intensity_scale.
  return (right_channel ? math_tables::lsf_intensity_right
                        : math_tables::lsf_intensity_left)[intensity_scale & 1][position];
}

void process_stereo(const float (*requantized)[576], const GranuleInfo& granule0, const ScaleFactors& right,
                    const ScaleFactorBands& bands, uint32_t mode, uint32_t mode_extension, uint32_t channels,
                    OutputChannels output_channels, float (*out)[576]) {
  if (channels < 2) {
    std::copy(requantized[0], requantized[0] + line_count, out[0]);
    return;
  }
  const bool ms_stereo = mode == 1 && (mode_extension & 2) != 0;
  const bool intensity_stereo = mode == 1 && (mode_extension & 1) != 0;

  if (!intensity_stereo) {
    // Line by line without a map, in loops the compiler vectorises.
    const float* l = requantized[0];
    const float* r = requantized[1];
    if (output_channels == mix_to_mono) {
      if (ms_stereo)
        for (int j = 0; j < line_count; ++j) out[0][j] = l[j] * inverse_sqrt2;
      else
        for (int j = 0; j < line_count; ++j) out[0][j] = (l[j] + r[j]) * 0.5f;
    } else if (ms_stereo) {
      for (int j = 0; j < line_count; ++j) {
        out[0][j] = (l[j] + r[j]) * inverse_sqrt2;
        out[1][j] = (l[j] - r[j]) * inverse_sqrt2;
      }
    } else {
      std::copy(l, l + line_count, out[0]);
      std::copy(r, r + line_count, out[1]);
    }
    return;
  }

  IntensityMap map;
  std::fill(map.position, map.position + line_count, not_intensity);
  find_intensity(map, requantized[1], granule0, Positions{right, nullptr}, bands);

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
      const float ratio = intensity_ratio_table[map.position[j]];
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

void process_stereo_lsf(const float (*requantized)[576], const GranuleInfo& granule0,
                        const ScaleFactors& right, const LsfIntensityLimits& limits,
                        const ScaleFactorBands& bands, uint32_t mode, uint32_t mode_extension,
                        uint32_t channels, OutputChannels output_channels, float (*out)[576]) {
  const bool intensity_stereo = channels == 2 && mode == 1 && (mode_extension & 1) != 0;
  if (!intensity_stereo) {
    // Mid/side and plain stereo are those of MPEG-1.
    process_stereo(requantized, granule0, right, bands, mode, mode_extension, channels,
                   output_channels, out);
    return;
  }
  const bool ms_stereo = (mode_extension & 2) != 0;

  IntensityMap map;
  std::fill(map.position, map.position + line_count, not_intensity);
  find_intensity(map, requantized[1], granule0, Positions{right, &limits}, bands);

  const float* left_factor = math_tables::lsf_intensity_left[limits.intensity_scale & 1];
  const float* right_factor = math_tables::lsf_intensity_right[limits.intensity_scale & 1];
  const bool mono = output_channels == mix_to_mono;
  for (int j = 0; j < line_count; ++j) {
    const float l = requantized[0][j];
    const float r = requantized[1][j];
    float left, right_value;
    const int32_t p = map.position[j];
    if (p != not_intensity) {
      left = l * left_factor[p];
      right_value = l * right_factor[p];
    } else if (ms_stereo) {
      left = (l + r) * inverse_sqrt2;
      right_value = (l - r) * inverse_sqrt2;
    } else {
      left = l;
      right_value = r;
    }
    if (mono) {
      out[0][j] = (left + right_value) * 0.5f;
    } else {
      out[0][j] = left;
      out[1][j] = right_value;
    }
  }
}

}  // namespace tembra
