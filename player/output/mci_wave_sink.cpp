#include "player/output/mci_wave_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/output/output_error.h"

namespace tembra {

MciWaveSink::MciWaveSink(uint32_t channel_count, uint32_t sample_rate)
    : PcmSink(channel_count), pending_end(pending_audio) {
  ring = std::make_unique<PlaylistRing>(block_bytes, sample_rate, channel_count);
}

void MciWaveSink::write(const int16_t* samples, size_t count) {
  try {
    collect_frame(samples, count);
  } catch (const OutputError&) {
    error_reported = true;
    throw;
  }
}

void MciWaveSink::collect_frame(const int16_t* samples, size_t count) {
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(count * sizeof(int16_t), block_bytes));
  // Frames are at most one Layer II frame for the channel count, so a block
  // never overflows; should one not fit, the block goes out early.
  if (n > static_cast<uint32_t>(pending_audio + block_bytes - pending_end)) {
    ring->queue_block(pending_audio, static_cast<uint32_t>(pending_end - pending_audio));
    pending_frames = 0;
    pending_end = pending_audio;
  }
  std::memcpy(pending_end, samples, n);
  pending_end += n;
  ++pending_frames;
  if (static_cast<uint32_t>(pending_frames) * channels >= 16) {
    ring->queue_block(pending_audio, static_cast<uint32_t>(pending_end - pending_audio));
    pending_frames = 0;
    pending_end = pending_audio;
  }
}

uint32_t MciWaveSink::silent_frames(uint32_t channel_count, uint32_t collected_frames) {
  const uint32_t frames_per_block = 16 / channel_count;
  // Complete the block being collected, then fill all 16 ring buffers once
  // more: the last of them waits until the device has consumed the buffer
  // that holds the last real audio.
  const uint32_t completing = (frames_per_block - collected_frames % frames_per_block) % frames_per_block;
  return completing + PlaylistRing::ring_size * frames_per_block;
}

MciWaveSink::~MciWaveSink() {
  if (!ring) return;
  // After a failure of the device there is nothing more to play out.
  if (error_reported) return;
  try {
    static constexpr int16_t silence_frame[frame_samples] = {};
    const uint32_t silence = silent_frames(channels, static_cast<uint32_t>(pending_frames));
    for (uint32_t i = 0; i < silence; ++i) collect_frame(silence_frame, frame_samples / (3 - channels));
    ring->close();
  } catch (OutputError& error) {
    // A destructor cannot throw: the decoding thread raises it later.
    ring.reset();
    defer_output_error(std::move(error));
  }
}

}  // namespace tembra
