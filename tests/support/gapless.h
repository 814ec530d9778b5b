// The length a gapless decoder gives a stream, for checking the decoder's
// trimming and the tags it reads against what mpg123 and ffmpeg output.
#pragma once

#include <algorithm>
#include <cstdint>

#include "frame/vbr_tag.h"

namespace tembra::test {

// Samples per channel output for a stream of `decoded_frames` audio frames
// whose tag gave `tag`, as mpg123 and ffmpeg count them: a tag that
// announces fewer frames than the stream holds has its padding cut at the
// real end; one that announces more ends with the last decoded sample.
inline uint64_t gapless_output_samples(const VbrTag& tag, uint64_t decoded_frames,
                                       uint32_t samples_per_frame, uint32_t decoder_delay) {
  const uint64_t decoded = decoded_frames * samples_per_frame;
  if (!tag.has_lame) return decoded;
  // The stream's end is where the padding goes, unless the tag announces more.
  const uint64_t frames = std::max<uint64_t>(tag.frames, decoded_frames);
  const GaplessRange range =
      gapless_range(tag.encoder_delay, tag.encoder_padding, frames, samples_per_frame, decoder_delay);
  const uint64_t available = decoded > range.skip ? decoded - range.skip : 0;
  // Without a frame count the end cannot be placed: only the start is cut.
  if (!tag.has_frames || tag.frames == 0) return available;
  return std::min(range.total, available);
}

}  // namespace tembra::test
