#include "frame/frame_sync.h"

#include <algorithm>

#include "frame/free_format.h"
#include "tags/stream_tags.h"
#include "tags/tag_format.h"

namespace tembra {
namespace {

// With this many bytes present a tag block is told from junk.
constexpr size_t longest_tag_magic = tag_format::longest_magic;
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
    case TagKind::id3v2: return available >= tag_format::id3v2_header_bytes;
    case TagKind::ape: return available >= tag_format::ape_header_bytes;
    case TagKind::id3v1: return available >= 4;  // "TAG" or "TAG+"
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

// Frames an ID3v2 tag's body must hold in a row before they end the tag.
constexpr int frames_ending_a_tag = 3;
// How far from a run of frames inside an ID3v2 tag the search looks (for
// the tag's end, or for the frames going on), so that a reader with 64 KiB
// of data always has what it asks for.
constexpr size_t tag_reach = 32 * 1024;

// Whether a header stands at data[pos] (its frame length known or
// measured); undecided when the bytes given cannot tell yet.
Confirmation header_at(std::span<const uint8_t> data, size_t pos, bool end_of_file, const SyncRules& rules,
                       SyncHeader& out) {
  if (data.size() - pos < 4) return end_of_file ? Confirmation::refuted : Confirmation::undecided;
  const uint32_t word = read_header_word(data, pos);
  if (decode_sync_header(word, rules, out)) return Confirmation::confirmed;
  if (rules.measured_free_format_limit == 0 || !is_free_format_header(word)) return Confirmation::refuted;
  FrameHeader header;
  header.decode_word(word);
  if ((rules.versions & (1u << header.version)) == 0) return Confirmation::refuted;
  const uint32_t limit = rules.measured_free_format_limit;
  const FreeFormatLength measured = measure_free_format(data.data() + pos, data.size() - pos, limit, end_of_file);
  if (measured.outcome == FreeFormatLength::Outcome::undecided) return Confirmation::undecided;
  if (measured.outcome == FreeFormatLength::Outcome::none) return Confirmation::refuted;
  header.set_free_format_length(measured.length);
  // Every frame of the stream, padded or not, must fit the limit.
  constexpr uint32_t padding_bit = 1u << 9;
  if (!header.has_frame_size() || free_format_frame_size(measured.length, word | padding_bit) > limit)
    return Confirmation::refuted;
  out.word = word;
  out.frame_length = header.frame_body_size() + 4;
  out.version = header.version;
  out.layer = static_cast<uint8_t>(header.layer);
  out.sampling_frequency = static_cast<uint8_t>(header.sampling_frequency);
  out.mode = header.mode;
  out.protected_frame = header.protection_bit == 0;
  return Confirmation::confirmed;
}

// The header of the frame after `header`'s, when one of the same stream
// stands at data[next] (4 bytes there): with a free-format header whose
// length was measured, the next one like it has that length too.
bool following_header(std::span<const uint8_t> data, size_t next, const SyncHeader& header, const SyncRules& rules,
                      SyncHeader& out) {
  const uint32_t word = read_header_word(data, next);
  if (decode_sync_header(word, rules, out)) return same_stream(header, out);
  if (((header.word >> 12) & 15) != 0 || !is_header_word(word) ||
      (word & free_format_header_mask) != (header.word & free_format_header_mask))
    return false;
  const uint32_t unpadded = header.frame_length - free_format_frame_size(0, header.word);
  out = header;
  out.word = word;
  out.frame_length = free_format_frame_size(unpadded, word);
  out.mode = static_cast<uint8_t>((word >> 6) & 3);
  return true;
}

// Whether the frame of `header` at `pos` is followed by one of the same
// stream, by a tag block, or by the end of the file.
Confirmation confirm(std::span<const uint8_t> data, size_t pos, const SyncHeader& header,
                     bool end_of_file, const SyncRules& rules) {
  const size_t next = pos + header.frame_length;
  if (next > data.size()) return end_of_file ? Confirmation::refuted : Confirmation::undecided;
  if (next == data.size()) return end_of_file ? Confirmation::confirmed : Confirmation::undecided;
  // A Lyrics3 magic confirms by itself: whether the block that follows it
  // is well formed may take kilobytes to tell.
  if (tag_format::has_magic(data.data() + next, data.size() - next, tag_format::lyrics_begin))
    return Confirmation::confirmed;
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
  return following_header(data, next, header, rules, following) ? Confirmation::confirmed : Confirmation::refuted;
}

// Whether frames_ending_a_tag frames of one stream follow each other from
// `pos` on and go on without a break until one begins at or past `bound`
// (or the run reaches the end of the file: exactly, or with at least
// frames_ending_a_tag frames before a last one cut short).
Confirmation confirm_run(std::span<const uint8_t> data, size_t pos, SyncHeader header, bool end_of_file,
                         const SyncRules& rules, size_t bound = 0) {
  for (int frames = 1;; ++frames) {
    const bool whole_run = frames >= frames_ending_a_tag;
    if (whole_run && pos >= bound) return Confirmation::confirmed;
    const size_t next = pos + header.frame_length;
    if (next == data.size()) return end_of_file ? Confirmation::confirmed : Confirmation::undecided;
    // The next frame cut short, or too little of its header to tell.
    if (next > data.size() || data.size() - next < 4)
      return !end_of_file ? Confirmation::undecided : whole_run ? Confirmation::confirmed : Confirmation::refuted;
    SyncHeader following;
    if (!following_header(data, next, header, rules, following)) return Confirmation::refuted;
    pos = next;
    header = following;
  }
}

// Whether what stands where an ID3v2 tag ends shows its size right: a
// confirmed frame of any stream, another tag, or the end of the file.
Confirmation tag_end_confirmed(std::span<const uint8_t> data, size_t end, bool end_of_file, const SyncRules& rules) {
  if (end > data.size()) return end_of_file ? Confirmation::refuted : Confirmation::undecided;
  if (end == data.size()) return end_of_file ? Confirmation::confirmed : Confirmation::undecided;
  const TagBlock tag = tag_block_at(data, end);
  if (tag.kind != TagKind::none)
    return tag.complete || data.size() - end >= longest_tag_magic || end_of_file ? Confirmation::confirmed
                                                                                : Confirmation::undecided;
  SyncHeader header;
  const Confirmation at = header_at(data, end, end_of_file, rules, header);
  if (at != Confirmation::confirmed) return at;
  return confirm(data, end, header, end_of_file, rules);
}

// Inside an ID3v2 tag that ends at tag_end, whether the frame of `header`
// at `pos` begins the stream and so ends the tag. Its size is trusted when
// the tag's end is in reach and shows it right (size_right is then set);
// otherwise frames must follow each other from `pos` up to the tag's end,
// or through tag_reach bytes when the end is further: look-alikes inside a
// tag (byte order marks of UTF-16 texts, blocks of a picture) break off
// long before.
Confirmation run_ends_tag(std::span<const uint8_t> data, size_t pos, const SyncHeader& header, size_t tag_end,
                          bool end_of_file, const SyncRules& rules, bool& size_right) {
  const Confirmation run = confirm_run(data, pos, header, end_of_file, rules);
  if (run != Confirmation::confirmed) return run;
  if (tag_end - pos <= tag_reach) {
    switch (tag_end_confirmed(data, tag_end, end_of_file, rules)) {
      case Confirmation::confirmed:
        size_right = true;
        return Confirmation::refuted;
      case Confirmation::undecided: return Confirmation::undecided;
      case Confirmation::refuted: break;
    }
  }
  return confirm_run(data, pos, header, end_of_file, rules, std::min(tag_end, pos + tag_reach));
}

}  // namespace

SyncResult find_confirmed_header(std::span<const uint8_t> data, size_t from, bool end_of_file,
                                 const SyncRules& rules, SearchState* state) {
  SyncResult result;
  size_t pos = from < data.size() ? from : data.size();
  // End of the ID3v2 tag being read through (pos when there is none).
  size_t tag_end = pos + (state != nullptr ? state->id3v2_left : 0);
  bool trusted = state != nullptr && state->id3v2_trusted;
  const size_t junk_allowance = state != nullptr ? state->junk_allowance : SIZE_MAX;
  auto finish = [&](SyncStatus status) {
    result.status = status;
    result.offset = pos;
    if (state != nullptr) {
      state->id3v2_left = tag_end > pos ? tag_end - pos : 0;
      state->id3v2_trusted = trusted && state->id3v2_left > 0;
    }
    return result;
  };
  // Passes over one junk byte, unless the allowance is spent.
  auto pass_junk = [&] {
    if (result.junk_bytes == junk_allowance) return false;
    ++pos;
    ++result.junk_bytes;
    return true;
  };

  while (pos < data.size()) {
    if (pos < tag_end) {
      // Inside an ID3v2 tag. Once its end has shown its size right, the
      // rest is tag; until then a run of frames may end it early.
      if (trusted) {
        const size_t step = std::min(tag_end, data.size()) - pos;
        pos += step;
        result.tag_bytes += step;
        continue;
      }
      SyncHeader header;
      if (data[pos] == 0xFF) {
        const Confirmation at = header_at(data, pos, end_of_file, rules, header);
        const Confirmation run =
            at == Confirmation::confirmed ? run_ends_tag(data, pos, header, tag_end, end_of_file, rules, trusted) : at;
        if (run == Confirmation::undecided) {
          result.wanted = data.size() - pos + 1;
          return finish(SyncStatus::need_more_data);
        }
        if (run == Confirmation::confirmed) {
          result.header = header;
          tag_end = pos;
          return finish(SyncStatus::found);
        }
        if (trusted) continue;
      }
      ++pos;
      ++result.tag_bytes;
      continue;
    }
    if (!may_begin_something(data[pos])) {
      if (!pass_junk()) return finish(SyncStatus::gave_up);
      continue;
    }
    const TagBlock tag = tag_block_at(data, pos);
    const size_t available = data.size() - pos;
    if (tag.kind == TagKind::id3v2 && length_known(tag, available)) {
      // Its header is stepped over; its body is read through.
      tag_end = pos + tag.length;
      trusted = false;
      pos += tag_format::id3v2_header_bytes;
      result.tag_bytes += tag_format::id3v2_header_bytes;
      continue;
    }
    if (tag.kind != TagKind::none) {
      if (tag.complete) {
        pos += tag.length;
        result.tag_bytes += tag.length;
        continue;
      }
      // A tag that runs past the data and whose length is known: the reader
      // steps over it, across calls if need be; at the end of the file it is
      // a tag cut short, as it would be for a reader that stepped over its
      // beginning before the end came into view.
      if (length_known(tag, available)) {
        if (end_of_file) {
          result.tag_bytes += available;
          pos = data.size();
          break;
        }
        result.wanted = tag.length;
        result.tag_pending = true;
        return finish(SyncStatus::need_more_data);
      }
      // Its length not known yet: wait for more, unless the file ends here
      // (then the magic was none) or it is a Lyrics3 block open for longer
      // than any real one.
      const bool lyrics = tag.kind == TagKind::lyrics3_v1 || tag.kind == TagKind::lyrics3_v2;
      if (!end_of_file && !(lyrics && available >= longest_open_lyrics)) {
        result.wanted = tag.length;
        return finish(SyncStatus::need_more_data);
      }
    }
    SyncHeader header;
    switch (header_at(data, pos, end_of_file, rules, header)) {
      case Confirmation::confirmed:
        switch (confirm(data, pos, header, end_of_file, rules)) {
          case Confirmation::confirmed:
            result.header = header;
            return finish(SyncStatus::found);
          case Confirmation::undecided:
            result.wanted = header.frame_length + longest_tag_magic;
            return finish(SyncStatus::need_more_data);
          case Confirmation::refuted:
            break;
        }
        break;
      case Confirmation::undecided:
        // Too few bytes left to tell a header from junk, or to measure a
        // free-format frame.
        result.wanted = available < 4 ? 4 : available + 1;
        return finish(SyncStatus::need_more_data);
      case Confirmation::refuted:
        break;
    }
    if (!pass_junk()) return finish(SyncStatus::gave_up);
  }
  return finish(end_of_file ? SyncStatus::not_found : SyncStatus::need_more_data);
}

}  // namespace tembra
