// Requantisation of one granule and channel.
#pragma once

#include <cstdint>

#include "layer3/layer3_types.h"

namespace tembra {

// quantized: the 576 Huffman-decoded values; out: the 576 frequency lines.
// Values from decoded_lines on are known to be 0 and give 0.0 without being
// looked at.
void requantize(const int32_t* quantized, const GranuleInfo& granule, const ScaleFactors& scalefactors,
                const ScaleFactorBands& bands, float* out, int32_t decoded_lines = 576);

}  // namespace tembra
