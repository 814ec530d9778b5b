// What the tag formats' bytes are made of: their magic words, fixed sizes
// and flags, and the readers of their numbers. One place for everything
// that measures tags (stream_tags), reads them (tag_reader) and steps over
// a RIFF/WAVE wrapping (riff).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tembra::tag_format {

// ID3v2: "ID3", version, revision, flags, a syncsafe size of the body; a
// footer ("3DI") repeats the header after the body.
inline constexpr char id3v2_magic[] = "ID3";
inline constexpr char id3v2_footer_magic[] = "3DI";
inline constexpr size_t id3v2_header_bytes = 10;
inline constexpr uint8_t id3v2_unsynchronised = 0x80;
inline constexpr uint8_t id3v2_extended_header = 0x40;
inline constexpr uint8_t id3v2_has_footer = 0x10;

// ID3v1: 128 bytes at the very end, after an extended block ("TAG+", 227
// bytes) when there is one.
inline constexpr char id3v1_magic[] = "TAG";
inline constexpr char id3v1_extended_magic[] = "TAG+";
inline constexpr size_t id3v1_bytes = 128;
inline constexpr size_t id3v1_extended_bytes = 227;

// APEv2: a 32-byte header and/or footer around the items; the size (at 12)
// counts the items and the footer, the flags (at 20) say which one this is.
inline constexpr char ape_magic[] = "APETAGEX";
inline constexpr size_t ape_header_bytes = 32;
inline constexpr uint32_t ape_has_header = 1u << 31;
inline constexpr uint32_t ape_is_header = 1u << 29;

// Lyrics3: "LYRICSBEGIN", then up to 5100 bytes of text and "LYRICSEND"
// (version 1), or fields of a 3-letter name and a 5-digit size closed by
// the 6-digit size of the whole and "LYRICS200" (version 2).
inline constexpr char lyrics_begin[] = "LYRICSBEGIN";
inline constexpr char lyrics_v1_end[] = "LYRICSEND";
inline constexpr char lyrics_v2_end[] = "LYRICS200";
inline constexpr size_t lyrics_begin_bytes = 11;
inline constexpr size_t lyrics_v1_end_bytes = 9;
inline constexpr size_t lyrics_v1_max_text = 5100;
inline constexpr size_t lyrics_v2_trailer = 15;   // 6-digit size and "LYRICS200"
inline constexpr size_t lyrics_field_header = 8;  // 3-letter name and 5-digit size

// RIFF/WAVE: "RIFF", the size of the rest, "WAVE", then chunks of a 4-letter
// name, a little-endian size and a body padded to an even length.
inline constexpr char riff_magic[] = "RIFF";
inline constexpr char wave_magic[] = "WAVE";
inline constexpr char riff_data_chunk[] = "data";
inline constexpr size_t riff_header_bytes = 12;
inline constexpr size_t riff_chunk_header_bytes = 8;

// The longest magic word that opens a tag ("LYRICSBEGIN"): with this many
// bytes present a tag is told from other bytes.
inline constexpr size_t longest_magic = lyrics_begin_bytes;

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint32_t be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[2]}; }
inline uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }
// ID3v2's 28-bit sizes: seven bits a byte, the top bit always clear.
inline bool is_syncsafe(const uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }
inline uint32_t syncsafe32(const uint8_t* p) {
  return uint32_t{p[0]} << 21 | uint32_t{p[1]} << 14 | uint32_t{p[2]} << 7 | p[3];
}

// The magic word stands at p[0..n) whole.
inline bool has_magic(const uint8_t* p, size_t n, const char* magic) {
  const size_t m = std::strlen(magic);
  return n >= m && std::memcmp(p, magic, m) == 0;
}
// The bytes present at p[0..n) match the beginning of the magic word (a
// magic cut short by the end of the data).
inline bool may_be_magic(const uint8_t* p, size_t n, const char* magic) {
  const size_t m = std::strlen(magic);
  // No bytes at all match any beginning (and p may then be null).
  return n == 0 || std::memcmp(p, magic, n < m ? n : m) == 0;
}

}  // namespace tembra::tag_format
