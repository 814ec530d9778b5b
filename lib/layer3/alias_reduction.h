// Alias-reduction butterflies between adjacent subbands.
#pragma once

#include "layer3/layer3_types.h"

namespace tembra {

// in and out hold 576 lines and must not overlap.
void reduce_aliasing(const float* in, const GranuleInfo& granule, float* out);

}  // namespace tembra
