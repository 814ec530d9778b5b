// Scale factors of the lower sampling frequencies (ISO/IEC 13818-3): a
// 9-bit scalefac_compress selects one of six partition tables and up to
// four bit lengths; the scale factors of one granule are read as one run
// whose partitions each have their own length. In intensity stereo the
// right channel's values are intensity positions, and the largest value
// its length can hold marks a band that is not intensity-coded.
#pragma once

#include <cstdint>

#include "layer3/bit_reservoir.h"
#include "layer3/layer3_types.h"

namespace tembra {

// Columns of nr_of_sfb_block.
enum LsfBlockKind : uint32_t { lsf_long_blocks = 0, lsf_short_blocks = 1, lsf_mixed_blocks = 2 };

// Scale factors per partition, by table, block kind and partition
// (ISO/IEC 13818-3, 2.4.3.2). Short and mixed counts are in
// band-and-window values: mixed blocks read 6 long bands, then the short
// bands from band 3 on.
inline constexpr uint8_t nr_of_sfb_block[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

struct LsfScaleFactorLayout {
  uint32_t table;            // row of nr_of_sfb_block
  uint32_t slen[4];          // bits of each partition's values
  bool preflag;              // pre-emphasis, implied by scalefac_compress
  uint32_t intensity_scale;  // intensity positions: 0 steps of 2^-1/4, 1 of 2^-1/2
};

// intensity_right: channel 1 of a frame with intensity stereo.
LsfScaleFactorLayout lsf_scale_factor_layout(uint32_t scalefac_compress, bool intensity_right);

// The pre-emphasis the side information implies (read with it).
inline bool lsf_preflag(uint32_t scalefac_compress, bool intensity_right) {
  return lsf_scale_factor_layout(scalefac_compress, intensity_right).preflag;
}

// For the right channel in intensity stereo: the largest value each band's
// length allows (an illegal position), and the step of the positions.
// Bands that were not read hold -1.
struct LsfIntensityLimits {
  int32_t long_max[22];
  int32_t short_max[13];
  uint32_t intensity_scale;
};

// Reads the scale factors of a granule of the lower sampling frequencies
// into sf. Long blocks set scalefac_l[21] and [22] to 0, short and mixed
// blocks scalefac_s[window][12]; entries the layout does not read keep
// their values. limits receives the largest value of every band read.
void read_scale_factors_lsf(BitReservoir& reservoir, const GranuleInfo& granule,
                            bool intensity_right, ScaleFactors& sf, LsfIntensityLimits& limits);

}  // namespace tembra
