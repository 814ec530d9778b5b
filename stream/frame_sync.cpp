#include "stream/frame_sync.h"

#include "stream/frame_header.h"
#include "stream/stream_tags.h"

namespace tembra {
namespace {

// Frame length in bytes, header included; 0 when unknown. MPEG-1 uses the
// decoder's own header arithmetic so that the reader and the decoder never
// disagree about where a frame ends.
uint32_t frame_length(uint32_t word, uint8_t version) {
  if (version != mpeg_1) return 0;
  FrameHeader header;
  header.decode_word(word);
  if (!header.has_frame_size()) return 0;
  return header.frame_body_size() + 4;
}

}  // namespace

uint32_t read_header_word(std::span<const uint8_t> data, size_t pos) {
  if (pos > data.size() || data.size() - pos < 4) return 0;
  return uint32_t{data[pos]} << 24 | uint32_t{data[pos + 1]} << 16 |
         uint32_t{data[pos + 2]} << 8 | uint32_t{data[pos + 3]};
}

bool decode_sync_header(uint32_t word, const SyncRules& rules, SyncHeader& out) {
  if ((word & 0xFFE00000u) != 0xFFE00000u) return false;
  const auto version = static_cast<uint8_t>((word >> 19) & 3);
  const auto layer_code = (word >> 17) & 3;
  const auto bitrate_index = (word >> 12) & 15;
  const auto frequency = static_cast<uint8_t>((word >> 10) & 3);
  if (version == mpeg_reserved || (rules.versions & (1u << version)) == 0) return false;
  if (layer_code == 0 || bitrate_index == 0 || bitrate_index == 15 || frequency == 3)
    return false;
  const uint32_t length = frame_length(word, version);
  if (length == 0) return false;
  out.word = word;
  out.frame_length = length;
  out.version = version;
  out.layer = static_cast<uint8_t>(4 - layer_code);
  out.sampling_frequency = frequency;
  out.mode = static_cast<uint8_t>((word >> 6) & 3);
  out.protected_frame = ((word >> 16) & 1) == 0;
  return true;
}

bool same_stream(const SyncHeader& first, const SyncHeader& next) {
  return first.version == next.version && first.layer == next.layer &&
         first.sampling_frequency == next.sampling_frequency;
}

namespace {

enum class Confirmation : uint8_t { confirmed, refuted, undecided };

// Whether the frame of `header` at `pos` is followed by one of the same
// stream, or by the end of the file.
Confirmation confirm(std::span<const uint8_t> data, size_t pos, const SyncHeader& header,
                     bool end_of_file, const SyncRules& rules) {
  const size_t next = pos + header.frame_length;
  if (next > data.size()) return end_of_file ? Confirmation::refuted : Confirmation::undecided;
  if (next == data.size()) return end_of_file ? Confirmation::confirmed : Confirmation::undecided;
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
    const TagBlock tag = tag_block_at(data, pos);
    if (tag.kind != TagKind::none) {
      if (tag.complete) {
        pos += tag.length;
        result.tag_bytes += tag.length;
        continue;
      }
      // A tag that runs past the data: wait for the rest, unless the file
      // ends here; then its size lies and its bytes are searched as junk.
      if (!end_of_file) {
        result.status = SyncStatus::need_more_data;
        result.offset = pos;
        result.wanted = tag.length;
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
          result.wanted = header.frame_length + 4;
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
