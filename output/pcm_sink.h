// Destination of decoded 16-bit PCM.
//
// A sink holds one frame of interleaved samples. The synthesis filters store
// their samples straight into it through write_pos (one store and one
// pointer step per sample); the frame's owner then calls write_frame() once,
// which hands the frame on and rewinds the write positions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tembra {

class PcmSink {
 public:
  static constexpr uint32_t frame_samples = 2304;  // 1152 per channel in stereo

  explicit PcmSink(uint32_t channel_count) : channels(channel_count) { reset_write_positions(); }
  virtual ~PcmSink() = default;
  PcmSink(const PcmSink&) = delete;
  PcmSink& operator=(const PcmSink&) = delete;

  virtual void write_frame() = 0;

  // Bytes of PCM stored since the last write_frame().
  uint32_t frame_bytes() const {
    return static_cast<uint32_t>(reinterpret_cast<const char*>(write_pos[0]) -
                                 reinterpret_cast<const char*>(frame_buffer));
  }

  // True when n more samples of the channel fit into the frame buffer.
  // Counted in indexes: a pointer past the end of the buffer is never formed.
  bool has_room(int channel, uint32_t n) const {
    const auto used = static_cast<size_t>(write_pos[channel] - frame_buffer);
    return n > 0 && used + static_cast<size_t>(n - 1) * channels < frame_samples;
  }

  int16_t* write_pos[2];
  uint32_t channels;
  alignas(16) int16_t frame_buffer[frame_samples] = {};

 protected:
  void reset_write_positions() {
    write_pos[0] = frame_buffer;
    write_pos[1] = frame_buffer + 1;
  }
};

}  // namespace tembra
