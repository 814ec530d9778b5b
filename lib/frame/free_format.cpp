#include "frame/free_format.h"

#include "frame/frame_header.h"
#include "frame/frame_sync.h"

namespace tembra {
namespace {

uint32_t padding_slot(uint32_t word) {
  const uint32_t layer_code = (word >> 17) & 3;
  return layer_code == 3 ? 4 : 1;
}

uint32_t padding_of(uint32_t word) { return ((word >> 9) & 1) * padding_slot(word); }

// Bytes before which no next header can stand: the header, the checksum
// and, in Layer III, the side information.
uint32_t shortest_frame(uint32_t word) {
  FrameHeader header;
  header.decode_word(word);
  return 4 + header.fixed_part_bytes();
}

}  // namespace

bool is_free_format_header(uint32_t word) { return is_header_word(word) && ((word >> 12) & 15) == 0; }

uint32_t free_format_frame_size(uint32_t unpadded_length, uint32_t header_word) {
  return unpadded_length + padding_of(header_word);
}

FreeFormatLength measure_free_format(const uint8_t* span, size_t size, uint32_t max_length, bool end_of_data) {
  using Outcome = FreeFormatLength::Outcome;
  const std::span<const uint8_t> data(span, size);
  if (size < 4) return {end_of_data ? Outcome::none : Outcome::undecided, 0};
  const uint32_t first = read_header_word(data, 0);
  if (!is_free_format_header(first)) return {};
  const uint32_t pattern = first & free_format_header_mask;
  const size_t last = size - 4;
  const uint32_t own_padding = padding_of(first);
  // Even unpadded, a frame holds its header, checksum and side information.
  for (size_t distance = shortest_frame(first) + own_padding; distance <= max_length; ++distance) {
    if (distance > last) return {end_of_data ? Outcome::none : Outcome::undecided, 0};
    const uint32_t next = read_header_word(data, distance);
    if ((next & free_format_header_mask) != pattern) continue;
    const auto length = static_cast<uint32_t>(distance - own_padding);
    // A header-like pattern inside the frame's data is passed over when
    // the frame after it does not begin where it should; where that is
    // cannot be seen yet, only more data decides.
    const size_t after = distance + free_format_frame_size(length, next);
    if (after > last) {
      if (!end_of_data) return {Outcome::undecided, 0};
    } else if ((read_header_word(data, after) & free_format_header_mask) != pattern) {
      continue;
    }
    return {Outcome::found, length};
  }
  return {};
}

uint32_t measure_free_format_length(const uint8_t* span, size_t size, uint32_t max_length) {
  const FreeFormatLength measured = measure_free_format(span, size, max_length, true);
  return measured.outcome == FreeFormatLength::Outcome::found ? measured.length : 0;
}

}  // namespace tembra
