// Destination of decoded 16-bit PCM.
//
// The player hands a sink the PCM of one decoded frame at a time, as
// interleaved samples (left first); the sink passes it on to its
// destination: a file, the DART device buffers or the waveaudio playlist.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tembra {

class PcmSink {
 public:
  static constexpr uint32_t frame_samples = 2304;  // 1152 per channel in stereo

  explicit PcmSink(uint32_t channel_count) : channels(channel_count) {}
  virtual ~PcmSink() = default;
  PcmSink(const PcmSink&) = delete;
  PcmSink& operator=(const PcmSink&) = delete;

  // Hands on one frame: count interleaved samples, at most frame_samples.
  virtual void write(const int16_t* samples, size_t count) = 0;
  // Hands on whatever the sink still holds back, so that a failure shows
  // now; the audio sinks hold nothing back.
  virtual void flush() {}

  uint32_t channels;
};

}  // namespace tembra
