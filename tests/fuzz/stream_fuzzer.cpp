// Fuzz target: the input is a stream. The decoder library decodes it frame
// by frame straight from the input bytes, once for every channel selection
// and with gains that clip, overflow or are no number at all; the choice of
// gain comes from the input's length so that mutations reach them all. Every
// call must keep the library's promises: no more PCM than a frame holds, a
// frame length within the input, and no progress claimed where it stops.
// Half the runs hand the input over in pieces, as a reader does, with the end
// of input set for the last one; one runs without gapless trimming.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

#include "tembra/tembra.h"

namespace {

tembra_decoder* decoder = nullptr;

void check(bool promise) {
  if (!promise) __builtin_trap();
}

// window: the most bytes handed over per call, as a reader with a buffer of
// that size does; the end of input is set once the data reaches the end.
void decode_stream(const uint8_t* data, size_t size, tembra_channels channels, float gain, size_t window,
                   bool gapless) {
  tembra_decoder_reset(decoder);
  tembra_decoder_set_channels(decoder, channels);
  tembra_decoder_set_gain(decoder, gain);
  tembra_decoder_set_gapless(decoder, gapless ? 1 : 0);
  static short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME + 1];
  pcm[TEMBRA_MAX_SAMPLES_PER_FRAME] = 0x5A5A;
  for (;;) {
    const size_t given = size < window ? size : window;
    tembra_decoder_set_end_of_input(decoder, given == size ? 1 : 0);
    tembra_frame_info info;
    const int samples = tembra_decode_frame(decoder, data, given, pcm, &info);
    check(pcm[TEMBRA_MAX_SAMPLES_PER_FRAME] == 0x5A5A);
    check(samples >= 0 && samples <= 1152 && samples * info.channels <= TEMBRA_MAX_SAMPLES_PER_FRAME);
    check(info.frame_bytes >= 0 && static_cast<size_t>(info.frame_bytes) <= given);
    check(info.junk_bytes >= 0 && info.tag_bytes >= 0 && info.junk_bytes + info.tag_bytes <= info.frame_bytes);
    check(tembra_status_text(info.status) != nullptr);
    if (samples > 0) check(info.channels == 1 || info.channels == 2);
    if (info.frame_bytes == 0) {
      check(samples == 0);
      // Only a reader whose buffer is smaller than a Lyrics3 block may
      // decide (up to 32 KiB) may be asked for more here; the whole input
      // given ends the stream.
      if (given < size && info.status == TEMBRA_NEED_MORE_DATA) check(window <= 32 * 1024 + 16);
      break;
    }
    data += info.frame_bytes;
    size -= static_cast<size_t>(info.frame_bytes);
  }
  unsigned long clipped = 0;
  double peak = 0.0;
  tembra_decoder_clip_stats(decoder, &clipped, &peak);
  check(!(peak < 0.0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decoder = tembra_decoder_new();
  if (decoder == nullptr) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr float gains[] = {32768.0f, 1.0e30f, -1.0f, 0.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
  const float gain = gains[size % std::size(gains)];
  // The whole input at once, then in pieces of a size taken from the input
  // (so that tags, junk and frames meet the ends of the pieces).
  const size_t window = size == 0 ? 1 : 4096 + data[0] * 160u;
  for (int c = 0; c < 4; ++c) {
    decode_stream(data, size, static_cast<tembra_channels>(c), c == 0 ? 32768.0f : gain,
                  c % 2 == 0 ? size : window, c != 3);
  }
  return 0;
}
