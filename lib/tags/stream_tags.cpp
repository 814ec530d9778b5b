#include "tags/stream_tags.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tembra {
namespace {

constexpr size_t id3v2_header_bytes = 10;   // and as many again for the footer
constexpr size_t id3v1_bytes = 128;
constexpr size_t id3v1_extended_bytes = 227; // "TAG+", placed before an ID3v1 tag
constexpr size_t ape_header_bytes = 32;
constexpr uint32_t ape_is_header = 1u << 29;
constexpr size_t lyrics_begin_bytes = 11;    // "LYRICSBEGIN"
constexpr size_t lyrics_v1_max_text = 5100;
constexpr size_t lyrics_v2_trailer = 15;     // 6-digit size and "LYRICS200"
constexpr size_t lyrics_field_header = 8;    // 3-letter name and 5-digit size

bool starts_with(std::span<const uint8_t> data, size_t pos, const char* magic) {
  const size_t n = std::strlen(magic);
  return data.size() - pos >= n && std::memcmp(data.data() + pos, magic, n) == 0;
}

// A possibly cut magic: the bytes present match its beginning.
bool starts_like(std::span<const uint8_t> data, size_t pos, const char* magic) {
  const size_t n = std::min(std::strlen(magic), data.size() - pos);
  return std::memcmp(data.data() + pos, magic, n) == 0;
}

TagBlock block(TagKind kind, uint64_t length, size_t available) {
  const uint64_t most = std::numeric_limits<size_t>::max();
  const auto clamped = static_cast<size_t>(length < most ? length : most);
  return {kind, clamped, clamped <= available};
}

TagBlock cut(TagKind kind, size_t at_least) { return {kind, at_least, false}; }

// Decimal digits as a number; false when any byte is not a digit.
bool decimal(std::span<const uint8_t> data, size_t pos, size_t digits, size_t& value) {
  if (data.size() - pos < digits) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint8_t c = data[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

TagBlock id3v2_at(std::span<const uint8_t> data, size_t pos) {
  const size_t available = data.size() - pos;
  if (available < id3v2_header_bytes) return cut(TagKind::id3v2, id3v2_header_bytes);
  const uint8_t* h = data.data() + pos;
  // Version bytes are never 0xFF and the size bytes keep their top bit
  // clear (syncsafe); anything else is not a tag header.
  if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return {};
  const uint64_t size = uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9];
  const bool footer = h[3] >= 4 && (h[5] & 0x10) != 0;
  return block(TagKind::id3v2, id3v2_header_bytes + size + (footer ? id3v2_header_bytes : 0),
               available);
}

TagBlock ape_at(std::span<const uint8_t> data, size_t pos) {
  const size_t available = data.size() - pos;
  if (available < ape_header_bytes) return cut(TagKind::ape, ape_header_bytes);
  const uint8_t* h = data.data() + pos;
  auto le32 = [h](size_t at) {
    return uint32_t{h[at]} | uint32_t{h[at + 1]} << 8 | uint32_t{h[at + 2]} << 16 |
           uint32_t{h[at + 3]} << 24;
  };
  // The header's size counts the items and the footer, not the header
  // itself; met on its own (a tag without header), a footer is 32 bytes.
  if ((le32(20) & ape_is_header) == 0) return block(TagKind::ape, ape_header_bytes, available);
  return block(TagKind::ape, uint64_t{ape_header_bytes} + le32(12), available);
}

// Lyrics3 v2: fields of a 3-letter name and a 5-digit size, closed by the
// 6-digit size of everything from "LYRICSBEGIN" on and "LYRICS200".
TagBlock lyrics3_v2_at(std::span<const uint8_t> data, size_t pos) {
  size_t q = pos + lyrics_begin_bytes;
  while (q < data.size()) {
    size_t value = 0;
    if (decimal(data, q, 6, value) && starts_with(data, q + 6, "LYRICS200") && value == q - pos)
      return block(TagKind::lyrics3_v2, q + lyrics_v2_trailer - pos, data.size() - pos);
    if (data.size() - q < lyrics_v2_trailer) {
      // Cut short: a v2 block only once a field has shown its structure.
      if (q == pos + lyrics_begin_bytes) return {};
      return cut(TagKind::lyrics3_v2, data.size() - pos + 1);
    }
    const uint8_t* f = data.data() + q;
    const bool name = f[0] >= 'A' && f[0] <= 'Z' && f[1] >= 'A' && f[1] <= 'Z' && f[2] >= 'A' &&
                      f[2] <= 'Z';
    if (!name || !decimal(data, q + 3, 5, value)) return {};
    q += lyrics_field_header + value;
  }
  return cut(TagKind::lyrics3_v2, q - pos + 1);
}

// Lyrics3 v1: up to 5100 bytes of text closed by "LYRICSEND".
TagBlock lyrics3_v1_at(std::span<const uint8_t> data, size_t pos) {
  const size_t first = pos + lyrics_begin_bytes;
  const size_t window = lyrics_v1_max_text + 9;
  const size_t last = data.size() - first > window ? first + window : data.size();
  for (size_t q = first; q + 9 <= last; ++q)
    if (starts_with(data, q, "LYRICSEND"))
      return block(TagKind::lyrics3_v1, q + 9 - pos, data.size() - pos);
  if (data.size() - first < window) return cut(TagKind::lyrics3_v1, data.size() - pos + 1);
  return {};
}

TagBlock lyrics3_at(std::span<const uint8_t> data, size_t pos) {
  if (data.size() - pos < lyrics_begin_bytes) return cut(TagKind::lyrics3_v1, lyrics_begin_bytes);
  const TagBlock v2 = lyrics3_v2_at(data, pos);
  if (v2.kind != TagKind::none && v2.complete) return v2;
  const TagBlock v1 = lyrics3_v1_at(data, pos);
  if (v1.kind != TagKind::none && v1.complete) return v1;
  if (v2.kind != TagKind::none) return v2;
  return v1;
}

}  // namespace

TagBlock tag_block_at(std::span<const uint8_t> data, size_t pos) {
  if (pos >= data.size()) return {};
  if (starts_like(data, pos, "ID3")) return id3v2_at(data, pos);
  if (starts_like(data, pos, "TAG")) {
    if (data.size() - pos < 4) return cut(TagKind::id3v1, id3v1_bytes);
    const size_t length = data[pos + 3] == '+' ? id3v1_extended_bytes : id3v1_bytes;
    return block(TagKind::id3v1, length, data.size() - pos);
  }
  if (starts_like(data, pos, "APETAGEX")) return ape_at(data, pos);
  if (starts_like(data, pos, "LYRICSBEGIN")) return lyrics3_at(data, pos);
  return {};
}

size_t tag_run_length(std::span<const uint8_t> data, size_t pos) {
  size_t total = 0;
  while (pos < data.size()) {
    const TagBlock tag = tag_block_at(data, pos);
    if (tag.kind == TagKind::none || !tag.complete) break;
    pos += tag.length;
    total += tag.length;
  }
  return total;
}

}  // namespace tembra
