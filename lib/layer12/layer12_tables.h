// The constant tables of Layers I and II: scale factors, the Layer I
// requantisation, and the Layer II allocation tables and quantisation
// classes.
#pragma once

#include <array>
#include <cstdint>

#include "frame/frame_header.h"

namespace tembra {

// 2^(1 - i/3) for i = 0..62 (ISO/IEC 11172-3, Table 3-B.1); index 63,
// undefined in the standard, is 0.0 and silences the subband.
extern const std::array<float, 64> scale_factor_table;

// Requantisation of an n-bit Layer I code s (n = allocation + 1):
// s * factor + offset = (2s - 2^n + 2) / (2^n - 1).
extern const std::array<float, 16> layer1_factor;
extern const std::array<float, 16> layer1_offset;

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
bool layer2_low_rate(const FrameHeader& header);

}  // namespace tembra
