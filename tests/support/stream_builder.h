// Builds byte fixtures for the stream reader tests: frames with chosen
// headers and filler bodies, tag blocks of every kind, and information
// frames. Written from the formats' layouts, independently of the parsers
// under test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tembra::test {

using Bytes = std::vector<uint8_t>;

struct HeaderFields {
  uint32_t version = 3;        // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint32_t layer = 3;          // 1..3
  uint32_t bitrate_index = 9;
  uint32_t frequency = 0;      // 0 44.1, 1 48, 2 32 kHz
  uint32_t padding = 0;
  uint32_t mode = 0;
  bool protect = false;
};

inline uint32_t make_header(const HeaderFields& f) {
  return 0xFFE00000u | f.version << 19 | (4 - f.layer) << 17 | (f.protect ? 0u : 1u) << 16 |
         f.bitrate_index << 12 | f.frequency << 10 | f.padding << 9 | f.mode << 6;
}

// Frame lengths of MPEG-1 frames, from the standard's formulas.
inline size_t mpeg1_frame_length(const HeaderFields& f) {
  static const uint32_t rates[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const uint32_t hz[3] = {44100, 48000, 32000};
  const uint32_t rate = rates[f.layer - 1][f.bitrate_index] * 1000;
  if (f.layer == 1) return 4 * (12 * rate / hz[f.frequency] + f.padding);
  return 144 * rate / hz[f.frequency] + f.padding;
}

// Frame lengths of every version: MPEG-2 and 2.5 (ISO/IEC 13818-3) have
// their own bit rates, and a Layer III frame of theirs holds one granule.
inline size_t frame_length(const HeaderFields& f) {
  if (f.version == 3) return mpeg1_frame_length(f);
  static const uint32_t rates[2][15] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static const uint32_t hz[2][3] = {{22050, 24000, 16000}, {11025, 12000, 8000}};
  const uint32_t rate = rates[f.layer == 1 ? 0 : 1][f.bitrate_index] * 1000;
  const uint32_t frequency = hz[f.version == 2 ? 0 : 1][f.frequency];
  if (f.layer == 1) return 4 * (12 * rate / frequency + f.padding);
  return (f.layer == 3 ? 72 : 144) * rate / frequency + f.padding;
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void append_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
inline void append_be(Bytes& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void append_le(Bytes& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One frame: header, then `fill` bytes up to its length. The filler avoids
// 0xFF so that it never looks like a header.
inline Bytes make_frame(const HeaderFields& f, uint8_t fill = 0x55) {
  Bytes out(frame_length(f), fill);
  const uint32_t word = make_header(f);
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
  return out;
}

inline Bytes make_frames(const HeaderFields& f, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) append(out, make_frame(f));
  return out;
}

inline Bytes junk(size_t n, uint8_t value = 0x11) { return Bytes(n, value); }

// ID3v2 tag: 10-byte header, `body` bytes of padding, optional footer.
inline Bytes make_id3v2(uint32_t body, uint8_t major = 4, bool footer = false) {
  Bytes out;
  append_text(out, "ID3");
  out.push_back(major);
  out.push_back(0);
  out.push_back(footer ? 0x10 : 0x00);
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
  out.resize(out.size() + body, 0);
  if (footer) {
    const Bytes header(out.begin(), out.begin() + 10);
    append_text(out, "3DI");
    out.insert(out.end(), header.begin() + 3, header.end());
  }
  return out;
}

inline Bytes make_id3v1() {
  Bytes out;
  append_text(out, "TAG");
  out.resize(128, ' ');
  return out;
}

// APEv2: optional 32-byte header, the items, the 32-byte footer.
inline Bytes ape_header_or_footer(uint32_t size, bool is_header) {
  Bytes out;
  append_text(out, "APETAGEX");
  append_le(out, 2000, 4);
  append_le(out, size, 4);
  append_le(out, 1, 4);
  append_le(out, (1u << 31) | (is_header ? 1u << 29 : 0u), 4);
  out.resize(32, 0);
  return out;
}
inline Bytes make_ape(uint32_t items_bytes, bool with_header) {
  Bytes out;
  const uint32_t size = items_bytes + 32;
  if (with_header) append(out, ape_header_or_footer(size, true));
  out.resize(out.size() + items_bytes, 'a');
  append(out, ape_header_or_footer(size, false));
  return out;
}

inline Bytes make_lyrics3_v1(const std::string& text) {
  Bytes out;
  append_text(out, "LYRICSBEGIN" + text + "LYRICSEND");
  return out;
}

inline Bytes make_lyrics3_v2(const std::string& lyrics) {
  std::string fields = "IND00002" "10";
  std::string size = std::to_string(lyrics.size());
  fields += "LYR" + std::string(5 - size.size(), '0') + size + lyrics;
  const std::string body = "LYRICSBEGIN" + fields;
  std::string total = std::to_string(body.size());
  Bytes out;
  append_text(out, body + std::string(6 - total.size(), '0') + total + "LYRICS200");
  return out;
}

struct XingFields {
  std::string magic = "Info";
  uint32_t flags = 15;
  uint32_t frames = 100;
  uint32_t bytes = 41800;
  std::string encoder = "LAME3.100";   // empty: no LAME extension
  uint32_t delay = 576;
  uint32_t padding = 1350;
};

// A Layer III information frame with the tag at `tag_offset`.
inline Bytes make_info_frame(const HeaderFields& f, const XingFields& x, size_t tag_offset) {
  Bytes out;
  append_be(out, make_header(f), 4);
  out.resize(tag_offset, 0);
  append_text(out, x.magic);
  append_be(out, x.flags, 4);
  if (x.flags & 1) append_be(out, x.frames, 4);
  if (x.flags & 2) append_be(out, x.bytes, 4);
  if (x.flags & 4) for (int i = 0; i < 100; ++i) out.push_back(static_cast<uint8_t>(i * 2));
  if (x.flags & 8) append_be(out, 57, 4);
  if (!x.encoder.empty()) {
    Bytes ext;
    append_text(ext, x.encoder);
    ext.resize(21, 0);
    ext.push_back(static_cast<uint8_t>(x.delay >> 4));
    ext.push_back(static_cast<uint8_t>((x.delay & 15) << 4 | x.padding >> 8));
    ext.push_back(static_cast<uint8_t>(x.padding));
    ext.resize(36, 0);
    append(out, ext);
  }
  out.resize(std::max(out.size(), frame_length(f)), 0);
  return out;
}

inline Bytes make_vbri_frame(const HeaderFields& f, uint32_t frames, uint32_t bytes) {
  Bytes out;
  append_be(out, make_header(f), 4);
  out.resize(36, 0);
  append_text(out, "VBRI");
  append_be(out, 1, 2);       // version
  append_be(out, 1105, 2);    // delay
  append_be(out, 75, 2);      // quality
  append_be(out, bytes, 4);
  append_be(out, frames, 4);
  append_be(out, 0, 2);       // no table entries
  append_be(out, 1, 2);
  append_be(out, 2, 2);
  append_be(out, 1, 2);
  out.resize(std::max(out.size(), frame_length(f)), 0);
  return out;
}

}  // namespace tembra::test
