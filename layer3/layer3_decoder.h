// Layer III decoding: one decoder per run of Layer III frames in a stream.
//
// decode_frame() takes a frame whose header has been parsed and whose body
// is loaded, appends its main data to the bit reservoir and runs, per
// granule and channel, scale factors, Huffman decoding and requantisation,
// then stereo processing, reordering, alias reduction and the hybrid filter
// bank, and feeds the subband samples to the synthesis filters. All working
// arrays live in the object: decoding a frame allocates nothing.
#pragma once

#include <cstdint>

#include "layer3/bit_reservoir.h"
#include "layer3/layer3_types.h"
#include "output/pcm_sink.h"
#include "stream/frame_header.h"
#include "stream/ibitstream.h"
#include "synthesis/output_channels.h"
#include "synthesis/polyphase_filter.h"

namespace tembra {

class Layer3Decoder {
 public:
  // filter1 is null when the stream has one channel or only one channel is
  // output. Nothing handed in is owned by the decoder. The constructor
  // allocates nothing and cannot fail.
  Layer3Decoder(const char* huffman_table_path, Ibitstream& bitstream, FrameHeader& header,
                PolyphaseFilter* filter0, PolyphaseFilter* filter1, PcmSink& sink,
                OutputChannels output_channels) noexcept;
  ~Layer3Decoder() = default;
  Layer3Decoder(const Layer3Decoder&) = delete;
  Layer3Decoder& operator=(const Layer3Decoder&) = delete;

  // Decodes the frame whose body the bitstream holds (positioned at the
  // first bit of the side information) and writes its PCM to the sink.
  void decode_frame();

  // Frames so far that carried an illegal switched granule (block_type 0)
  // and were output as silence.
  uint32_t silenced_frames() const { return silenced_frames_; }

 private:
  void append_main_data();
  // Returns false when the frame's main data starts before the first byte
  // the reservoir received.
  bool seek_main_data();
  void read_scale_factors(uint32_t ch, uint32_t gr);
  // Returns the number of lines decoded; the rest of quantized is 0.
  int32_t read_huffman_data(uint32_t ch, uint32_t gr);
  void decode_granule(uint32_t gr, const ScaleFactorBands& bands);
  // Feeds the 18 slots in reordered to the channel's synthesis filter.
  void synthesize_channel(uint32_t ch);
  void skip_to_main_data(uint32_t side_info_start);
  void write_silence();

  alignas(16) int32_t quantized[576] = {};
  alignas(16) float requantized[2][576] = {};
  alignas(16) float stereo_processed[2][576] = {};
  alignas(16) float alias_reduced[32][18] = {};
  alignas(16) float reordered[32][18] = {};
  alignas(16) float overlap[2][32][18] = {};
  const char* huffman_table_path;
  Ibitstream* bitstream;
  FrameHeader* header;
  PolyphaseFilter* filters[2];
  PcmSink* sink;
  OutputChannels output_channels;
  BitReservoir reservoir;
  Layer3SideInfo side_info = {};
  ScaleFactors scalefactors[2] = {};
  int32_t granules = 2;
  int32_t main_data_bytes = 0;
  int32_t scalefactor_start_bit = 0;
  uint32_t channels;
  uint32_t first_channel;
  uint32_t last_channel;
  uint32_t silenced_frames_ = 0;
};

}  // namespace tembra
