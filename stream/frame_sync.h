// Finding frames in a byte stream: which four bytes are a frame header, how
// long its frame is, and where the first frame that the next one confirms
// begins. Pure functions over memory: no I/O, no allocation, no printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tembra {

// Values of the two version bits of a header (bits 20..19).
enum MpegVersion : uint8_t { mpeg_2_5 = 0, mpeg_reserved = 1, mpeg_2 = 2, mpeg_1 = 3 };

// What the reader accepts as a header. Only MPEG-1 is decoded today; the
// lower sampling frequencies are let in by widening `versions` once their
// frame arithmetic exists (frame_length gives 0 for them until then).
struct SyncRules {
  uint8_t versions = 1u << mpeg_1;   // bit set per accepted MpegVersion
};

struct SyncHeader {
  uint32_t word = 0;            // the header, first byte in bits 31..24
  uint32_t frame_length = 0;    // bytes of the whole frame, header included
  uint8_t version = 0;          // MpegVersion
  uint8_t layer = 0;            // 1..3
  uint8_t sampling_frequency = 0;
  uint8_t mode = 0;
  bool protected_frame = false; // carries a 16-bit checksum after the header
};

// The header word at data[pos..pos+4), big-endian; 0 when fewer bytes remain.
uint32_t read_header_word(std::span<const uint8_t> data, size_t pos);

// True when `word` is a header under `rules` whose frame has a known length:
// sync bits set, accepted version, layer not reserved, bit rate index not 0
// (free format) or 15, sampling frequency not reserved.
bool decode_sync_header(uint32_t word, const SyncRules& rules, SyncHeader& out);

// True when a following header belongs to the same stream as `first`.
bool same_stream(const SyncHeader& first, const SyncHeader& next);

enum class SyncStatus : uint8_t {
  found,           // a confirmed header at `offset`
  need_more_data,  // cannot decide before more bytes after data.size() arrive
  not_found        // the data (the end of the file) holds no confirmed header
};

struct SyncResult {
  SyncStatus status = SyncStatus::not_found;
  // found: where the frame starts. need_more_data: where the search must
  // resume once more data follows (bytes before it are settled).
  // not_found: data.size().
  size_t offset = 0;
  size_t junk_bytes = 0;   // bytes from `from` to `offset` that were no tag
  size_t tag_bytes = 0;    // bytes from `from` to `offset` inside tag blocks
  size_t wanted = 0;       // need_more_data: bytes wanted from `offset` on
  SyncHeader header;       // found: the header at `offset`
};

// Searches data from `from` for the first header that is confirmed: the
// header right after its frame belongs to the same stream, or, when
// `end_of_file` says the data ends the file, the frame ends exactly there.
// Complete tag blocks met on the way are stepped over whole, so that bytes
// inside them never pass for headers.
SyncResult find_confirmed_header(std::span<const uint8_t> data, size_t from, bool end_of_file,
                                 const SyncRules& rules = {});

}  // namespace tembra
