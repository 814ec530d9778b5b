// Reading the scale factors of one granule and channel from the reservoir.
#pragma once

#include <cstdint>

#include "layer3/bit_reservoir.h"
#include "layer3/layer3_types.h"

namespace tembra {

// Bit widths of the scale factors by scalefac_compress (ISO/IEC 11172-3).
inline constexpr uint32_t slen1_table[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
inline constexpr uint32_t slen2_table[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// Reads the scale factors of granule gr (0 or 1) into sf. Entries that the
// granule's layout does not transmit keep their values; for long blocks the
// groups whose scfsi flag is set in granule 1 keep granule 0's values.
void read_scale_factors(BitReservoir& reservoir, const GranuleInfo& granule,
                        const uint32_t (&scfsi)[4], uint32_t gr, ScaleFactors& sf);

}  // namespace tembra
