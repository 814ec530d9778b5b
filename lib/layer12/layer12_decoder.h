// Layer I and II frames, read section by section in bitstream order:
// allocations, (Layer II) scale factor selection, scale factors, then the
// sample groups, requantised straight into the frame's subband samples.
//
// A frame interleaves its subbands in every section; the sections are read
// by loops over the subbands, and the samples by one loop over the coded
// bands that a table built per frame lists in bitstream order. The whole
// frame is read into subband samples before anything is synthesised, so
// that a frame that runs out of bits or fails its checksum leaves the
// synthesis filters untouched.
#pragma once

#include <cstdint>

#include "layer12/layer12_tables.h"
#include "frame/frame_crc.h"
#include "frame/frame_header.h"
#include "frame/frame_bit_reader.h"
#include "synthesis/subband_samples.h"
#include "tembra/tembra.h"

namespace tembra {

class Layer12Decoder {
 public:
  struct Result {
    tembra_status status = TEMBRA_OK;
    uint32_t slots = 0;                // time slots in samples: 12 (Layer I) or 36 (Layer II)
    uint32_t illegal_allocations = 0;  // subbands whose allocation was illegal
  };

  // Reads the frame the bitstream holds (positioned after the checksum
  // word) into samples, zeros where a channel carries nothing. crc is the
  // frame's checksum, already fed with the header, or null for an
  // unprotected frame. Status OK, CRC_MISMATCH or OUT_OF_BITS; samples are
  // valid for OK only.
  Result decode_frame(FrameBitReader& bitstream, const FrameHeader& header, FrameCrc* crc,
                      SubbandSamples& samples);

 private:
  // The samples of one subband in one channel, or of one intensity
  // subband, whose codes serve both channels with their own scale factors.
  struct CodedBand {
    uint32_t subband;
    uint32_t channel;   // 0 or 1; 0 for an intensity band
    bool intensity;
    uint32_t codeword_bits;
    const float (*group_table)[3];  // Layer II grouped classes
    // Layer I: code * a + b; Layer II ungrouped: ((code * a - 1) + b) * c.
    float a, b, c;
    float scale[3];        // by third of the frame (Layer I: [0] only)
    float scale_right[3];  // intensity bands: the right channel's
  };

  // Allocation section; the count of subbands with an illegal allocation.
  uint32_t read_allocations(FrameBitReader& bitstream, FrameCrc* crc);
  void read_scale_selection(FrameBitReader& bitstream, FrameCrc* crc);
  void read_scale_factors(FrameBitReader& bitstream);
  void list_coded_bands();
  void clear_silent_bands(SubbandSamples& samples, uint32_t slots) const;
  void read_layer1_samples(FrameBitReader& bitstream, SubbandSamples& samples) const;
  void read_layer2_samples(FrameBitReader& bitstream, SubbandSamples& samples) const;

  // The frame's layout.
  uint32_t layer = 1;
  uint32_t sblimit = 32;
  uint32_t bound = 32;     // subbands from here on are intensity coded
  uint32_t channels = 2;   // in the stream
  Layer2Table table = Layer2Table::high_rate;

  // Per channel and subband (intensity subbands: the one allocation in both).
  uint32_t allocation[2][32] = {};
  uint32_t scfsi[2][32] = {};
  float scale[2][32][3] = {};

  uint32_t coded_count = 0;
  CodedBand coded[64] = {};
};

}  // namespace tembra
