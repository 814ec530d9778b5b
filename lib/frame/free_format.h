// Free format (bitrate_index 0): the header gives no frame length. Within a
// stream every frame has the same length apart from its padding slot, so the
// length is found once, from the distance between the first header and the
// next one like it, and then kept for the stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tembra {

// The bits that stay the same from one free-format frame of a stream to the
// next: syncword, version, layer, protection, bit rate index (0) and
// sampling frequency.
inline constexpr uint32_t free_format_header_mask = 0xFFFFFC00u;

// True when word is a free-format header of a layer and frequency that
// exist.
bool is_free_format_header(uint32_t word);

// Measures the length of the free-format frame whose header starts span (of
// size bytes): the distance to the first following header that matches it
// (free_format_header_mask), confirmed by the header one frame further on
// when the span reaches that far. The result is the length without the
// padding slot (the first frame's own padding taken off), so a frame is
// that long plus one slot (4 bytes in Layer I, 1 byte otherwise) when
// padded. 0 when span does not start with a free-format header or holds no
// matching header within max_length bytes.
uint32_t measure_free_format_length(const uint8_t* span, size_t size, uint32_t max_length);

// The same measurement for data that may go on past span[size): a length
// is given only once the header two frames on (or, with end_of_data, the
// end) decides it, so that the result never depends on how much of the
// stream the span holds. undecided: more data must follow first.
struct FreeFormatLength {
  enum class Outcome : uint8_t { found, none, undecided };
  Outcome outcome = Outcome::none;
  uint32_t length = 0;  // found: without the padding slot
};
FreeFormatLength measure_free_format(const uint8_t* span, size_t size, uint32_t max_length, bool end_of_data);

// Bytes of a free-format frame of the measured length.
uint32_t free_format_frame_size(uint32_t unpadded_length, uint32_t header_word);

}  // namespace tembra
