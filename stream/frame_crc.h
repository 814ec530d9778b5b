// CRC-16 of protected frames: polynomial x^16 + x^15 + x^2 + 1, preset to
// all ones, most significant bit first, no reflection, no final inversion.
#pragma once

#include <cstdint>

namespace tembra {

class FrameCrc {
 public:
  // Processes the low n bits (1..16) of value, bit n - 1 first.
  void feed(uint32_t value, uint32_t n) {
    for (uint32_t bit = n; bit-- > 0;) {
      const uint32_t b = (value >> bit) & 1;
      const uint32_t top = (crc_value >> 15) & 1;
      crc_value = static_cast<uint16_t>(crc_value << 1);
      if (top != b) crc_value ^= 0x8005;
    }
  }

  // Returns the checksum of the bits fed since the last call and starts over.
  uint16_t take() {
    const uint16_t value = crc_value;
    reset();
    return value;
  }

  void reset() { crc_value = 0xFFFF; }

  uint16_t crc_value = 0xFFFF;
};

}  // namespace tembra
