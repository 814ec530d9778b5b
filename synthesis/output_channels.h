// Which channels of a stream are decoded, and how.
#pragma once

#include <cstdint>

namespace tembra {

enum OutputChannels : uint8_t {
  both_channels = 0,
  left_only = 1,
  right_only = 2,
  mix_to_mono = 3,
};

}  // namespace tembra
