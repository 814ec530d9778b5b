// Playback through an MCI waveaudio playlist.
#pragma once

#include <cstdint>

#include "output/pcm_sink.h"
#include "stream/frame_header.h"

namespace tembra {

class MciWaveSink final : public PcmSink {
 public:
  MciWaveSink(uint32_t channel_count, const FrameHeader& first_frame);
  ~MciWaveSink() override;
  void write_frame() override;
};

}  // namespace tembra
