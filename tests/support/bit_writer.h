// Builds bit sequences for the Layer III unit tests, first bit most
// significant, and loads them into a reservoir or a stream file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layer3/bit_reservoir.h"

namespace tembra::test {

class BitWriter {
 public:
  // Appends the low n bits of value, most significant first.
  BitWriter& put(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) put_bit((value >> i) & 1);
    return *this;
  }
  // Appends a code written as '0' and '1' characters.
  BitWriter& put(const std::string& code) {
    for (char c : code) put_bit(c == '1' ? 1 : 0);
    return *this;
  }
  BitWriter& put_bit(uint32_t bit) {
    if (bits % 8 == 0) bytes.push_back(0);
    if (bit != 0) bytes.back() = static_cast<uint8_t>(bytes.back() | 0x80 >> (bits % 8));
    ++bits;
    return *this;
  }
  // Pads with zero bits up to a whole number of bytes, and then to at least
  // min_bytes.
  std::vector<uint8_t> finish(size_t min_bytes = 0) const {
    std::vector<uint8_t> out = bytes;
    if (out.size() < min_bytes) out.resize(min_bytes, 0);
    return out;
  }
  void load_into(BitReservoir& reservoir) const {
    for (uint8_t b : bytes) reservoir.put_byte(b);
  }
  uint32_t size() const { return bits; }

 private:
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
};

}  // namespace tembra::test
