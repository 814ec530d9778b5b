// An MPEG stream wrapped in RIFF/WAVE (WAVE_FORMAT_MPEGLAYER3, as ffmpeg
// writes it): the RIFF header and the chunks before the "data" chunk are
// stepped over as a tag. Pure functions over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tembra {

struct RiffStep {
  enum class Kind : uint8_t {
    none,       // not (or no longer) RIFF: the stream goes on here
    need_more,  // too few bytes to tell
    header,     // the RIFF header ("RIFF", size, "WAVE")
    chunk,      // a chunk before the stream (fmt, fact, LIST, ...)
    data,       // the header of the "data" chunk: the stream follows it
  };
  Kind kind = Kind::none;
  // header, chunk, data: bytes to step over (a chunk's may reach past the
  // data given).
  uint64_t length = 0;
};

// At the very start of a stream: the RIFF header, if data begins with one.
// at_end: data reaches the end of the input (a cut header is none).
RiffStep riff_header_at(std::span<const uint8_t> data, bool at_end);

// Inside the RIFF header: the chunk that begins data. A name that is not
// printable ends the chunks (none), as does the end of the input.
RiffStep riff_chunk_at(std::span<const uint8_t> data, bool at_end);

}  // namespace tembra
