// The bits of one frame, read from the caller's memory.
//
// A frame is a 4-byte header word followed by its body, whose length the
// header gives; the reader hands out the body's bits, most significant bit
// first. It never reads outside the bytes it was given: bits past the end
// read as zeros. A frame has run out of bits when a read uses up the 32-bit
// word that follows its last whole word (the line the player has always
// drawn: a read a little past the end is tolerated, a longer one is not).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tembra {

class Ibitstream {
 public:
  // Reads the n bytes at data (the frame body); they must stay valid while
  // bits are read.
  void load(const uint8_t* data, uint32_t n) {
    bytes = data;
    size = n;
    bit_position = 0;
    limit_bits = 32 * (n / 4 + 1);
  }

  // Next n bits (1..16) of the frame, first bit most significant.
  uint32_t get_bits(uint32_t n) {
    const uint32_t k = bit_position >> 3;
    const uint32_t o = bit_position & 7;
    // Three bytes from k hold the 8 - o unread bits of byte k and 16 more.
    const uint32_t window = k + 3 <= size ? uint32_t{bytes[k]} << 16 | uint32_t{bytes[k + 1]} << 8 | bytes[k + 2]
                                          : window_near_end(k);
    bit_position += n;
    return (window >> (24 - o - n)) & ((1u << n) - 1);
  }

  // True once a read went too far past the end of the frame (see above).
  bool exhausted() const { return bit_position >= limit_bits; }

  uint32_t loaded_bytes() const { return size; }
  const uint8_t* data() const { return bytes; }
  // Bits taken from the frame body so far.
  uint32_t bits_read() const { return bit_position; }

 private:
  uint32_t window_near_end(uint32_t k) const {
    uint32_t window = 0;
    for (uint32_t i = 0; i < 3; ++i) window = window << 8 | (k + i < size ? bytes[k + i] : 0u);
    return window;
  }

  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  uint32_t bit_position = 0;
  uint32_t limit_bits = 32;
};

}  // namespace tembra
