/*
 * Turns Layer III frames into PCM, with a bit reservoir joining them: a granule's bits may lie in
 * bytes that earlier frames delivered. decode_frame reads the side information, appends the
 * frame's main data, moves the reservoir to where this frame's data begins, and then decodes the
 * granules. The granule steps hand results on through member arrays that the next channel or
 * granule overwrites, so their order is fixed. The reservoir, main_data_bytes and overlap carry
 * over from frame to frame, so frames must come in stream order.
 */
#include "layer3/layer3_decoder.h"

#include <algorithm>

#include "layer3/alias_reduction.h"
#include "layer3/huffman_decoder.h"
#include "layer3/hybrid_synthesis.h"
#include "layer3/reorder.h"
#include "layer3/requantize.h"
#include "layer3/scale_factors.h"
#include "layer3/side_info.h"
#include "layer3/stereo.h"

namespace tembra {

namespace {

constexpr uint32_t samples_per_frame = 1152;  // per channel: 2 granules x 18 slots x 32

// Set once the Huffman tables have been announced to the process.
bool huffman_tables_loaded = false;

}  // namespace

Layer3Decoder::Layer3Decoder(const char* huffman_table_path_, Ibitstream& bitstream_,
                             FrameHeader& header_, PolyphaseFilter* filter0,
                             PolyphaseFilter* filter1, PcmSink& sink_,
                             OutputChannels output_channels_) noexcept
    : huffman_table_path(huffman_table_path_),
      bitstream(&bitstream_),
      header(&header_),
      filters{filter0, filter1},
      sink(&sink_),
      output_channels(output_channels_),
      channels(header_.mode == single_channel ? 1 : 2) {
  // Bounds of the synthesis loop: 0..1 for both channels, 1..1 for right_only, and 0..0 otherwise.
  // A one-channel stream stays at 0..0 even with right_only.
  first_channel = 0;
  last_channel = 0;
  if (channels == 2) {
    if (output_channels == both_channels) last_channel = 1;
    if (output_channels == right_only) first_channel = last_channel = 1;
  }
}

void Layer3Decoder::decode_frame() {
  const uint32_t side_info_start = bitstream->bits_read();
  const bool side_info_valid = read_side_info(*bitstream, channels, side_info);
  // The main data of a frame with an illegal granule still belongs in the
  // reservoir, where the following frames may need it.
  if (!side_info_valid) skip_to_main_data(side_info_start);
  append_main_data();
  const bool main_data_received = seek_main_data();

  if (!side_info_valid) {
    // The granules cannot be decoded; the frame keeps its place in time as
    // silence. Overlap and filter history run on as if it were absent.
    ++silenced_frames_;
    write_silence();
    return;
  }
  // Nothing goes to the sink here, not even silence, but the frame's bytes are already stored and
  // counted for later frames.
  if (!main_data_received) return;

  const ScaleFactorBands& bands = scalefactor_bands[header->sampling_frequency];
  for (int32_t gr = 0; gr < granules; ++gr) decode_granule(static_cast<uint32_t>(gr), bands);
  sink->write_frame();
}

// Reads at most 16 bits per call: with 100 of 256 bits read, nine calls take 16 and a last one
// takes 12. Does nothing once the position is reached.
void Layer3Decoder::skip_to_main_data(uint32_t side_info_start) {
  const uint32_t main_data_start = side_info_start + 8 * side_info_bytes(channels);
  while (bitstream->bits_read() < main_data_start)
    bitstream->get_bits(std::min<uint32_t>(16, main_data_start - bitstream->bits_read()));
}

void Layer3Decoder::append_main_data() {
  for (int32_t n = 0; n < header->main_data_size; ++n) reservoir.put_byte(bitstream->get_bits(8));
}

bool Layer3Decoder::seek_main_data() {
  // The previous frames' main data ends at the next byte boundary.
  const int32_t p = reservoir.bit_position;
  int32_t consumed_bytes = p / 8;
  if (p % 8 != 0) {
    reservoir.read_bits(static_cast<uint32_t>(8 - p % 8));
    ++consumed_bytes;
  }
  // main_data_begin counts back from the first byte of this frame, so main_data_bytes must still
  // exclude the frame here. With 1000 earlier bytes, the reader at bit 7204 and main_data_begin
  // 60, alignment gives 901 consumed bytes, and skipping 39 leads to byte 940.
  const int32_t skip_bytes =
      main_data_bytes - consumed_bytes - static_cast<int32_t>(side_info.main_data_begin);

  // Rebase the positions; the ring keeps addressing the same bytes.
  while (consumed_bytes > static_cast<int32_t>(BitReservoir::size)) {
    main_data_bytes -= static_cast<int32_t>(BitReservoir::size);
    consumed_bytes -= static_cast<int32_t>(BitReservoir::size);
    reservoir.back_up_bytes(static_cast<int32_t>(BitReservoir::size));
  }
  main_data_bytes += std::max(header->main_data_size, 0);

  if (skip_bytes < 0) return false;
  reservoir.back_up_bytes(-skip_bytes);
  return true;
}

void Layer3Decoder::decode_granule(uint32_t gr, const ScaleFactorBands& bands) {
  for (uint32_t ch = 0; ch < channels; ++ch) {
    // part2_3_length counts from the scale factors, so their start must be noted before they are
    // read.
    scalefactor_start_bit = reservoir.bit_position;
    read_scale_factors(ch, gr);
    const int32_t decoded_lines = read_huffman_data(ch, gr);
    requantize(quantized, side_info.ch[ch].gr[gr], scalefactors[ch], bands, requantized[ch], decoded_lines);
  }
  // Needs both channels requantized, hence the separate loop above.
  process_stereo(requantized, side_info.ch[0].gr[gr], scalefactors[1], bands, header->mode,
                 header->mode_extension, channels, output_channels, stereo_processed);
  for (uint32_t ch = first_channel; ch <= last_channel; ++ch) {
    const GranuleInfo& granule = side_info.ch[ch].gr[gr];
    reorder(stereo_processed[ch], granule, bands, &reordered[0][0]);
    reduce_aliasing(&reordered[0][0], granule, &alias_reduced[0][0]);
    // The output reuses reordered, whose lines alias reduction has already consumed.
    hybrid_synthesis(&alias_reduced[0][0], granule, overlap[ch], &reordered[0][0]);
    synthesize_channel(ch);
  }
}

void Layer3Decoder::read_scale_factors(uint32_t ch, uint32_t gr) {
  // The qualifier is needed: the member of the same name would otherwise hide the free function.
  tembra::read_scale_factors(reservoir, side_info.ch[ch].gr[gr], side_info.ch[ch].scfsi, gr,
                             scalefactors[ch]);
}

int32_t Layer3Decoder::read_huffman_data(uint32_t ch, uint32_t gr) {
  if (!huffman_tables_loaded) {
    load_huffman_tables(huffman_table_path);
    huffman_tables_loaded = true;
  }
  return tembra::read_huffman_data(reservoir, side_info.ch[ch].gr[gr], scalefactor_start_bit,
                                   scalefactor_bands[header->sampling_frequency], quantized);
}

void Layer3Decoder::synthesize_channel(uint32_t ch) {
  // Channel 1 alone (right_only) goes through the only filter there is.
  PolyphaseFilter& filter = *filters[ch == 1 && output_channels != right_only ? 1 : 0];
  for (uint32_t ss = 0; ss < 18; ++ss) {
    // All 32 subbands of a time slot go in before the filter runs.
    for (uint32_t sb = 0; sb < 32; ++sb) filter.put_subband_sample(sb, reordered[sb][ss]);
    filter.synthesize(*sink);
  }
}

void Layer3Decoder::write_silence() {
  const uint32_t stride = sink->channels;
  for (uint32_t c = 0; c < stride; ++c) {
    // A channel without room is left out and its write position stays put.
    if (!sink->has_room(static_cast<int>(c), samples_per_frame)) continue;
    int16_t* p = sink->write_pos[c];
    for (uint32_t i = 0; i < samples_per_frame; ++i) p[i * stride] = 0;
    // Samples are interleaved: with two channels, 1152 samples advance the position by 2304.
    sink->write_pos[c] = p + samples_per_frame * stride;
  }
  sink->write_frame();
}

}  // namespace tembra
