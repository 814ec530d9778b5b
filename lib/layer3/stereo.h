// Stereo processing of one granule: mid/side and intensity stereo undone,
// or both channels mixed to one.
#pragma once

#include <cstdint>

#include "layer3/layer3_types.h"
#include "layer3/scale_factors_lsf.h"
#include "frame/output_channels.h"

namespace tembra {

// requantized and out are [2][576]. granule0 is channel 0's granule
// information (it decides the block layout of both channels); right holds
// the right channel's scale factors, which are the intensity positions.
void process_stereo(const float (*requantized)[576], const GranuleInfo& granule0,
                    const ScaleFactors& right, const ScaleFactorBands& bands, uint32_t mode,
                    uint32_t mode_extension, uint32_t channels, OutputChannels output_channels,
                    float (*out)[576]);

// The same for a granule of the lower sampling frequencies. Intensity
// positions scale the left channel's values into both outputs by the factors
// of intensity_scale (limits.intensity_scale); a band whose position is the
// largest its length can hold (limits) is not intensity-coded.
void process_stereo_lsf(const float (*requantized)[576], const GranuleInfo& granule0,
                        const ScaleFactors& right, const LsfIntensityLimits& limits,
                        const ScaleFactorBands& bands, uint32_t mode, uint32_t mode_extension,
                        uint32_t channels, OutputChannels output_channels, float (*out)[576]);

// The factor an intensity position of the lower sampling frequencies applies
// to the left or right output; 1.0 outside the positions.
float lsf_intensity_factor(uint32_t intensity_scale, int32_t position, bool right_channel);

}  // namespace tembra
