// Finding frames in a byte stream: which four bytes are a frame header, how
// long its frame is, and where the first frame that the next one confirms
// begins. Pure functions over memory: no I/O, no allocation, no printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/frame_header.h"

namespace tembra {

// Bytes of a frame whose header gives no length of its own (free format:
// bit rate index 0), header included; 0 when the caller knows none. context
// is SyncRules::length_context.
using FrameLengthProvider = uint32_t (*)(uint32_t word, const void* context);

// What the reader accepts as a header.
struct SyncRules {
  // Bit per accepted MpegVersion (frame_header.h); all three by default.
  uint8_t versions = 1u << mpeg1 | 1u << mpeg2 | 1u << mpeg25;
  // Lengths of free-format frames; without one they are no headers.
  FrameLengthProvider free_format_length = nullptr;
  const void* length_context = nullptr;
  // Nonzero: a search measures the free-format frames whose length the
  // provider does not know (free_format.h), up to this many bytes a frame
  // (padded); a header it cannot measure is none.
  uint32_t measured_free_format_limit = 0;
};

struct SyncHeader {
  uint32_t word = 0;            // the header, first byte in bits 31..24
  uint32_t frame_length = 0;    // bytes of the whole frame, header included
  MpegVersion version = mpeg1;
  uint8_t layer = 0;            // 1..3
  uint8_t sampling_frequency = 0;
  uint8_t mode = 0;
  bool protected_frame = false; // carries a 16-bit checksum after the header
};

// The four bytes at data[pos..pos+4) as a big-endian word (a header word,
// or a field of a tag); 0 when fewer bytes remain.
uint32_t read_header_word(std::span<const uint8_t> data, size_t pos);

// True when the word has the sync bits, a version that exists, a layer
// that is not reserved, a bit rate index other than 15 and a sampling
// frequency that is not reserved. The cheap first test of every header.
bool is_header_word(uint32_t word);

// True when `word` is a header under `rules` whose frame has a known length:
// is_header_word(), an accepted version, and a bit rate index other than 0
// unless the rules' provider knows the free-format length.
bool decode_sync_header(uint32_t word, const SyncRules& rules, SyncHeader& out);

// True when a following header belongs to the same stream as `first`.
bool same_stream(const SyncHeader& first, const SyncHeader& next);

enum class SyncStatus : uint8_t {
  found,           // a confirmed header at `offset`
  need_more_data,  // cannot decide before more bytes after data.size() arrive
  not_found,       // the data (the end of the file) holds no confirmed header
  gave_up          // more junk than SearchState::junk_allowance before any header
};

struct SyncResult {
  SyncStatus status = SyncStatus::not_found;
  // found: where the frame starts. need_more_data: where the search must
  // resume once more data follows (bytes before it are settled).
  // not_found: data.size(). gave_up: where the junk allowance ran out.
  size_t offset = 0;
  size_t junk_bytes = 0;   // bytes from `from` to `offset` that were no tag
  size_t tag_bytes = 0;    // bytes from `from` to `offset` inside tag blocks
  size_t wanted = 0;       // need_more_data: bytes wanted from `offset` on
  // need_more_data: a tag block starts at `offset` whose whole length
  // (`wanted`) is known, so a reader may step over it without seeing it.
  bool tag_pending = false;
  SyncHeader header;       // found: the header at `offset`
};

// What a search carries from one stretch of a stream to the next.
struct SearchState {
  // Bytes of an ID3v2 tag still to be read through from `from` on (in), and
  // from the result's offset on (out).
  size_t id3v2_left = 0;
  // Junk bytes the search may pass over before it gives up.
  size_t junk_allowance = SIZE_MAX;
};

// Searches data from `from` for the first header that is confirmed: right
// after its frame comes a header of the same stream, a tag block, or, when
// `end_of_file` says the data ends the file, the end. Tag blocks met on the
// way are stepped over whole, so that bytes inside them never pass for
// headers; a tag whose length is known but runs past the data is left for
// the reader to step over (tag_pending).
//
// ID3v2 tags are the exception, since a damaged size field (one that claims
// more than the file holds, say) would hide all the audio after it: their
// bodies are read through, and three frames of one stream in a row inside
// (or fewer that reach the end of the file) end the tag where the first of
// them begins. Which bytes are tag and which are frames is thus decided by
// the bytes alone, however the stream is split into calls: a tag is never
// taken on trust for bytes the search has not seen.
SyncResult find_confirmed_header(std::span<const uint8_t> data, size_t from, bool end_of_file,
                                 const SyncRules& rules = {}, SearchState* state = nullptr);

}  // namespace tembra
