#include "frame/frame_sync.h"

#include "frame/stream_tags.h"

namespace tembra {
namespace {

// The longest tag magic ("LYRICSBEGIN"): with this many bytes present a tag
// block is told from junk.
constexpr size_t longest_tag_magic = 11;
// A Lyrics3 v2 block shows its length only at its end. One still open after
// this many bytes is taken for junk, so that a reader with a buffer of
// ordinary size is never asked for more than it can hold.
constexpr size_t longest_open_lyrics = 32 * 1024;

// Frame length in bytes, header included, from the decoder's own header
// arithmetic, so that the reader and the decoder never disagree about where
// a frame ends.
uint32_t frame_length(uint32_t word, const SyncRules& rules) {
  if (((word >> 12) & 15) == 0)
    return rules.free_format_length != nullptr ? rules.free_format_length(word, rules.length_context) : 0;
  FrameHeader header;
  header.decode_word(word);
  return header.frame_body_size() + 4;
}

// Bytes that can begin a header (0xFF) or a tag ("ID3", "TAG", "APETAGEX",
// "LYRICSBEGIN"); every other byte is junk at once.
bool may_begin_something(uint8_t b) { return b == 0xFF || b == 'I' || b == 'T' || b == 'A' || b == 'L'; }

// True when the whole length of a tag block that runs past the data is
// already known from its header.
bool length_known(const TagBlock& tag, size_t available) {
  switch (tag.kind) {
    case TagKind::id3v2: return available >= 10;
    case TagKind::ape: return available >= 32;
    case TagKind::id3v1: return available >= 4;
    default: return false;
  }
}

}  // namespace

uint32_t read_header_word(std::span<const uint8_t> data, size_t pos) {
  if (pos > data.size() || data.size() - pos < 4) return 0;
  return uint32_t{data[pos]} << 24 | uint32_t{data[pos + 1]} << 16 |
         uint32_t{data[pos + 2]} << 8 | uint32_t{data[pos + 3]};
}

bool is_header_word(uint32_t word) {
  constexpr uint32_t reserved_version = 1;
  return (word & 0xFFE00000u) == 0xFFE00000u && ((word >> 19) & 3) != reserved_version &&
         ((word >> 17) & 3) != 0 && ((word >> 12) & 15) != 15 && ((word >> 10) & 3) != 3;
}

bool decode_sync_header(uint32_t word, const SyncRules& rules, SyncHeader& out) {
  if (!is_header_word(word)) return false;
  FrameHeader header;
  header.decode_word(word);
  if ((rules.versions & (1u << header.version)) == 0) return false;
  const uint32_t length = frame_length(word, rules);
  if (length == 0) return false;
  out.word = word;
  out.frame_length = length;
  out.version = header.version;
  out.layer = static_cast<uint8_t>(header.layer);
  out.sampling_frequency = static_cast<uint8_t>(header.sampling_frequency);
  out.mode = header.mode;
  out.protected_frame = header.protection_bit == 0;
  return true;
}

bool same_stream(const SyncHeader& first, const SyncHeader& next) {
  return first.version == next.version && first.layer == next.layer &&
         first.sampling_frequency == next.sampling_frequency;
}

namespace {

enum class Confirmation : uint8_t { confirmed, refuted, undecided };

// Whether the frame of `header` at `pos` is followed by one of the same
// stream, by a tag block, or by the end of the file.
Confirmation confirm(std::span<const uint8_t> data, size_t pos, const SyncHeader& header,
                     bool end_of_file, const SyncRules& rules) {
  const size_t next = pos + header.frame_length;
  if (next > data.size()) return end_of_file ? Confirmation::refuted : Confirmation::undecided;
  if (next == data.size()) return end_of_file ? Confirmation::confirmed : Confirmation::undecided;
  const TagBlock tag = tag_block_at(data, next);
  if (tag.kind != TagKind::none) {
    // A tag's magic right where the frame ends. Only a magic cut by the end
    // of the data may still turn out to be something else.
    if (tag.complete || data.size() - next >= longest_tag_magic || end_of_file)
      return Confirmation::confirmed;
    return Confirmation::undecided;
  }
  if (data.size() - next < 4) return end_of_file ? Confirmation::refuted : Confirmation::undecided;
  SyncHeader following;
  if (!decode_sync_header(read_header_word(data, next), rules, following)) {
    return Confirmation::refuted;
  }
  return same_stream(header, following) ? Confirmation::confirmed : Confirmation::refuted;
}

}  // namespace

SyncResult find_confirmed_header(std::span<const uint8_t> data, size_t from, bool end_of_file,
                                 const SyncRules& rules) {
  SyncResult result;
  size_t pos = from < data.size() ? from : data.size();
  while (pos < data.size()) {
    if (!may_begin_something(data[pos])) {
      ++pos;
      ++result.junk_bytes;
      continue;
    }
    const TagBlock tag = tag_block_at(data, pos);
    if (tag.kind != TagKind::none) {
      if (tag.complete) {
        pos += tag.length;
        result.tag_bytes += tag.length;
        continue;
      }
      // A tag that runs past the data: wait for the rest, unless the file
      // ends here (then its size lies and its bytes are searched as junk)
      // or it is a Lyrics3 block open for longer than any real one.
      const size_t available = data.size() - pos;
      const bool lyrics = tag.kind == TagKind::lyrics3_v1 || tag.kind == TagKind::lyrics3_v2;
      if (!end_of_file && !(lyrics && available >= longest_open_lyrics)) {
        result.status = SyncStatus::need_more_data;
        result.offset = pos;
        result.wanted = tag.length;
        result.tag_pending = length_known(tag, available);
        return result;
      }
    }
    SyncHeader header;
    if (decode_sync_header(read_header_word(data, pos), rules, header)) {
      switch (confirm(data, pos, header, end_of_file, rules)) {
        case Confirmation::confirmed:
          result.status = SyncStatus::found;
          result.offset = pos;
          result.header = header;
          return result;
        case Confirmation::undecided:
          result.status = SyncStatus::need_more_data;
          result.offset = pos;
          result.wanted = header.frame_length + longest_tag_magic;
          return result;
        case Confirmation::refuted:
          break;
      }
    } else if (!end_of_file && data.size() - pos < 4) {
      // Too few bytes left to tell a header from junk.
      result.status = SyncStatus::need_more_data;
      result.offset = pos;
      result.wanted = 4;
      return result;
    }
    ++pos;
    ++result.junk_bytes;
  }
  result.status = end_of_file ? SyncStatus::not_found : SyncStatus::need_more_data;
  result.offset = pos;
  return result;
}

}  // namespace tembra
