#include "layer12/layer1_readers.h"

#include <cmath>

namespace tembra {

const std::array<float, 64> scale_factor_table = [] {
  std::array<float, 64> table{};
  for (int i = 0; i < 63; ++i) table[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));
  table[63] = 0.0f;
  return table;
}();

// Entries 1..14; allocation 15 is illegal and its codes requantise to
// silence (entry 15 stays 0.0), entry 0 is never read.
const std::array<float, 16> layer1_factor = [] {
  std::array<float, 16> table{};
  // Allocation 2 means 3-bit codes: the factor is 2/7 and the matching offset -6/7, so code 0
  // gives -6/7, code 3 gives 0 and code 6 gives 6/7.
  for (int a = 1; a <= 14; ++a) table[a] = static_cast<float>(2.0 / ((1 << (a + 1)) - 1));
  return table;
}();

const std::array<float, 16> layer1_offset = [] {
  std::array<float, 16> table{};
  for (int a = 1; a <= 14; ++a) {
    const double levels = (1 << (a + 1)) - 1;
    table[a] = static_cast<float>(-(levels - 1.0) / levels);
  }
  return table;
}();

bool Layer1SingleReader::parse_allocation(Ibitstream& bitstream, const FrameHeader&, FrameCrc* crc) {
  allocation = bitstream.get_bits(4);
  if (crc) crc->feed(allocation, 4);
  if (allocation != 0) {
    // Allocation 15 gets 16 bits here, so its codes are still consumed and the subbands after it
    // stay aligned.
    sample_bits = allocation + 1;
    factor = layer1_factor[allocation];
    offset = layer1_offset[allocation];
  }
  return allocation == 15;
}

void Layer1SingleReader::parse_scale_factors(Ibitstream& bitstream, const FrameHeader&) {
  if (allocation != 0) scale_factor = scale_factor_table[bitstream.get_bits(6)];
}

bool Layer1SingleReader::parse_sample_group(Ibitstream& bitstream) {
  if (allocation != 0) sample = static_cast<float>(bitstream.get_bits(sample_bits));
  // Counts even when nothing is allocated, so that silent subbands also report the end on the
  // twelfth call.
  if (++sample_count == 12) {
    sample_count = 0;
    return true;
  }
  return false;
}

bool Layer1SingleReader::feed_next_sample(float* left, float*) {
  if (allocation != 0) left[subband] = fraction() * scale_factor;
  // A group holds one sample per channel, so a single call uses it up.
  return true;
}

void Layer1IntensityReader::parse_scale_factors(Ibitstream& bitstream, const FrameHeader&) {
  if (allocation != 0) {
    scale_factor = scale_factor_table[bitstream.get_bits(6)];
    scale_factor_right = scale_factor_table[bitstream.get_bits(6)];
  }
}

bool Layer1IntensityReader::feed_next_sample(float* left, float* right) {
  if (allocation == 0) return true;
  // Both channels share one code: a fraction of 2/3 with scale factors 1.0 and 2.0 gives 2/3 and
  // 4/3.
  const float f = fraction();
  left[subband] = f * scale_factor;
  right[subband] = f * scale_factor_right;
  return true;
}

bool Layer1StereoReader::parse_allocation(Ibitstream& bitstream, const FrameHeader&, FrameCrc* crc) {
  allocation = bitstream.get_bits(4);
  allocation_right = bitstream.get_bits(4);
  if (crc) {
    crc->feed(allocation, 4);
    crc->feed(allocation_right, 4);
  }
  if (allocation != 0) {
    sample_bits = allocation + 1;
    factor = layer1_factor[allocation];
    offset = layer1_offset[allocation];
  }
  if (allocation_right != 0) {
    sample_bits_right = allocation_right + 1;
    factor_right = layer1_factor[allocation_right];
    offset_right = layer1_offset[allocation_right];
  }
  return allocation == 15 || allocation_right == 15;
}

void Layer1StereoReader::parse_scale_factors(Ibitstream& bitstream, const FrameHeader&) {
  if (allocation != 0) scale_factor = scale_factor_table[bitstream.get_bits(6)];
  if (allocation_right != 0) scale_factor_right = scale_factor_table[bitstream.get_bits(6)];
}

bool Layer1StereoReader::parse_sample_group(Ibitstream& bitstream) {
  // The base call reads the left code, which comes before the right one in the stream, so these
  // two reads cannot be swapped.
  const bool done = Layer1SingleReader::parse_sample_group(bitstream);
  if (allocation_right != 0) sample_right = static_cast<float>(bitstream.get_bits(sample_bits_right));
  return done;
}

bool Layer1StereoReader::feed_next_sample(float* left, float* right) {
  if (allocation != 0) left[subband] = fraction() * scale_factor;
  if (allocation_right != 0)
    right[subband] = (sample_right * factor_right + offset_right) * scale_factor_right;
  return true;
}

}  // namespace tembra
