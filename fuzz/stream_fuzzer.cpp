// Fuzz target: the input is a stream. The decoder library decodes it frame
// by frame straight from the input bytes, once for every channel selection
// and with gains that clip, overflow or are no number at all; the choice of
// gain comes from the input's length so that mutations reach them all. Every
// call must keep the library's promises: no more PCM than a frame holds, a
// frame length within the input, and no progress claimed where it stops.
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

void decode_stream(const uint8_t* data, size_t size, tembra_channels channels, float gain) {
  tembra_decoder_reset(decoder);
  tembra_decoder_set_channels(decoder, channels);
  tembra_decoder_set_gain(decoder, gain);
  static short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME + 1];
  pcm[TEMBRA_MAX_SAMPLES_PER_FRAME] = 0x5A5A;
  for (;;) {
    tembra_frame_info info;
    const int samples = tembra_decode_frame(decoder, data, size, pcm, &info);
    check(pcm[TEMBRA_MAX_SAMPLES_PER_FRAME] == 0x5A5A);
    check(samples >= 0 && samples <= 1152 && samples * info.channels <= TEMBRA_MAX_SAMPLES_PER_FRAME);
    check(info.frame_bytes >= 0 && static_cast<size_t>(info.frame_bytes) <= size);
    check(tembra_status_text(info.status) != nullptr);
    if (info.frame_bytes == 0) {
      check(samples == 0);
      break;
    }
    check(info.channels == 1 || info.channels == 2);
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
  for (int c = 0; c < 4; ++c) decode_stream(data, size, static_cast<tembra_channels>(c), c == 0 ? 32768.0f : gain);
  return 0;
}
