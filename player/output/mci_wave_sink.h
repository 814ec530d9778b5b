// Playback through an MCI waveaudio playlist.
//
// Frames are collected into blocks of up to 36864 bytes (every 8th frame in
// stereo, every 16th with one channel) and each block goes into the next
// buffer of a PlaylistRing, which the device plays in a circle. Playback
// starts when all 16 ring buffers are filled. No thread of its own: waiting
// for the device is polling.
#pragma once

#include <cstdint>
#include <memory>

#include "player/output/pcm_sink.h"
#include "player/output/playlist_ring.h"

namespace tembra {

class MciWaveSink final : public PcmSink {
 public:
  static constexpr uint32_t block_bytes = 36864;

  // Opens the device; failures throw an OutputError with the MCI error and
  // exit code 1.
  MciWaveSink(uint32_t channel_count, uint32_t sample_rate);
  // Completes the last block with silence and lets the ring go round once
  // more, so that all audio is played, then closes the device. An error here
  // is kept as a deferred OutputError (a destructor cannot throw).
  ~MciWaveSink() override;
  // A device that failed throws an OutputError (exit code 1).
  void write(const int16_t* samples, size_t count) override;

  // Frames of silence the destructor writes after collected_frames frames.
  static uint32_t silent_frames(uint32_t channels, uint32_t collected_frames);
  // For the tests.
  const PlaylistRing* playlist_ring() const { return ring.get(); }

 private:
  void collect_frame(const int16_t* samples, size_t count);

  uint8_t pending_audio[block_bytes];
  uint8_t* pending_end;
  int16_t pending_frames = 0;
  std::unique_ptr<PlaylistRing> ring;
  bool error_reported = false;  // write has thrown the device's error
};

}  // namespace tembra
