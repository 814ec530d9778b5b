// The Layer III bit reservoir: a ring of the main-data bytes of the last
// frames, from which scale factors and Huffman codes are read.
//
// The bytes lie contiguously, and the first eight are mirrored past the end
// of the ring, so that the 64 bits at any byte index are one unaligned load
// that never wraps and never leaves the buffer. Both positions grow without
// bound and every byte index is taken modulo the ring size by a mask, so
// neither appending nor reading ever moves data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tembra {

class BitReservoir {
 public:
  static constexpr uint32_t size = 4096;  // bytes; a power of two
  static constexpr uint32_t index_mask = size - 1;
  static constexpr uint32_t mirrored = 8;  // bytes repeated after the ring

  // masks[n] = 2^n - 1 for n = 0..32.
  static constexpr std::array<uint32_t, 33> masks = [] {
    std::array<uint32_t, 33> m{};
    for (uint32_t n = 1; n <= 32; ++n) m[n] = 2 * m[n - 1] + 1;
    return m;
  }();

  // Appends one byte (0..255). The caller keeps the unread data below the
  // ring size.
  void put_byte(uint32_t b) {
    const uint32_t k = bytes_written & index_mask;
    buffer[k] = static_cast<uint8_t>(b);
    if (k < mirrored) buffer[size + k] = static_cast<uint8_t>(b);
    ++bytes_written;
  }

  // Appends n bytes: put_byte on each, a run at a time up to the ring's end.
  void append(const uint8_t* bytes, size_t n) {
    while (n > 0) {
      const uint32_t k = bytes_written & index_mask;
      const uint32_t piece = static_cast<uint32_t>(n < size - k ? n : size - k);
      std::memcpy(buffer + k, bytes, piece);
      if (k < mirrored) std::memcpy(buffer + size + k, bytes, piece < mirrored - k ? piece : mirrored - k);
      bytes_written += piece;
      bytes += piece;
      n -= piece;
    }
  }

  // The next n bits, first bit most significant. More than 32 bits are
  // skipped without reading and yield 0xFFFFFFFF; 0 bits yield 0.
  uint32_t read_bits(uint32_t n) {
    if (n > 32) {
      bit_position += static_cast<int32_t>(n);
      return 0xFFFFFFFF;
    }
    const uint64_t w = window(bit_position);
    bit_position += static_cast<int32_t>(n);
    // Two shifts, so that n = 0 needs no shift by 64.
    return static_cast<uint32_t>((w >> 1) >> (63 - n));
  }

  uint32_t read_bit() {
    const auto p = static_cast<uint32_t>(bit_position);
    ++bit_position;
    return (buffer[(p >> 3) & index_mask] >> (7 - (p & 7))) & 1;
  }

  // The bits from position p on, the first in the most significant bit; at
  // least the top 57 are the reservoir's (the low p mod 8 bits are zero).
  uint64_t window(int32_t p) const {
    const auto u = static_cast<uint32_t>(p);
    uint64_t w;
    std::memcpy(&w, buffer + ((u >> 3) & index_mask), sizeof w);
    return __builtin_bswap64(w) << (u & 7);
  }

  // Moves the read position back by n bits (forward for a negative n).
  void back_up_bits(int32_t n) { bit_position -= n; }
  void back_up_bytes(int32_t n) { bit_position -= 8 * n; }

  uint32_t bytes_written = 0;
  int32_t bit_position = 0;

 private:
  // Cleared so that reading bytes never written gives the same bits on
  // every run.
  alignas(64) uint8_t buffer[size + mirrored] = {};
};


}  // namespace tembra
