// Metadata blocks that files carry before, between or after their frames:
// ID3v2, ID3v1, APEv2 and Lyrics3. The reader only needs their lengths to
// step over them. Pure functions over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tembra {

enum class TagKind : uint8_t { none, id3v2, id3v1, ape, lyrics3_v1, lyrics3_v2 };

struct TagBlock {
  TagKind kind = TagKind::none;
  // Bytes the block covers from its start. It may reach past the data
  // given (a cut or lying tag, or one larger than the caller's buffer);
  // `complete` tells. When the data ends before the block's length can be
  // read, `length` is only a lower bound.
  size_t length = 0;
  bool complete = false;
};

// The tag block that starts at data[pos], if any.
TagBlock tag_block_at(std::span<const uint8_t> data, size_t pos);

// Bytes covered by the complete tag blocks that follow each other from
// data[pos] on (several ID3v2 tags in a row, say); 0 when none starts there.
size_t tag_run_length(std::span<const uint8_t> data, size_t pos);

}  // namespace tembra
