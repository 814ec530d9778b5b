/*
 * Measures a RIFF/WAVE wrapping one step at a time and keeps no state, so the caller advances by
 * each length before asking again.
 */
#include "tags/riff.h"

#include "tags/tag_format.h"

namespace tembra {

using namespace tag_format;

RiffStep riff_header_at(std::span<const uint8_t> data, bool at_end) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  const bool riff = may_be_magic(p, n, riff_magic) &&
                    (n <= 8 || may_be_magic(p + 8, n - 8, wave_magic));
  // Empty or cut data that still matches asks for more bytes, unless the input ends here.
  if (!riff || (n < riff_header_bytes && at_end)) return {};
  if (n < riff_header_bytes) return {RiffStep::Kind::need_more, 0};
  return {RiffStep::Kind::header, riff_header_bytes};
}

RiffStep riff_chunk_at(std::span<const uint8_t> data, bool at_end) {
  const uint8_t* p = data.data();
  if (data.size() < riff_chunk_header_bytes) return at_end ? RiffStep{} : RiffStep{RiffStep::Kind::need_more, 0};
  for (size_t i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] >= 0x7F) return {};
  if (has_magic(p, 4, riff_data_chunk)) return {RiffStep::Kind::data, riff_chunk_header_bytes};
  // A body of 5 gives 8 + 5 + 1 = 14; 64-bit arithmetic keeps sizes near 2^32 from wrapping.
  const uint32_t body = le32(p + 4);
  // Bodies are padded to even lengths.
  return {RiffStep::Kind::chunk, riff_chunk_header_bytes + uint64_t{body} + (body & 1)};
}

}  // namespace tembra
