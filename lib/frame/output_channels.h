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

// The one place where a channel selection turns the subband samples of the
// stream's two channels (32 values each, 0.0 where a channel carries
// nothing) into the inputs of the output filters: out0 always, out1 only for
// both_channels. The mono mix is the mean of the two channels.
inline void select_channels(OutputChannels selection, const float* left, const float* right,
                            float* out0, float* out1) {
  switch (selection) {
    case both_channels:
      for (int sb = 0; sb < 32; ++sb) out0[sb] = left[sb], out1[sb] = right[sb];
      break;
    case left_only:
      for (int sb = 0; sb < 32; ++sb) out0[sb] = left[sb];
      break;
    case right_only:
      for (int sb = 0; sb < 32; ++sb) out0[sb] = right[sb];
      break;
    case mix_to_mono:
      for (int sb = 0; sb < 32; ++sb) out0[sb] = (left[sb] + right[sb]) * 0.5f;
      break;
  }
}

}  // namespace tembra
