#include "layer12/layer12_tables.h"

#include "tables/math_tables.h"

namespace tembra {

const std::array<float, 64> scale_factor_table = std::to_array(math_tables::layer12_scale_factors);

// Entries 1..14; allocation 15 is illegal and its codes requantise to
// silence (entry 15 stays 0.0), entry 0 is never read.
const std::array<float, 16> layer1_factor = [] {
  std::array<float, 16> table{};
  for (int a = 1; a <= 14; ++a) table[a] = static_cast<float>(2.0 / ((1 << (a + 1)) - 1));
  return table;
}();

const std::array<float, 16> layer1_offset = [] {
  std::array<float, 16> table{};
  for (int a = 1; a <= 14; ++a) {
    const double levels = (1 << (a + 1)) - 1;
    table[a] = static_cast<float>(-(levels - 1.0) / levels);
  }
  return table;
}();

namespace {

// Degrouping tables with an entry for every codeword of the class's width:
// entry c holds value(c mod L), value(c / L mod L), value(c / L^2) with
// value(v) = (2v - (L - 1)) / L; codewords from L^3 on are invalid and silent.
template <uint32_t L, uint32_t Bits>
std::array<float[3], 1u << Bits> make_group_table() {
  std::array<float[3], 1u << Bits> table{};
  for (uint32_t c = 0; c < L * L * L; ++c) {
    const uint32_t v[3] = {c % L, c / L % L, c / (L * L)};
    for (int i = 0; i < 3; ++i)
      table[c][i] = static_cast<float>((2.0 * v[i] - (L - 1.0)) / L);
  }
  return table;
}

const auto group3_table = make_group_table<3, 5>();
const auto group5_table = make_group_table<5, 7>();
const auto group9_table = make_group_table<9, 10>();

// C and D of every class, as the decimals of Table 3-B.4.
const QuantClass quant_classes[17] = {
    {3, 5, group3_table.data(), 0.0f, 1.33333333333f, 0.5f},
    {5, 7, group5_table.data(), 0.0f, 1.60000000000f, 0.5f},
    {7, 3, nullptr, 0.25f, 1.14285714286f, 0.25f},
    {9, 10, group9_table.data(), 0.0f, 1.77777777777f, 0.5f},
    {15, 4, nullptr, 0.125f, 1.06666666666f, 0.125f},
    {31, 5, nullptr, 0.0625f, 1.03225806452f, 0.0625f},
    {63, 6, nullptr, 0.03125f, 1.01587301587f, 0.03125f},
    {127, 7, nullptr, 0.015625f, 1.00787401575f, 0.015625f},
    {255, 8, nullptr, 0.0078125f, 1.00392156863f, 0.0078125f},
    {511, 9, nullptr, 0.00390625f, 1.00195694716f, 0.00390625f},
    {1023, 10, nullptr, 0.001953125f, 1.00097751711f, 0.001953125f},
    {2047, 11, nullptr, 0.0009765625f, 1.00048851979f, 0.0009765625f},
    {4095, 12, nullptr, 0.00048828125f, 1.00024420024f, 0.00048828125f},
    {8191, 13, nullptr, 0.00024414063f, 1.00012208522f, 0.00024414063f},
    {16383, 14, nullptr, 0.00012207031f, 1.00006103888f, 0.00012207031f},
    {32767, 15, nullptr, 0.000061035156f, 1.00003051851f, 6.1035164e-05f},
    {65535, 16, nullptr, 0.000030517578f, 1.00001525902f, 3.0517582e-05f},
};

enum ClassIndex : uint8_t { q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095,
                            q8191, q16383, q32767, q65535 };

// Classes of allocation codes 1, 2, ... by table (ISO/IEC 11172-3, 3-B.2).
constexpr uint8_t classes_low_rate[15] = {q3, q5, q9, q15, q31, q63, q127, q255, q511, q1023,
                                          q2047, q4095, q8191, q16383, q32767};
constexpr uint8_t classes_0_2[15] = {q3, q7, q15, q31, q63, q127, q255, q511, q1023, q2047,
                                     q4095, q8191, q16383, q32767, q65535};
constexpr uint8_t classes_3_10[15] = {q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023,
                                      q2047, q4095, q8191, q65535};
constexpr uint8_t classes_11_22[7] = {q3, q5, q7, q9, q15, q31, q65535};
constexpr uint8_t classes_23_up[3] = {q3, q5, q65535};

// The lower sampling frequencies (ISO/IEC 13818-3, Table B.1): 4 allocation
// bits in subbands 0-3, 3 in 4-10, 2 in 11-29.
constexpr uint8_t classes_lsf_0_3[15] = {q3, q5, q7, q9, q15, q31, q63, q127, q255, q511,
                                         q1023, q2047, q4095, q8191, q16383};
constexpr uint8_t classes_lsf_4_10[7] = {q3, q5, q9, q15, q31, q63, q127};
constexpr uint8_t classes_lsf_11_up[3] = {q3, q5, q9};

}  // namespace

bool layer2_low_rate(const FrameHeader& header) {
  // The header chose the subband limit by bit rate per channel: the
  // low-rate tables are the ones of 8 and 12 subbands.
  return !header.lsf() && (header.sblimit == 8 || header.sblimit == 12);
}

Layer2Table layer2_table(const FrameHeader& header) {
  if (header.lsf()) return Layer2Table::lower_sampling;
  return layer2_low_rate(header) ? Layer2Table::low_rate : Layer2Table::high_rate;
}

uint32_t layer2_allocation_bits(uint32_t subband, Layer2Table table) {
  switch (table) {
    case Layer2Table::low_rate: return subband < 2 ? 4 : 3;
    case Layer2Table::lower_sampling: return subband <= 3 ? 4 : subband <= 10 ? 3 : 2;
    default: return subband <= 10 ? 4 : subband <= 22 ? 3 : 2;
  }
}

const QuantClass& layer2_quant_class(uint32_t subband, Layer2Table table, uint32_t allocation) {
  // The allocation code always fits the width of its subband, so every code
  // 1 .. 2^bits - 1 has a class.
  const uint32_t i = allocation - 1;
  if (table == Layer2Table::low_rate) return quant_classes[classes_low_rate[i]];
  if (table == Layer2Table::lower_sampling) {
    if (subband <= 3) return quant_classes[classes_lsf_0_3[i]];
    if (subband <= 10) return quant_classes[classes_lsf_4_10[i]];
    return quant_classes[classes_lsf_11_up[i]];
  }
  if (subband <= 2) return quant_classes[classes_0_2[i]];
  if (subband <= 10) return quant_classes[classes_3_10[i]];
  if (subband <= 22) return quant_classes[classes_11_22[i]];
  return quant_classes[classes_23_up[i]];
}

uint32_t layer2_allocation_bits(uint32_t subband, bool low_rate) {
  return layer2_allocation_bits(subband, low_rate ? Layer2Table::low_rate : Layer2Table::high_rate);
}

}  // namespace tembra
