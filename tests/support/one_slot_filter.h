// A polyphase filter fed one subband sample at a time, one slot per call:
// the way the tests build up a slot.
#pragma once

#include <cstdint>
#include <cstring>

#include "synthesis/polyphase_filter.h"

namespace tembra::test {

class OneSlotFilter : public PolyphaseFilter {
 public:
  using PolyphaseFilter::PolyphaseFilter;

  void put_subband_sample(uint32_t subband, float value) { subband_in[subband] = value; }
  float subband_sample(uint32_t subband) const { return subband_in[subband]; }

  // The slot's 32 samples into out[0], out[stride], ..., out[31 * stride];
  // the subband samples are zero again afterwards.
  void synthesize(int16_t* out, uint32_t stride) {
    synthesize_slots(&subband_in, 1, out, stride);
    std::memset(subband_in, 0, sizeof subband_in);
  }

 private:
  float subband_in[32] = {};
};

}  // namespace tembra::test
