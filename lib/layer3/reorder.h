// Reordering of short blocks: the three windows of each short band are
// interleaved line by line.
#pragma once

#include "layer3/layer3_types.h"

namespace tembra {

// in and out hold 576 lines (line i = subband i / 18, slot i % 18).
void reorder(const float* in, const GranuleInfo& granule, const ScaleFactorBands& bands, float* out);

}  // namespace tembra
