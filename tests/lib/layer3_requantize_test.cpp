// Requantisation: powers, gains, scale factors and the band and window of
// every line.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "layer3/requantize.h"
#include "tables/math_tables.h"
#include "support/layer3_fixtures.h"
#include "support/param_names.h"

namespace tembra {
namespace {

// Extra scale-factor steps per long band under preflag; bands 0-10 and 21 get none. The formula
// check below reads this copy.
constexpr int pretab_values[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Everything but the gain is zero: no window switching, so long blocks throughout, and no
// pre-emphasis, subblock gain or doubled scale step.
GranuleInfo long_granule(uint32_t global_gain) {
  GranuleInfo g{};
  g.global_gain = global_gain;
  return g;
}

GranuleInfo short_granule(uint32_t global_gain, uint32_t mixed) {
  GranuleInfo g = long_granule(global_gain);
  g.window_switching_flag = 1;
  g.block_type = 2;
  g.mixed_block_flag = mixed;
  return g;
}

struct Spectrum {
  int32_t quantized[576] = {};
  float out[576] = {};
};

TEST(RequantizeTest, ZeroStaysZeroWhateverTheScaleFactors) {
  Spectrum s;
  ScaleFactors sf{};
  for (int32_t& v : sf.scalefac_l) v = 15;
  // Even the gain factor 2^((255 - 210) / 4) = 2^11.25 must not disturb a zero; the comparison
  // below accepts -0.0 as well.
  GranuleInfo g = long_granule(255);
  g.preflag = 1;
  requantize(s.quantized, g, sf, scalefactor_bands[0], s.out);
  for (float v : s.out) EXPECT_EQ(v, 0.0f);
}

TEST(RequantizeTest, UnitGainGivesThePowerFourThirds) {
  Spectrum s;
  s.quantized[0] = 1;
  s.quantized[1] = 8;
  s.quantized[2] = -8;
  s.quantized[575] = -1;
  const ScaleFactors sf{};
  // Gain 210 makes the exponent (210 - 210) / 4 = 0, so what remains is |q|^(4/3) with the sign of
  // q: 8 gives 16 and -8 gives -16.
  requantize(s.quantized, long_granule(210), sf, scalefactor_bands[0], s.out);
  EXPECT_EQ(s.out[0], 1.0f);
  EXPECT_EQ(s.out[1], 16.0f);
  EXPECT_EQ(s.out[2], -16.0f);
  EXPECT_EQ(s.out[3], 0.0f);
  EXPECT_EQ(s.out[575], -1.0f);
}

TEST(RequantizeTest, GlobalGainStepsByAQuarterPowerOfTwo) {
  Spectrum s;
  s.quantized[0] = 1;
  const ScaleFactors sf{};
  requantize(s.quantized, long_granule(214), sf, scalefactor_bands[0], s.out);
  EXPECT_FLOAT_EQ(s.out[0], 2.0f);
  requantize(s.quantized, long_granule(0), sf, scalefactor_bands[0], s.out);
  EXPECT_FLOAT_EQ(s.out[0], static_cast<float>(std::pow(2.0, -52.5)));
}

// With q = 1 and gain 210 the factor is 2^(-0.5 * (1 + scalefac_scale) * (scalefac + pretab)),
// where pretab counts only under preflag. The last example is band 19 with pretab 3: 2^-(15 + 3) =
// 2^-18.
struct LongScaleCase {
  uint32_t scalefac_scale, preflag;
  int band;
  int32_t scalefac;
  double factor;
};

void PrintTo(const LongScaleCase& c, std::ostream* os) {
  *os << "scalefac_scale " << c.scalefac_scale << ", preflag " << c.preflag << ", band " << c.band
      << ", scalefac " << c.scalefac;
}

class LongScaleTest : public ::testing::TestWithParam<LongScaleCase> {};

TEST_P(LongScaleTest, ScalesTheBand) {
  const LongScaleCase& c = GetParam();
  Spectrum s;
  for (int32_t& q : s.quantized) q = 1;
  ScaleFactors sf{};
  sf.scalefac_l[c.band] = c.scalefac;
  GranuleInfo g = long_granule(210);
  g.scalefac_scale = c.scalefac_scale;
  g.preflag = c.preflag;
  requantize(s.quantized, g, sf, scalefactor_bands[0], s.out);
  const int begin = scalefactor_bands[0].long_bounds[c.band];
  const int end = scalefactor_bands[0].long_bounds[c.band + 1];
  for (int j = begin; j < end; ++j) EXPECT_FLOAT_EQ(s.out[j], static_cast<float>(c.factor)) << j;
  // The band next to it is untouched unless pre-emphasis reaches it.
  if (c.preflag == 0 && c.band > 0) {
    // Line begin - 1 belongs to the band below, whose scale factor is 0 and its factor therefore
    // 1. Band 0 has no such line, and the index would be -1.
    EXPECT_EQ(s.out[begin - 1], 1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, LongScaleTest,
                         ::testing::Values(LongScaleCase{0, 0, 3, 1, 0.70710678},   // sqrt(2) steps
                                           LongScaleCase{1, 0, 3, 1, 0.5},          // scalefac_scale doubles
                                           LongScaleCase{0, 1, 17, 0, 0.35355339},  // pretab 3 alone
                                           LongScaleCase{1, 1, 17, 2, 1.0 / 32},    // (2 + 3) doubled: 2^-5
                                           LongScaleCase{0, 1, 10, 4, 0.25},        // no pre-emphasis here
                                           LongScaleCase{0, 0, 21, 15, std::pow(2.0, -7.5)},
                                           LongScaleCase{1, 1, 19, 15, std::pow(2.0, -18.0)}),
                         test::PrintedName());

// Short blocks at 44.1 kHz: band 0 holds lines 0-11, four per window.
TEST(RequantizeTest, ShortBlockLinesFollowTheirWindow) {
  Spectrum s;
  for (int32_t& q : s.quantized) q = 1;
  ScaleFactors sf{};
  // Indexed by window, then band. Before reordering, a band holds its windows one after another,
  // so each run of four lines has its own factor 2^(-scalefac / 2): 2 gives 0.5, 4 gives 0.25, 6
  // gives 0.125.
  sf.scalefac_s[0][0] = 0;
  sf.scalefac_s[1][0] = 2;
  sf.scalefac_s[2][0] = 4;
  sf.scalefac_s[0][1] = 6;
  sf.scalefac_s[1][1] = 1;
  requantize(s.quantized, short_granule(210, 0), sf, scalefactor_bands[0], s.out);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(s.out[j], 1.0f) << j;
  for (int j = 4; j < 8; ++j) EXPECT_EQ(s.out[j], 0.5f) << j;
  for (int j = 8; j < 12; ++j) EXPECT_EQ(s.out[j], 0.25f) << j;
  for (int j = 12; j < 16; ++j) EXPECT_EQ(s.out[j], 0.125f) << j;
  for (int j = 16; j < 20; ++j) EXPECT_FLOAT_EQ(s.out[j], 0.70710678f) << j;
  for (int j = 20; j < 24; ++j) EXPECT_EQ(s.out[j], 1.0f) << j;
}

TEST(RequantizeTest, SubblockGainAttenuatesItsWindowOnly) {
  Spectrum s;
  for (int32_t& q : s.quantized) q = -1;
  const ScaleFactors sf{};
  GranuleInfo g = short_granule(210, 0);
  // One step of subblock gain is worth 2^-2, so window 2 goes to -0.25, while windows 0 and 1, the
  // first 2 * width lines of each band, keep -1.
  g.subblock_gain[2] = 1;
  requantize(s.quantized, g, sf, scalefactor_bands[1], s.out);
  const ScaleFactorBands& bands = scalefactor_bands[1];
  for (int band = 0; band < 13; ++band) {
    const int width = bands.short_bounds[band + 1] - bands.short_bounds[band];
    for (int i = 0; i < 3 * width; ++i)
      EXPECT_EQ(s.out[3 * bands.short_bounds[band] + i], i < 2 * width ? -1.0f : -0.25f) << band << " " << i;
  }
}

// Mixed blocks: lines 0-35 are long bands 0-7 (with pre-emphasis), line 36
// starts short band 3, window 0.
TEST(RequantizeTest, MixedBlocksSwitchToShortBandThreeAtLine36) {
  Spectrum s;
  for (int32_t& q : s.quantized) q = 1;
  ScaleFactors sf{};
  sf.scalefac_l[7] = 2;   // lines 30-35
  sf.scalefac_l[8] = 10;  // not used in mixed blocks
  sf.scalefac_s[0][3] = 4;
  sf.scalefac_s[1][3] = 6;
  sf.scalefac_s[0][2] = 9;  // not used in mixed blocks
  GranuleInfo g = short_granule(210, 1);
  g.preflag = 1;           // pretab is 0 for bands 0-7
  g.subblock_gain[0] = 1;  // long lines ignore it
  requantize(s.quantized, g, sf, scalefactor_bands[2], s.out);
  for (int j = 0; j < 30; ++j) EXPECT_EQ(s.out[j], 1.0f) << j;
  for (int j = 30; j < 36; ++j) EXPECT_EQ(s.out[j], 0.5f) << j;
  for (int j = 36; j < 40; ++j) EXPECT_EQ(s.out[j], 0.0625f) << j;  // 2^-(2 * 1 + 4 / 2)
  // Window 1 has no subblock gain, only scale factor 6: 2^(-6 / 2) = 0.125.
  for (int j = 40; j < 44; ++j) EXPECT_EQ(s.out[j], 0.125f) << j;
  for (int j = 44; j < 48; ++j) EXPECT_EQ(s.out[j], 1.0f) << j;
}

// Every line of random spectra against the formula, with the band found
// by searching the boundaries.
struct LayoutCase {
  const char* name;
  uint32_t window_switching, block_type, mixed;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class RequantizeFormulaTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RequantizeFormulaTest, MatchesTheFormula) {
  const LayoutCase& c = GetParam();
  std::mt19937 rng(42);
  std::uniform_int_distribution<int32_t> quantized(-400, 400), scalefac(0, 15), gain(150, 255), small(0, 7);
  for (int frequency = 0; frequency < 3; ++frequency) {
    const ScaleFactorBands& bands = scalefactor_bands[frequency];
    for (int round = 0; round < 4; ++round) {
      Spectrum s;
      for (int32_t& q : s.quantized) q = quantized(rng);
      ScaleFactors sf{};
      for (int32_t& v : sf.scalefac_l) v = scalefac(rng);
      for (auto& window : sf.scalefac_s)
        for (int32_t& v : window) v = scalefac(rng);
      GranuleInfo g = test::block_layout(c.window_switching, c.block_type, c.mixed);
      g.global_gain = static_cast<uint32_t>(gain(rng));
      for (uint32_t& v : g.subblock_gain) v = static_cast<uint32_t>(small(rng));
      // The four rounds run through each pairing of preflag and scalefac_scale: round 1 is (1, 0),
      // round 2 is (0, 1), round 3 is (1, 1).
      g.preflag = static_cast<uint32_t>(round & 1);
      g.scalefac_scale = static_cast<uint32_t>(round >> 1);
      requantize(s.quantized, g, sf, bands, s.out);

      const bool short_layout = c.window_switching && c.block_type == 2;
      for (int j = 0; j < 576; ++j) {
        // The power is taken of the magnitude and the sign put back afterwards, since pow of a
        // negative base with a fractional exponent is NaN.
        const double magnitude = std::pow(std::abs(s.quantized[j]), 4.0 / 3.0) * (s.quantized[j] < 0 ? -1 : 1);
        // The gain is unsigned and goes down to 150 here: without the cast, subtracting 210 would
        // wrap round instead of giving -60.
        double exponent = (static_cast<double>(g.global_gain) - 210) / 4;
        const double step = -0.5 * (1 + g.scalefac_scale);
        if (short_layout && (!c.mixed || j >= 36)) {
          int band = 0;
          while (3 * bands.short_bounds[band + 1] <= j) ++band;
          const int width = bands.short_bounds[band + 1] - bands.short_bounds[band];
          const int window = (j - 3 * bands.short_bounds[band]) / width;
          exponent += -2.0 * g.subblock_gain[window] + step * sf.scalefac_s[window][band];
        } else {
          int band = 0;
          while (bands.long_bounds[band + 1] <= j) ++band;
          // Subblock gain plays no part for long lines, although each round fills it with random
          // values; pre-emphasis, in turn, is absent from the short branch.
          exponent += step * (sf.scalefac_l[band] + (g.preflag ? pretab_values[band] : 0));
        }
        const double expected = magnitude * std::pow(2.0, exponent);
        // A relative bound of a few float roundings. For q = 0 it shrinks to 0, so such a line has
        // to be exactly zero.
        ASSERT_NEAR(s.out[j], expected, std::abs(expected) * 3e-7) << "line " << j << " frequency " << frequency;
      }
    }
  }
}

// With a count of decoded lines, the lines before it are exactly those of a
// full pass and the lines from it on are 0.0, whatever garbage the input
// holds there.
TEST_P(RequantizeFormulaTest, DecodedLinesBoundTheWork) {
  const LayoutCase& c = GetParam();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> quantized(-8206, 8206), scalefac(0, 15);
  for (const int32_t decoded : {0, 1, 36, 37, 200, 575, 576}) {
    Spectrum full, bounded;
    // Zeros from the decoded count on, so that the full pass gives the reference for the tail too.
    for (int32_t j = 0; j < 576; ++j) full.quantized[j] = j < decoded ? quantized(rng) : 0;
    for (int32_t j = 0; j < 576; ++j) bounded.quantized[j] = j < decoded ? full.quantized[j] : 12345;
    // A value that requantize has to replace: the tail must be written as zeros, not just skipped.
    for (float& v : bounded.out) v = -1.0f;
    ScaleFactors sf{};
    for (int32_t& v : sf.scalefac_l) v = scalefac(rng);
    for (auto& window : sf.scalefac_s)
      for (int32_t& v : window) v = scalefac(rng);
    GranuleInfo g = test::block_layout(c.window_switching, c.block_type, c.mixed);
    g.global_gain = 200;
    requantize(full.quantized, g, sf, scalefactor_bands[0], full.out);
    requantize(bounded.quantized, g, sf, scalefactor_bands[0], bounded.out, decoded);
    for (int j = 0; j < 576; ++j) {
      // Comparing bits rather than values also tells 0.0 from -0.0 and allows no rounding
      // difference between the two passes.
      ASSERT_EQ(std::bit_cast<uint32_t>(bounded.out[j]), std::bit_cast<uint32_t>(full.out[j]))
          << "line " << j << " of " << decoded;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RequantizeFormulaTest,
                         ::testing::Values(LayoutCase{"Normal", 0, 0, 0}, LayoutCase{"Start", 1, 1, 0},
                                           LayoutCase{"Short", 1, 2, 0}, LayoutCase{"Stop", 1, 3, 0},
                                           LayoutCase{"Mixed", 1, 2, 1}),
                         [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
                           // GoogleTest makes this part of the test name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace tembra
