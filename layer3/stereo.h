// Stereo processing of one granule: mid/side and intensity stereo undone,
// or both channels mixed to one.
#pragma once

#include <cstdint>

#include "layer3/layer3_types.h"
#include "synthesis/output_channels.h"

namespace tembra {

// requantized and out are [2][576]. granule0 is channel 0's granule
// information (it decides the block layout of both channels); right holds
// the right channel's scale factors, which are the intensity positions.
void process_stereo(const float (*requantized)[576], const GranuleInfo& granule0,
                    const ScaleFactors& right, const ScaleFactorBands& bands, uint32_t mode,
                    uint32_t mode_extension, uint32_t channels, OutputChannels output_channels,
                    float (*out)[576]);

}  // namespace tembra
