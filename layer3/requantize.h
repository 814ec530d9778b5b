// Requantisation of one granule and channel.
#pragma once

#include <cstdint>

#include "layer3/layer3_types.h"

namespace tembra {

// quantized: the 576 Huffman-decoded values; out: the 576 frequency lines.
void requantize(const int32_t* quantized, const GranuleInfo& granule, const ScaleFactors& scalefactors,
                const ScaleFactorBands& bands, float* out);

}  // namespace tembra
