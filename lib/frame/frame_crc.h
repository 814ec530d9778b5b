// CRC-16 of protected frames: polynomial x^16 + x^15 + x^2 + 1, preset to
// all ones, most significant bit first, no reflection, no final inversion.
//
// Fields of any width are collected into whole bytes, which go through a
// byte table; the few bits left over are processed one at a time only when
// the value is asked for.
#pragma once

#include <array>
#include <cstdint>

namespace tembra {

class FrameCrc {
 public:
  // Processes the low n bits (1..16) of value, bit n - 1 first.
  void feed(uint32_t value, uint32_t n) {
    pending = pending << n | (value & ((1u << n) - 1));
    pending_bits += n;
    while (pending_bits >= 8) {
      pending_bits -= 8;
      const uint32_t byte = (pending >> pending_bits) & 0xFF;
      crc = static_cast<uint16_t>(crc << 8 ^ byte_table[(crc >> 8 ^ byte) & 0xFF]);
    }
    pending &= (1u << pending_bits) - 1;
  }

  // The checksum of the bits fed since the last reset.
  uint16_t value() const {
    uint32_t r = crc;
    for (uint32_t bit = pending_bits; bit-- > 0;) {
      const uint32_t top = (r >> 15) & 1;
      r = (r << 1) & 0xFFFF;
      if (top != ((pending >> bit) & 1)) r ^= 0x8005;
    }
    return static_cast<uint16_t>(r);
  }

  // Returns the checksum of the bits fed since the last call and starts over.
  uint16_t take() {
    const uint16_t checksum = value();
    reset();
    return checksum;
  }

  void reset() {
    crc = 0xFFFF;
    pending = 0;
    pending_bits = 0;
  }

 private:
  // Entry b: the register after the eight bits of b from a register of zeros.
  static constexpr std::array<uint16_t, 256> byte_table = [] {
    std::array<uint16_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t r = b << 8;
      for (int i = 0; i < 8; ++i) r = (r & 0x8000 ? r << 1 ^ 0x8005 : r << 1) & 0xFFFF;
      table[b] = static_cast<uint16_t>(r);
    }
    return table;
  }();

  uint16_t crc = 0xFFFF;   // after the whole bytes fed
  uint32_t pending = 0;    // the pending_bits (< 8) bits fed since, in its low bits
  uint32_t pending_bits = 0;
};

}  // namespace tembra
