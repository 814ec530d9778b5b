// Layer III decoding: one decoder per run of Layer III frames in a stream.
//
// decode_frame() takes a frame whose header has been parsed, reads its side
// information, appends its main data to the bit reservoir and runs, per
// granule and channel, scale factors, Huffman decoding and requantisation,
// then stereo processing, reordering, alias reduction and the hybrid filter
// bank, and stores the subband samples of both granules for synthesis. All
// working arrays live in the object: decoding a frame allocates nothing.
#pragma once

#include <cstdint>

#include "layer3/bit_reservoir.h"
#include "layer3/layer3_types.h"
#include "layer3/scale_factors_lsf.h"
#include "frame/frame_header.h"
#include "frame/frame_bit_reader.h"
#include "frame/output_channels.h"
#include "synthesis/subband_samples.h"
#include "tembra/tembra.h"

namespace tembra {

class Layer3Decoder {
 public:
  // Slots of subband samples the last frame gave: 36, or 18 at the lower
  // sampling frequencies (one granule per frame).
  uint32_t slots_per_frame() const { return 18 * static_cast<uint32_t>(granules); }

  // channels: of the stream (1 or 2). With mix_to_mono the mix is made in
  // stereo processing and stored as channel 0. The constructor allocates
  // nothing and cannot fail.
  Layer3Decoder(uint32_t channels, OutputChannels output_channels) noexcept;
  ~Layer3Decoder() = default;
  // A switch between one and two channels inside a run of frames: the
  // reservoir and the overlap carry on.
  void set_channels(uint32_t stream_channels, OutputChannels output_channels) noexcept;
  Layer3Decoder(const Layer3Decoder&) = delete;
  Layer3Decoder& operator=(const Layer3Decoder&) = delete;

  // Decodes the frame whose body the bitstream holds (positioned at the
  // first bit of the side information) into 36 slots of subband samples of
  // the channels output (channel 1 alone for right_only). Status:
  // OK (samples stored), RESERVOIR_SHORT (main data from before the
  // stream's first frame is needed: nothing stored), BAD_SIDE_INFO (an
  // illegal switched granule: the frame is silence, nothing stored) or
  // OUT_OF_BITS.
  tembra_status decode_frame(FrameBitReader& bitstream, const FrameHeader& header,
                             SubbandSamples& samples);

  // The same without decoding the granules: side information read, main
  // data put into the reservoir and read past as decoding reads it, the
  // same status. Only the filter bank's overlap is left behind (stale).
  tembra_status parse_frame(FrameBitReader& bitstream, const FrameHeader& header);

  // Whether a frame of this run of Layer III frames has found its main
  // data. A later frame that cannot find its own (RESERVOIR_SHORT) was
  // damaged rather than cut off by the start of the stream.
  bool main_data_found() const { return found_main_data; }

 private:
  // Side information and main data of a frame, for decode_frame and
  // parse_frame: OK when the granules can be decoded.
  tembra_status take_frame(FrameBitReader& bitstream, const FrameHeader& frame_header);
  // False when the frame's main data does not lie within the frame.
  bool append_main_data(const FrameBitReader& bitstream, uint32_t main_data_start);
  // Returns false when the frame's main data starts before the first byte
  // the reservoir received.
  bool seek_main_data();
  void read_scale_factors(uint32_t ch, uint32_t gr);
  // Returns the number of lines decoded; the rest of quantized is 0.
  int32_t read_huffman_data(uint32_t ch, uint32_t gr, const ScaleFactorBands& bands);
  void decode_granule(uint32_t gr, const ScaleFactorBands& bands, SubbandSamples& samples);
  // Joint stereo with intensity stereo on in the current frame.
  bool intensity_stereo() const;

  alignas(16) int32_t quantized[576] = {};
  alignas(16) float requantized[2][576] = {};
  alignas(16) float stereo_processed[2][576] = {};
  alignas(16) float alias_reduced[32][18] = {};
  alignas(16) float reordered[32][18] = {};
  alignas(16) float overlap[2][18][32] = {};
  const FrameHeader* header = nullptr;  // the frame being decoded
  OutputChannels output_channels;
  BitReservoir reservoir;
  Layer3SideInfo side_info = {};
  ScaleFactors scalefactors[2] = {};
  // Lower sampling frequencies: the largest values of the right channel's
  // scale factors, which mark illegal intensity positions.
  LsfIntensityLimits lsf_limits = {};
  int32_t granules = 2;
  int32_t main_data_bytes = 0;
  int32_t scalefactor_start_bit = 0;
  uint32_t channels;
  uint32_t first_channel;
  uint32_t last_channel;
  bool main_data_damaged = false;   // in the frame being decoded
  bool found_main_data = false;     // by a frame of this run
};

}  // namespace tembra
