// Scale-factor band boundaries of every sampling frequency: the three of
// MPEG-1 (scalefactor_bands in layer3_types.h) and the six lower ones.
#pragma once

#include <cstdint>

#include "layer3/layer3_types.h"
#include "frame/frame_header.h"

namespace tembra {

// Indexed by sampling_frequency within MPEG-2 (22.05, 24, 16 kHz) and
// MPEG-2.5 (11.025, 12, 8 kHz).
extern const ScaleFactorBands lsf_scalefactor_bands[2][3];

// The bands of a frequency index 0..8 (FrameHeader::frequency_index()).
const ScaleFactorBands& scalefactor_bands_of(int32_t frequency_index);

inline const ScaleFactorBands& scalefactor_bands_of(const FrameHeader& header) {
  return scalefactor_bands_of(header.frequency_index());
}

// Long bands that mixed blocks code as long: those below short band 3,
// where the short part begins (8 for MPEG-1, 6 for the lower rates).
int32_t mixed_long_bands(const ScaleFactorBands& bands);

}  // namespace tembra
