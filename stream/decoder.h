// The frame driver: one object that decodes a stream frame by frame from
// the caller's memory into interleaved 16-bit PCM.
//
// Everything a stream needs lives inline in the object (header, checksum,
// Layer I/II readers, Layer III state, the subband samples of a frame, both
// synthesis filters), so a decoder is one allocation and decoding a frame
// allocates nothing. It prints nothing and never ends the process: every
// outcome is a tembra_status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer12/layer12_decoder.h"
#include "layer3/layer3_decoder.h"
#include "stream/frame_crc.h"
#include "stream/frame_header.h"
#include "stream/ibitstream.h"
#include "synthesis/output_channels.h"
#include "synthesis/polyphase_filter.h"
#include "synthesis/subband_samples.h"
#include "tembra/tembra.h"

namespace tembra {

using FrameInfo = tembra_frame_info;

class Decoder {
 public:
  static constexpr float default_gain = 32768.0f;
  static constexpr uint32_t max_frame_bytes = 2881;  // Layer II, 160 kbit/s, 8 kHz, padded

  Decoder() noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Settings for the next stream: they take effect at its first frame.
  void set_gain(float gain) { settings_gain = gain; }
  void set_channels(OutputChannels channels) { settings_channels = channels; }

  // Forgets the stream, so that the next frame starts a new one.
  void reset() { started = false; }

  // Decodes the frame at the start of data[0..size) into pcm (room for
  // TEMBRA_MAX_SAMPLES_PER_FRAME values); returns the samples per channel
  // written. info says how many bytes the frame took and what happened.
  int decode_frame(const uint8_t* data, size_t size, int16_t* pcm, FrameInfo& info);

  // The header of the frame the last call looked at, also when it refused
  // the frame for a change of channels or rate (not after NO_FRAME or
  // NEED_MORE_DATA, which leave it as it was).
  const FrameHeader& header() const { return frame_header; }
  // Subbands of the last frame whose allocation was illegal (a warning each).
  uint32_t illegal_allocations() const { return illegal_allocations_; }
  // Samples per channel synthesised since the stream began (not counting
  // silence put in for a frame that could not be decoded).
  uint32_t samples_output() const { return started ? filters[0].samples_output() : 0; }
  // Samples of the stream clipped to 16 bits, and the largest magnitude
  // among them relative to full scale (the larger filter's on both channels).
  void clip_stats(unsigned long& count, double& peak) const;
  // Channels of the PCM (1 or 2), once the stream has begun.
  uint32_t output_count() const { return outputs; }

 private:
  void start_stream();
  void restart_layer3();
  // Refusal of a frame that does not continue the stream, or OK.
  tembra_status check_continuation() const;
  // Runs slots of subband samples through the filters into pcm.
  int synthesize(uint32_t slots, OutputChannels routing, int16_t* pcm);

  float settings_gain = default_gain;
  OutputChannels settings_channels = both_channels;

  bool started = false;
  bool stream_single = false;
  int8_t stream_frequency = 0;
  uint32_t current_layer = 0;
  OutputChannels selection = both_channels;  // for this stream
  uint32_t outputs = 1;
  uint32_t illegal_allocations_ = 0;

  FrameHeader frame_header;
  FrameCrc crc;
  Ibitstream bitstream;
  Layer12Decoder layer12;
  Layer3Decoder layer3;
  SubbandSamples samples;
  PolyphaseFilter filters[2];
  alignas(16) int16_t planar[2][32 * SubbandSamples::max_slots];  // PCM of each channel before interleaving
};

}  // namespace tembra
