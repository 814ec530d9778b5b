/*
 * Reads a stream file as header words and frame bodies, holding one body at a time for get_bits; a
 * failed open or running out of bits throws ProgramExit.
 */
#include "stream/ibitstream.h"

#include <cstring>

#include "stream/readable_file.h"

namespace tembra {

Ibitstream::Ibitstream(const char* file_name) {
  file = open_readable_file(file_name, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "can't open file '%s' for reading!\n", file_name);
    exit_program(1);
  }
}

Ibitstream::~Ibitstream() { std::fclose(file); }

bool Ibitstream::fetch_header_word(uint32_t& word) {
  unsigned char bytes[4];
  if (std::fread(bytes, 1, 4, file) != 4) return false;
  word = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return true;
}

bool Ibitstream::load_frame_body(uint32_t n) {
  // The limit is 4 * 720 = 2880 bytes. Word 720 stays spare, since the cursor comes to rest there
  // once a full body is used up.
  if (n > 4 * (max_frame_words - 1)) return false;
  auto* bytes = reinterpret_cast<unsigned char*>(frame_words);
  if (std::fread(bytes, 1, n, file) != n) return false;
  frame_bytes = n;
  word_cursor = 0;
  bit_offset = 0;
  // Fix the byte order once per frame; a partly loaded last word keeps the
  // stale bytes that follow the loaded ones.
  for (uint32_t w = 0; w < (n + 3) / 4; ++w) {
    const unsigned char* b = bytes + 4 * w;
    // All four bytes are read before the word is stored, so the conversion can work in place.
    frame_words[w] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  }
  return true;
}

void Ibitstream::out_of_bits() {
  std::fputs("Ibitstream::get_bits(): no more bits in buffer!\n", stderr);
  exit_program(1);
}

}  // namespace tembra
