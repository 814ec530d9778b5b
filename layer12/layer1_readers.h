// Layer I band readers: single channel, stereo, and intensity stereo (joint
// stereo subbands from the bound on).
#pragma once

#include <array>

#include "layer12/band_reader.h"

namespace tembra {

// Requantisation of an n-bit Layer I code s (n = allocation + 1):
// s * factor + offset = (2s - 2^n + 2) / (2^n - 1).
extern const std::array<float, 16> layer1_factor;
extern const std::array<float, 16> layer1_offset;

class Layer1SingleReader : public BandReader {
 public:
  using BandReader::BandReader;
  bool parse_allocation(Ibitstream& bitstream, const FrameHeader& header, FrameCrc* crc) override;
  void parse_scale_factors(Ibitstream& bitstream, const FrameHeader& header) override;
  bool parse_sample_group(Ibitstream& bitstream) override;
  bool feed_next_sample(float* left, float* right) override;

 protected:
  // Requantised value of the last code read, before the scale factor.
  float fraction() const { return sample * factor + offset; }

  uint32_t sample_count = 0;
  uint32_t allocation = 0;
  float scale_factor = 0.0f;
  uint32_t sample_bits = 0;
  float sample = 0.0f;
  float factor = 0.0f;
  float offset = 0.0f;
};

class Layer1IntensityReader : public Layer1SingleReader {
 public:
  using Layer1SingleReader::Layer1SingleReader;
  void parse_scale_factors(Ibitstream& bitstream, const FrameHeader& header) override;
  bool feed_next_sample(float* left, float* right) override;

 private:
  float scale_factor_right = 0.0f;
};

class Layer1StereoReader : public Layer1SingleReader {
 public:
  using Layer1SingleReader::Layer1SingleReader;
  bool parse_allocation(Ibitstream& bitstream, const FrameHeader& header, FrameCrc* crc) override;
  void parse_scale_factors(Ibitstream& bitstream, const FrameHeader& header) override;
  bool parse_sample_group(Ibitstream& bitstream) override;
  bool feed_next_sample(float* left, float* right) override;

 private:
  uint32_t allocation_right = 0;
  float scale_factor_right = 0.0f;
  uint32_t sample_bits_right = 0;
  float sample_right = 0.0f;
  float factor_right = 0.0f;
  float offset_right = 0.0f;
};

}  // namespace tembra
