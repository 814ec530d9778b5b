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
#include <cstring>

namespace tembra {

class FrameBitReader {
 public:
  // Reads the n bytes at data (the frame body); they must stay valid while
  // bits are read.
  void load(const uint8_t* data, uint32_t n) {
    bytes = data;
    size = n;
    next_byte = 0;
    cache = 0;
    cache_bits = 0;
    limit_bits = 32 * (n / 4 + 1);
  }

  // Next n bits (0..16) of the frame, first bit most significant.
  uint32_t get_bits(uint32_t n) {
    if (cache_bits < n) refill();
    // Two shifts, so that n = 0 gives 0 without a shift by 64.
    const auto value = static_cast<uint32_t>((cache >> 1) >> (63 - n));
    cache <<= n;
    cache_bits -= n;
    return value;
  }

  // True once a read went too far past the end of the frame (see above).
  bool exhausted() const { return bits_read() >= limit_bits; }

  uint32_t loaded_bytes() const { return size; }
  const uint8_t* data() const { return bytes; }
  // Bits taken from the frame body so far.
  uint32_t bits_read() const { return 8 * next_byte - cache_bits; }

 private:
  // Tops the cache up to at least 48 bits: the next eight bytes, shifted
  // behind the bits still cached, of which the whole bytes that fit are
  // counted as taken (the rest come again, the same, at the next refill).
  void refill() {
    uint64_t word;
    if (next_byte + 8 <= size) {
      std::memcpy(&word, bytes + next_byte, 8);
      word = __builtin_bswap64(word);
    } else {
      word = word_near_end();
    }
    cache |= word >> cache_bits;
    next_byte += (63 - cache_bits) >> 3;
    cache_bits |= 56;
  }

  uint64_t word_near_end() const {
    uint64_t word = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      const uint64_t k = uint64_t{next_byte} + i;
      word = word << 8 | (k < size ? bytes[k] : 0u);
    }
    return word;
  }

  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  uint32_t next_byte = 0;   // bytes moved into the cache so far
  uint64_t cache = 0;       // the next cache_bits bits, left-aligned; zeros below them
  uint32_t cache_bits = 0;
  uint32_t limit_bits = 32;
};

}  // namespace tembra
