// The Layer III bit reservoir: a ring of the main-data bytes of the last
// frames, from which scale factors and Huffman codes are read.
//
// One byte is kept per 32-bit word so that a read of several bytes is a few
// shifts and ORs. Both positions grow without bound and every word index is
// taken modulo the ring size by a mask, so neither appending nor reading
// ever moves data or tests for the end of the buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tembra {

class BitReservoir {
 public:
  static constexpr uint32_t size = 4096;  // bytes; a power of two
  static constexpr uint32_t index_mask = size - 1;

  // masks[n] = 2^n - 1 for n = 0..32.
  static constexpr std::array<uint32_t, 33> masks = [] {
    std::array<uint32_t, 33> m{};
    for (uint32_t n = 1; n <= 32; ++n) m[n] = 2 * m[n - 1] + 1;
    return m;
  }();

  // Appends one byte (0..255). The caller keeps the unread data below the
  // ring size.
  void put_byte(uint32_t b) {
    buffer[bytes_written & index_mask] = b & 0xFF;
    ++bytes_written;
  }

  void append(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) put_byte(bytes[i]);
  }

  // The next n bits, first bit most significant. More than 32 bits are
  // skipped without reading and yield 0xFFFFFFFF; 0 bits yield 0.
  uint32_t read_bits(uint32_t n) {
    if (n > 32) {
      bit_position += static_cast<int32_t>(n);
      return 0xFFFFFFFF;
    }
    const auto p = static_cast<uint32_t>(bit_position);
    const uint32_t k = p >> 3;
    const uint32_t o = p & 7;
    bit_position += static_cast<int32_t>(n);
    // The five bytes from k hold the 8 - o unread bits of byte k and at
    // least 32 more.
    const uint64_t window = uint64_t{byte(k)} << 32 | uint64_t{byte(k + 1)} << 24 |
                            uint64_t{byte(k + 2)} << 16 | uint64_t{byte(k + 3)} << 8 | byte(k + 4);
    return static_cast<uint32_t>(window >> (40 - o - n)) & masks[n];
  }

  uint32_t read_bit() {
    const auto p = static_cast<uint32_t>(bit_position);
    ++bit_position;
    return (byte(p >> 3) >> (7 - (p & 7))) & 1;
  }

  // Moves the read position back by n bits (forward for a negative n).
  void back_up_bits(int32_t n) { bit_position -= n; }
  void back_up_bytes(int32_t n) { bit_position -= 8 * n; }

  uint32_t bytes_written = 0;
  int32_t bit_position = 0;

 private:
  uint32_t byte(uint32_t k) const { return buffer[k & index_mask]; }

  // Cleared so that reading words never written gives the same bits on
  // every run.
  uint32_t buffer[size] = {};
};

}  // namespace tembra
