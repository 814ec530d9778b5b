// Hybrid filter bank: inverse MDCT, windowing, overlap-add and frequency
// inversion, from 18 lines to 18 time samples per subband.
#pragma once

#include "layer3/layer3_types.h"

namespace tembra {

// in: 576 alias-reduced lines [32][18]; overlap: the channel's second
// halves of the previous transforms as 18 rows of 32 subbands (updated),
// laid out like slots, so that vectors across subbands load them directly;
// slots: 18 rows of 32 subbands, the time samples as the polyphase filter
// takes them.
void hybrid_synthesis(const float* in, const GranuleInfo& granule, float (*overlap)[32], float (*slots)[32]);

}  // namespace tembra
