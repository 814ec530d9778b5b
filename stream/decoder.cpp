#include "stream/decoder.h"

#include <cstring>
#include <memory>

#include "stream/free_format.h"

namespace tembra {
namespace {

// Handed to the Layer III decoder, which announces it and opens nothing.
constexpr const char* huffman_table_path = "./Huffdec";

constexpr uint32_t padding_bit_mask = 1u << 9;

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
  if (frame_header.single() != stream_single) return TEMBRA_CHANNELS_CHANGED;
  if (frame_header.frequency_index() != stream_frequency) return TEMBRA_RATE_CHANGED;
  return TEMBRA_OK;
}

tembra_status Decoder::frame_body_bytes(FrameHeader& next, const uint8_t* data, size_t size,
                                        uint32_t& body_bytes) {
  const uint32_t word = next.word();
  if (next.bitrate_index == 0 && is_free_format_header(word)) {
    const uint32_t pattern = word & free_format_header_mask;
    if (free_format_length == 0 || pattern != free_format_pattern) {
      const uint32_t length = measure_free_format_length(data, size, max_frame_bytes);
      // Without a next header in reach the frame may still be complete
      // once more of the stream is given.
      if (length == 0) return size < max_frame_bytes + 4 ? TEMBRA_NEED_MORE_DATA : TEMBRA_NO_FRAME;
      if (free_format_frame_size(length, word | padding_bit_mask) > max_frame_bytes) return TEMBRA_NO_FRAME;
      free_format_length = length;
      free_format_pattern = pattern;
    }
    next.set_free_format_length(free_format_length);
  }
  if (!next.has_frame_size()) return TEMBRA_NO_FRAME;
  body_bytes = next.frame_body_size();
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
  FrameHeader next;
  next.decode_word(word);
  uint32_t body_bytes = 0;
  if (const tembra_status refusal = frame_body_bytes(next, data, size, body_bytes); refusal != TEMBRA_OK) {
    info.status = refusal;
    return 0;
  }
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
    if (frame_header.layer == 3) restart_layer3();
    current_layer = frame_header.layer;
  }
  info.channels = static_cast<int>(outputs);
  info.frame_bytes = static_cast<int>(4 + body_bytes);

  bitstream.load(data + 4, body_bytes);
  FrameCrc* frame_crc = nullptr;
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
      if (illegal_allocations_ > 0) info.status = TEMBRA_ILLEGAL_ALLOCATION;
    }
  }
  return written;
}

int Decoder::synthesize(uint32_t slots, OutputChannels routing, int16_t* pcm) {
  alignas(16) float inputs[2][32];
  for (uint32_t s = 0; s < slots; ++s) {
    select_channels(routing, samples.value[0][s], samples.value[1][s], inputs[0], inputs[1]);
    int16_t* slot_pcm = pcm + 32 * outputs * s;
    for (uint32_t c = 0; c < outputs; ++c) {
      for (uint32_t sb = 0; sb < 32; ++sb) filters[c].put_subband_sample(sb, inputs[c][sb]);
      filters[c].synthesize(slot_pcm + c, outputs);
    }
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
