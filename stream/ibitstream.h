// The open stream file and the bytes of the frame being decoded.
//
// A stream is an unbroken sequence of frames from byte 0: a 4-byte header
// word, then the frame body whose length the header gives. The body is kept
// as big-endian 32-bit words so that get_bits() is a shift and a mask.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stream/program_exit.h"

namespace tembra {

class Ibitstream {
 public:
  // Largest body a valid header describes (Layer II, 160 kbit/s, 8 kHz,
  // padded: 2881 bytes less the header) plus one spare word.
  static constexpr uint32_t max_frame_words = 721;

  explicit Ibitstream(const char* file_name);
  ~Ibitstream();
  Ibitstream(const Ibitstream&) = delete;
  Ibitstream& operator=(const Ibitstream&) = delete;

  // Next 4 bytes of the file as a big-endian word; false at end of file.
  bool fetch_header_word(uint32_t& word);

  // Loads the next n bytes as the current frame body; false when the file
  // holds fewer (the partial frame is dropped) or n does not fit the buffer.
  bool load_frame_body(uint32_t n);

  // Next n bits (1..16) of the frame, first bit most significant.
  uint32_t get_bits(uint32_t n) {
    uint32_t result;
    if (bit_offset + n <= 32) {
      result = (frame_words[word_cursor] >> (32 - bit_offset - n)) & masks[n];
      bit_offset += n;
      if (bit_offset == 32) {
        bit_offset = 0;
        advance_word();
      }
    } else {
      const uint32_t left = 32 - bit_offset;
      const uint32_t high = frame_words[word_cursor] & masks[left];
      advance_word();
      const uint32_t rest = n - left;
      result = (high << rest) | (frame_words[word_cursor] >> (32 - rest));
      bit_offset = rest;
    }
    return result;
  }

  uint32_t loaded_bytes() const { return frame_bytes; }
  // Bits taken from the current frame body so far.
  uint32_t bits_read() const { return word_cursor * 32 + bit_offset; }

 private:
  static constexpr uint32_t masks[17] = {0x0,    0x1,    0x3,    0x7,    0xf,   0x1f,
                                         0x3f,   0x7f,   0xff,   0x1ff,  0x3ff, 0x7ff,
                                         0xfff,  0x1fff, 0x3fff, 0x7fff, 0xffff};

  void advance_word() {
    ++word_cursor;
    if (4 * word_cursor > frame_bytes) out_of_bits();
  }
  [[noreturn]] static void out_of_bits();

  std::FILE* file = nullptr;
  uint32_t frame_words[max_frame_words] = {};
  uint32_t frame_bytes = 0;
  uint32_t word_cursor = 0;
  uint32_t bit_offset = 0;
};

}  // namespace tembra
