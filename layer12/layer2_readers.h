// Layer II band readers: single channel, stereo, and intensity stereo.
#pragma once

#include <cstdint>

#include "layer12/band_reader.h"

namespace tembra {

// A quantisation class of ISO/IEC 11172-3, Table 3-B.4, known by its number
// of steps. Grouped classes (3, 5, 9 steps) carry three samples in one
// codeword, degrouped and requantised by one lookup into group_table, which
// has an entry for every codeword of codeword_bits (invalid ones are silent).
struct QuantClass {
  uint32_t steps;
  uint32_t codeword_bits;
  const float (*group_table)[3];  // null for ungrouped classes
  float step;                     // 2^(1 - n) for n-bit ungrouped codes
  float c;
  float d;
};

// The allocation tables: ISO/IEC 11172-3 Tables 3-B.2a/b (high rate) and
// 3-B.2c/d (low rate), and the one table of the lower sampling frequencies
// (ISO/IEC 13818-3, Table B.1).
enum class Layer2Table : uint8_t { high_rate, low_rate, lower_sampling };

// Allocation bits of a subband, and the class of allocation code a (> 0).
uint32_t layer2_allocation_bits(uint32_t subband, Layer2Table table);
const QuantClass& layer2_quant_class(uint32_t subband, Layer2Table table, uint32_t allocation);
// The table a frame uses: MPEG-1 picks by bit rate per channel (the
// low-rate tables apply at 32 and 48 kbit/s per channel).
Layer2Table layer2_table(const FrameHeader& header);

// The MPEG-1 tables by the low-rate decision.
uint32_t layer2_allocation_bits(uint32_t subband, bool low_rate);
const QuantClass& layer2_quant_class(uint32_t subband, bool low_rate, uint32_t allocation);
bool layer2_low_rate(const FrameHeader& header);

class Layer2SingleReader : public BandReader {
 public:
  using BandReader::BandReader;
  bool parse_allocation(Ibitstream& bitstream, const FrameHeader& header, FrameCrc* crc) override;
  void parse_scale_selection(Ibitstream& bitstream, FrameCrc* crc) override;
  void parse_scale_factors(Ibitstream& bitstream, const FrameHeader& header) override;
  bool parse_sample_group(Ibitstream& bitstream) override;
  bool feed_next_sample(float* left, float* right) override;

 protected:
  struct Channel {
    uint32_t allocation = 0;
    uint32_t scfsi = 0;
    float scale_factors[3] = {};
    const QuantClass* quant = nullptr;
    float samples[3] = {};   // requantised, before the scale factor

    void read_scale_factors(Ibitstream& bitstream);
    void read_group(Ibitstream& bitstream);
    // The current sample of the group, requantised and scaled.
    float value(uint32_t index, uint32_t third) const;
  };

  // Which third of the frame the current group is in.
  uint32_t part() const { return granule <= 4 ? 0 : granule <= 8 ? 1 : 2; }
  bool next_group();
  bool next_position() { return ++position == 3; }

  Channel left;
  uint32_t granule = 0;
  uint32_t position = 0;
  uint32_t allocation_bits = 0;
  Layer2Table table = Layer2Table::high_rate;
};

class Layer2IntensityReader : public Layer2SingleReader {
 public:
  using Layer2SingleReader::Layer2SingleReader;
  void parse_scale_selection(Ibitstream& bitstream, FrameCrc* crc) override;
  void parse_scale_factors(Ibitstream& bitstream, const FrameHeader& header) override;
  bool feed_next_sample(float* left, float* right) override;

 private:
  uint32_t scfsi_right = 0;
  float scale_factors_right[3] = {};
};

class Layer2StereoReader : public Layer2SingleReader {
 public:
  using Layer2SingleReader::Layer2SingleReader;
  bool parse_allocation(Ibitstream& bitstream, const FrameHeader& header, FrameCrc* crc) override;
  void parse_scale_selection(Ibitstream& bitstream, FrameCrc* crc) override;
  void parse_scale_factors(Ibitstream& bitstream, const FrameHeader& header) override;
  bool parse_sample_group(Ibitstream& bitstream) override;
  bool feed_next_sample(float* left, float* right) override;

 private:
  Channel right;
};

}  // namespace tembra
