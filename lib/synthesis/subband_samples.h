// The subband samples of one frame, the seam between the layers and the
// synthesis filters: per stream channel, one row of 32 subbands per time
// slot (12 slots in Layer I, 36 in Layers II and III).
#pragma once

#include <cstdint>

namespace tembra {

struct SubbandSamples {
  static constexpr uint32_t max_slots = 36;
  alignas(16) float value[2][max_slots][32];
};

}  // namespace tembra
