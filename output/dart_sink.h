// Playback through the DART mixer interface.
#pragma once

#include <cstdint>

#include "output/pcm_sink.h"
#include "stream/frame_header.h"

namespace tembra {

struct DartSettings {
  uint32_t device_number = 0;     // 0 = the system's default device
  bool share_device = true;
  uint32_t buffer_size = 0;       // 0 = the mixer's recommended size
  bool synchronize_copies = false;
  uint32_t priority_scheme = 0;   // 0 = dynamic priority from the buffer level
};

class DartSink final : public PcmSink {
 public:
  DartSink(uint32_t channel_count, const FrameHeader& first_frame, const DartSettings& settings);
  ~DartSink() override;
  void write_frame() override;
};

}  // namespace tembra
