#include "layer3/layer3_decoder.h"

#include <algorithm>

#include "layer3/alias_reduction.h"
#include "layer3/huffman_decoder.h"
#include "layer3/hybrid_synthesis.h"
#include "layer3/reorder.h"
#include "layer3/requantize.h"
#include "layer3/scale_factors.h"
#include "layer3/scale_factors_lsf.h"
#include "layer3/scalefactor_bands.h"
#include "layer3/side_info.h"
#include "layer3/stereo.h"

namespace tembra {

Layer3Decoder::Layer3Decoder(uint32_t stream_channels, OutputChannels output_channels_) noexcept {
  set_channels(stream_channels, output_channels_);
}

void Layer3Decoder::set_channels(uint32_t stream_channels, OutputChannels output_channels_) noexcept {
  output_channels = output_channels_;
  channels = stream_channels;
  first_channel = 0;
  last_channel = 0;
  if (channels == 2) {
    if (output_channels == both_channels) last_channel = 1;
    if (output_channels == right_only) first_channel = last_channel = 1;
  }
}

tembra_status Layer3Decoder::decode_frame(FrameBitReader& bitstream, const FrameHeader& frame_header,
                                          SubbandSamples& samples) {
  const tembra_status status = take_frame(bitstream, frame_header);
  if (status != TEMBRA_OK) return status;
  const ScaleFactorBands& bands = scalefactor_bands_of(*header);
  main_data_damaged = false;
  for (int32_t gr = 0; gr < granules; ++gr) decode_granule(static_cast<uint32_t>(gr), bands, samples);
  return TEMBRA_OK;
}

tembra_status Layer3Decoder::parse_frame(FrameBitReader& bitstream, const FrameHeader& frame_header) {
  const tembra_status status = take_frame(bitstream, frame_header);
  if (status != TEMBRA_OK) return status;
  // Decoding leaves the reservoir at the end of each granule's scale factors and Huffman data.
  for (int32_t gr = 0; gr < granules; ++gr)
    for (uint32_t ch = 0; ch < channels; ++ch)
      reservoir.bit_position += static_cast<int32_t>(side_info.ch[ch].gr[gr].part2_3_length);
  return TEMBRA_OK;
}

tembra_status Layer3Decoder::take_frame(FrameBitReader& bitstream, const FrameHeader& frame_header) {
  header = &frame_header;
  const uint32_t side_info_start = bitstream.bits_read();
  granules = header->lsf() ? 1 : 2;
  const bool side_info_valid =
      header->lsf() ? read_side_info_lsf(bitstream, channels, intensity_stereo(), side_info)
                    : read_side_info(bitstream, channels, side_info);
  if (bitstream.exhausted()) return TEMBRA_OUT_OF_BITS;
  // The main data of a frame with an illegal granule still belongs in the
  // reservoir, where the following frames may need it.
  if (!append_main_data(bitstream, side_info_start / 8 + side_info_bytes(channels, header->lsf())))
    return TEMBRA_OUT_OF_BITS;
  const bool main_data_received = seek_main_data();
  if (main_data_received) found_main_data = true;

  if (!side_info_valid) {
    // The granules cannot be decoded; the frame keeps its place in time as
    // silence. Overlap and filter history run on as if it were absent.
    return TEMBRA_BAD_SIDE_INFO;
  }
  if (!main_data_received) return TEMBRA_RESERVOIR_SHORT;
  return TEMBRA_OK;
}

bool Layer3Decoder::append_main_data(const FrameBitReader& bitstream, uint32_t main_data_start) {
  const auto size = static_cast<uint32_t>(std::max(header->main_data_size(), 0));
  if (main_data_start > bitstream.loaded_bytes() || size > bitstream.loaded_bytes() - main_data_start)
    return false;
  reservoir.append(bitstream.data() + main_data_start, size);
  return true;
}

bool Layer3Decoder::seek_main_data() {
  // The previous frames' main data ends at the next byte boundary.
  const int32_t p = reservoir.bit_position;
  int32_t consumed_bytes = p / 8;
  if (p % 8 != 0) {
    reservoir.read_bits(static_cast<uint32_t>(8 - p % 8));
    ++consumed_bytes;
  }
  const int32_t skip_bytes =
      main_data_bytes - consumed_bytes - static_cast<int32_t>(side_info.main_data_begin);

  // Rebase the positions; the ring keeps addressing the same bytes.
  while (consumed_bytes > static_cast<int32_t>(BitReservoir::size)) {
    main_data_bytes -= static_cast<int32_t>(BitReservoir::size);
    consumed_bytes -= static_cast<int32_t>(BitReservoir::size);
    reservoir.back_up_bytes(static_cast<int32_t>(BitReservoir::size));
  }
  main_data_bytes += std::max(header->main_data_size(), 0);

  if (skip_bytes < 0) return false;
  reservoir.back_up_bytes(-skip_bytes);
  return true;
}

void Layer3Decoder::decode_granule(uint32_t gr, const ScaleFactorBands& bands, SubbandSamples& samples) {
  for (uint32_t ch = 0; ch < channels; ++ch) {
    scalefactor_start_bit = reservoir.bit_position;
    read_scale_factors(ch, gr);
    const int32_t decoded_lines = read_huffman_data(ch, gr, bands);
    requantize(quantized, side_info.ch[ch].gr[gr], scalefactors[ch], bands, requantized[ch], decoded_lines);
  }
  if (main_data_damaged) {
    // Huffman data that cannot be valid: the frame's main data is damaged,
    // and whatever else it decodes to is noise of any loudness. The granule
    // and the rest of the frame are silence, in every channel (the overlap
    // of the granules before still fades out).
    for (uint32_t ch = 0; ch < channels; ++ch) std::fill(requantized[ch], requantized[ch] + 576, 0.0f);
  }
  if (header->lsf())
    process_stereo_lsf(requantized, side_info.ch[0].gr[gr], scalefactors[1], lsf_limits, bands,
                       header->mode, header->mode_extension, channels, output_channels,
                       stereo_processed);
  else
    process_stereo(requantized, side_info.ch[0].gr[gr], scalefactors[1], bands, header->mode,
                   header->mode_extension, channels, output_channels, stereo_processed);
  for (uint32_t ch = first_channel; ch <= last_channel; ++ch) {
    const GranuleInfo& granule = side_info.ch[ch].gr[gr];
    reorder(stereo_processed[ch], granule, bands, &reordered[0][0]);
    reduce_aliasing(&reordered[0][0], granule, &alias_reduced[0][0]);
    hybrid_synthesis(&alias_reduced[0][0], granule, overlap[ch], samples.value[ch] + 18 * gr);
  }
}

void Layer3Decoder::read_scale_factors(uint32_t ch, uint32_t gr) {
  if (header->lsf()) {
    // The right channel, read last, leaves its limits: they mark its
    // illegal intensity positions.
    const bool intensity_right = ch == 1 && intensity_stereo();
    read_scale_factors_lsf(reservoir, side_info.ch[ch].gr[gr], intensity_right, scalefactors[ch], lsf_limits);
    return;
  }
  tembra::read_scale_factors(reservoir, side_info.ch[ch].gr[gr], side_info.ch[ch].scfsi, gr,
                             scalefactors[ch]);
}

int32_t Layer3Decoder::read_huffman_data(uint32_t ch, uint32_t gr, const ScaleFactorBands& bands) {
  bool overrun = false;
  const int32_t lines = tembra::read_huffman_data(reservoir, side_info.ch[ch].gr[gr], scalefactor_start_bit,
                                                  bands, quantized, &overrun);
  if (overrun) main_data_damaged = true;
  return lines;
}

bool Layer3Decoder::intensity_stereo() const {
  return header->mode == joint_stereo && (header->mode_extension & 1) != 0;
}

}  // namespace tembra
