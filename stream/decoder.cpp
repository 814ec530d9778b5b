/*
 * Decodes one MPEG audio frame from memory into 16-bit PCM, with the outcome in info. The first
 * complete frame fixes the stream's channel count, sampling frequency and output routing; later
 * frames must match the first two until a reset. The frame body goes through the bitstream to the
 * decoder of its layer, which fills the shared subband samples, and the synthesis filters turn
 * those into PCM. The filters carry history from slot to slot, so frames must come in stream
 * order.
 */
#include "stream/decoder.h"

#include <cstring>
#include <memory>

#include "synthesis/interleave.h"

namespace tembra {
namespace {

// Handed to the Layer III decoder, which announces it and opens nothing.
constexpr const char* huffman_table_path = "./Huffdec";

}  // namespace

Decoder::Decoder() noexcept
    : layer3(huffman_table_path, 2, both_channels),
      filters{PolyphaseFilter(0, default_gain), PolyphaseFilter(1, default_gain)} {}

void Decoder::start_stream() {
  started = true;
  stream_single = frame_header.single();
  stream_frequency = frame_header.frequency_index();
  current_layer = frame_header.layer;
  // A single-channel stream has only a left channel to give.
  selection = stream_single ? left_only : settings_channels;
  outputs = selection == both_channels ? 2 : 1;
  for (int c = 0; c < 2; ++c) {
    // The gain is multiplied into the window taps when a filter is constructed, so a new gain
    // needs a new filter. Rebuilding also drops the previous stream's history.
    std::destroy_at(&filters[c]);
    std::construct_at(&filters[c], c, settings_gain);
  }
  if (current_layer == 3) restart_layer3();
}

void Decoder::restart_layer3() {
  // Every run of Layer III frames starts with an empty reservoir and no
  // overlap, as if the stream began there.
  std::destroy_at(&layer3);
  std::construct_at(&layer3, huffman_table_path, stream_single ? 1u : 2u, selection);
}

tembra_status Decoder::check_continuation() const {
  // Channels are compared first, so a frame that differs in both reports the channel change. A
  // change of layer is no refusal; decode_frame handles it.
  if (frame_header.single() != stream_single) return TEMBRA_CHANNELS_CHANGED;
  if (frame_header.frequency_index() != stream_frequency) return TEMBRA_RATE_CHANGED;
  return TEMBRA_OK;
}

int Decoder::decode_frame(const uint8_t* data, size_t size, int16_t* pcm, FrameInfo& info) {
  info = FrameInfo{};
  illegal_allocations_ = 0;
  if (size < 4) {
    info.status = TEMBRA_NEED_MORE_DATA;
    return 0;
  }
  const uint32_t word = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  // Decoded into a local, so that a frame with no size or too few bytes leaves frame_header as it
  // was.
  FrameHeader next;
  next.decode_word(word);
  if (!next.has_frame_size()) {
    info.status = TEMBRA_NO_FRAME;
    return 0;
  }
  // Also sets main_data_size in next, so this has to run before next is copied to frame_header.
  const uint32_t body_bytes = next.frame_body_size();
  info.layer = static_cast<int>(next.layer);
  info.sample_rate = static_cast<int>(next.sample_rate());
  info.bitrate_kbps = static_cast<int>(next.bitrate() / 1000);
  if (size - 4 < body_bytes) {
    info.status = TEMBRA_NEED_MORE_DATA;
    return 0;
  }
  frame_header = next;
  if (!started) {
    start_stream();
  } else if (const tembra_status refusal = check_continuation(); refusal != TEMBRA_OK) {
    info.channels = static_cast<int>(outputs);
    info.status = refusal;
    return 0;
  }
  if (frame_header.layer != current_layer) {
    // Leaving Layer III does not touch its state; coming back rebuilds it here.
    if (frame_header.layer == 3) restart_layer3();
    current_layer = frame_header.layer;
  }
  info.channels = static_cast<int>(outputs);
  info.frame_bytes = static_cast<int>(4 + body_bytes);

  bitstream.load(data + 4, body_bytes);
  FrameCrc* frame_crc = nullptr;
  // A protection bit of 0 means a 16-bit checksum opens the body. It must be read before the layer
  // decoder takes its first bits. The running CRC starts with the low 16 header bits, and only the
  // Layer I/II decoder is handed it.
  if (frame_header.protection_bit == 0) {
    frame_header.crc_check = static_cast<uint16_t>(bitstream.get_bits(16));
    crc.reset();
    crc.feed(word & 0xFFFF, 16);
    frame_crc = &crc;
  }

  int written = 0;
  if (current_layer == 3) {
    info.status = layer3.decode_frame(bitstream, frame_header, samples);
    // Layer III mixes to mono in stereo processing: its channel 0 holds
    // the mix already.
    if (info.status == TEMBRA_OK)
      written = synthesize(layer3.slots_per_frame(),
                           selection == mix_to_mono ? left_only : selection, pcm);
    if (info.status == TEMBRA_BAD_SIDE_INFO) {
      // The filters do not run for this silence, so their history and sample counts stand still.
      // With 36 slots it is 32 * 36 = 1152 samples per channel.
      const uint32_t silence_samples = 32 * layer3.slots_per_frame();
      std::memset(pcm, 0, sizeof(int16_t) * silence_samples * outputs);
      written = static_cast<int>(silence_samples);
    }
  } else {
    const Layer12Decoder::Result result = layer12.decode_frame(bitstream, frame_header, frame_crc, samples);
    illegal_allocations_ = result.illegal_allocations;
    info.status = result.status;
    if (info.status == TEMBRA_OK) {
      written = synthesize(result.slots, selection, pcm);
      // Set after synthesis because this is only a warning: the PCM is already written and
      // counted.
      if (illegal_allocations_ > 0) info.status = TEMBRA_ILLEGAL_ALLOCATION;
    }
  }
  return written;
}

int Decoder::synthesize(uint32_t slots, OutputChannels routing, int16_t* pcm) {
  float (*const left)[32] = samples.value[0];
  float (*const right)[32] = samples.value[1];
  switch (routing) {
    case both_channels:
      // Each channel in one run of its own, then interleaved.
      filters[0].synthesize_slots(left, slots, planar[0], 1);
      filters[1].synthesize_slots(right, slots, planar[1], 1);
      interleave_channels(planar[0], planar[1], 32 * slots, pcm);
      break;
    case left_only: filters[0].synthesize_slots(left, slots, pcm, 1); break;
    // Mono output goes through filter 0 whichever channel feeds it, because samples_output and
    // clip_stats read that filter.
    case right_only: filters[0].synthesize_slots(right, slots, pcm, 1); break;
    case mix_to_mono:
      for (uint32_t s = 0; s < slots; ++s)
        for (uint32_t sb = 0; sb < 32; ++sb) left[s][sb] = (left[s][sb] + right[s][sb]) * 0.5f;
      filters[0].synthesize_slots(left, slots, pcm, 1);
      break;
  }
  return static_cast<int>(32 * slots);
}

void Decoder::clip_stats(unsigned long& count, double& peak) const {
  count = 0;
  peak = 0.0;
  if (!started) return;
  count = filters[0].clip_count();
  peak = filters[0].clip_peak();
  if (outputs == 2) {
    count += filters[1].clip_count();
    if (filters[1].clip_peak() > peak) peak = filters[1].clip_peak();
  }
}

}  // namespace tembra
