// Stereo processing: mid/side, intensity band selection for every block
// layout, the intensity split and the mono mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "layer3/stereo.h"
#include "support/layer3_fixtures.h"
#include "support/param_names.h"

namespace tembra {
namespace {

using test::inverse_sqrt2;
using test::long_blocks;
using test::mixed_blocks;
using test::short_blocks;

// Checks process_stereo on the MPEG-1 band tables, mostly at 44.1 kHz. StereoCase supplies a left
// channel of non-zero lines, a silent right channel, position 3 for the scale factors and outputs
// filled with a sentinel. A test changes a few right lines or positions, calls run() and compares
// the outputs line by line. The last non-zero right line decides where intensity coding begins;
// below it the lines are copied or go through mid/side, depending on the extension bits. The
// sentinel reveals which outputs were left unwritten.
constexpr float sentinel = 12345.0f;

// Every intensity position 3 unless a test sets it otherwise; outputs not
// written keep the sentinel.
struct StereoCase : test::StereoLines {
  StereoCase() : StereoLines(sentinel, 3) {}

  // Mode 1 is joint stereo; extension bit 0 enables intensity and bit 1 mid/side. The usual case
  // needs neither the channel count nor the frequency.
  void run(const GranuleInfo& g, uint32_t mode, uint32_t extension, OutputChannels output = both_channels,
           uint32_t channels = 2, int frequency = 0) {
    process_stereo(in, g, right, scalefactor_bands[frequency], mode, extension, channels, output, out);
  }

  // Position 3 splits the left line evenly between the outputs.
  bool split_evenly(int j) const { return out[0][j] == in[0][j] / 2 && out[1][j] == in[0][j] / 2; }
};

// Which lines of a short band's window.
std::vector<int> short_window_lines(int band, int window, int frequency = 0) {
  return test::short_window_lines(scalefactor_bands[frequency], band, window);
}

TEST(StereoTest, MonoStreamIsCopiedBitForBit) {
  StereoCase c;
  c.in[0][7] = -0.0f;
  c.in[0][8] = 1.0e-40f;
  c.run(long_blocks, 3, 3, mix_to_mono, 1);
  // Compares bytes, since == would accept 0.0 in place of -0.0. The value 1.0e-40 is subnormal and
  // would vanish if the copy did arithmetic with flushing to zero.
  EXPECT_EQ(std::memcmp(c.in[0], c.out[0], sizeof c.in[0]), 0);
  for (float v : c.out[1]) EXPECT_EQ(v, sentinel);
}

TEST(StereoTest, MidSideOnly) {
  StereoCase c;
  c.in[0][0] = 1.0f;
  c.in[1][0] = 1.0f;
  c.in[0][575] = 2.0f;
  c.in[1][575] = -1.0f;
  c.run(long_blocks, 1, 2);
  // (1 + 1) / sqrt(2) on the left and (1 - 1) / sqrt(2) on the right.
  EXPECT_EQ(c.out[0][0], 1.41421354f);
  EXPECT_EQ(c.out[1][0], 0.0f);
  EXPECT_EQ(c.out[0][575], 1.0f * inverse_sqrt2);
  // The side signal is left minus right: 2 - (-1) = 3.
  EXPECT_EQ(c.out[1][575], 3.0f * inverse_sqrt2);
}

struct ModeCase {
  uint32_t mode, extension;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// ModeCase.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "mode " << c.mode << ", mode_extension " << c.extension;
}

class PlainStereoTest : public ::testing::TestWithParam<ModeCase> {};

// Without the joint-stereo bits both channels come through unchanged.
TEST_P(PlainStereoTest, CopiesBothChannels) {
  StereoCase c;
  // The opposite sign keeps the channels distinct, so swapping, summing or dropping one would
  // show.
  for (int j = 0; j < 576; ++j) c.in[1][j] = -static_cast<float>(j);
  c.run(long_blocks, GetParam().mode, GetParam().extension);
  for (int j = 0; j < 576; ++j) ASSERT_TRUE(c.copied(j)) << j;
}

// Two cases set both extension bits outside joint stereo, where they must be ignored; the last is
// joint stereo with neither tool enabled.
INSTANTIATE_TEST_SUITE_P(Modes, PlainStereoTest,
                         ::testing::Values(ModeCase{0, 0}, ModeCase{0, 3}, ModeCase{2, 3}, ModeCase{1, 0}),
                         test::PrintedName());

// 44.1 kHz, right channel non-zero up to line 100 (band 13 is 90-109).
TEST(StereoTest, LongIntensityStartsAboveTheLastNonZeroBand) {
  StereoCase c;
  for (int j = 0; j <= 100; ++j) c.in[1][j] = 0.5f;
  c.run(long_blocks, 1, 1);
  for (int j = 0; j < 110; ++j) ASSERT_TRUE(c.copied(j)) << j;
  for (int j = 110; j < 576; ++j) ASSERT_TRUE(c.split_evenly(j)) << j;
}

TEST(StereoTest, LongIntensityWithSilentRightStartsAtBandOne) {
  StereoCase c;
  c.in[1][3] = -0.0f;  // the sign alone does not make a line non-zero
  c.run(long_blocks, 1, 1);
  for (int j = 0; j < 4; ++j) EXPECT_TRUE(c.copied(j)) << j;
  for (int j = 4; j < 576; ++j) ASSERT_TRUE(c.split_evenly(j)) << j;
}

// Band 21 has no position of its own and follows the first line of band 20.
TEST(StereoTest, LongBand21FollowsBand20) {
  StereoCase c;
  c.right.scalefac_l[20] = 0;  // everything to the right output
  c.right.scalefac_l[21] = 3;  // ignored
  c.run(long_blocks, 1, 1);
  for (int j = 342; j < 576; ++j) {
    ASSERT_EQ(c.out[0][j], 0.0f) << j;
    ASSERT_EQ(c.out[1][j], c.in[0][j]) << j;
  }
  // A non-zero right line in band 21 leaves every band uncoded.
  StereoCase d;
  // The search runs from the top down, and a non-zero line in the highest band ends it at once.
  d.in[1][500] = 1.0f;
  d.run(long_blocks, 1, 1);
  for (int j = 0; j < 576; ++j) ASSERT_TRUE(d.copied(j)) << j;
}

struct PositionCase {
  int32_t position;
  bool coded;
  // Shares are not limited to 0 to 1: at position 8 the left share is about 2.37 and the right
  // about -1.37.
  double left_share, right_share;  // of the left input
};

void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << "position " << c.position << (c.coded ? "" : " not coded");
}

class IntensityPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(IntensityPositionTest, SplitsTheLeftLine) {
  const PositionCase& p = GetParam();
  StereoCase c;
  for (int32_t& v : c.right.scalefac_l) v = p.position;
  c.run(long_blocks, 1, 1);
  for (int j = 4; j < 576; ++j) {
    const double l = c.in[0][j];
    if (!p.coded) {
      ASSERT_TRUE(c.copied(j)) << j;
      continue;
    }
    ASSERT_NEAR(c.out[0][j], l * p.left_share, l * 1e-6) << j;
    // For position 6 this tolerance is far larger than the expected share of 1.0e-11;
    // PositionSixLeavesAlmostNothingOnTheRight checks that value closely.
    ASSERT_NEAR(c.out[1][j], l * p.right_share, l * 1e-6 + 1e-30) << j;
    ASSERT_TRUE(std::isfinite(c.out[0][j]) && std::isfinite(c.out[1][j])) << j;
  }
}

// With r = tan(k * pi / 12) the left gets r / (1 + r) and the right 1 / (1 + r). For k = 1, r is
// about 0.268 and the shares are 0.211 and 0.789, which add up to one.
double share_left(int k) {
  return std::tan(k * std::numbers::pi / 12) / (1 + std::tan(k * std::numbers::pi / 12));
}
double share_right(int k) { return 1 / (1 + std::tan(k * std::numbers::pi / 12)); }

// Position 6 has an infinite tangent, so a large finite ratio stands in for it. From 8 on the
// tangent repeats with period 12, hence 12 acts like 0 and 15 like 3.
INSTANTIATE_TEST_SUITE_P(Positions, IntensityPositionTest,
                         ::testing::Values(PositionCase{0, true, 0.0, 1.0},  // all to the right output
                                           PositionCase{1, true, share_left(1), share_right(1)},
                                           PositionCase{3, true, 0.5, 0.5},  // centre
                                           PositionCase{5, true, share_left(5), share_right(5)},
                                           PositionCase{6, true, 1.0, 1.0e-11},  // all to the left output
                                           PositionCase{7, false, 0, 0},         // not intensity-coded
                                           PositionCase{8, true, share_left(8), share_right(8)},
                                           PositionCase{9, false, 0, 0},  // ratio -1 would divide by zero
                                           PositionCase{10, true, share_left(10), share_right(10)},
                                           PositionCase{12, true, 0.0, 1.0}, PositionCase{15, true, 0.5, 0.5},
                                           PositionCase{-1, false, 0, 0},  // cannot come from a 4-bit field
                                           PositionCase{16, false, 0, 0}, PositionCase{1 << 30, false, 0, 0}),
                         test::PrintedName());

TEST(StereoTest, PositionSixLeavesAlmostNothingOnTheRight) {
  StereoCase c;
  for (int32_t& v : c.right.scalefac_l) v = 6;
  c.run(long_blocks, 1, 1);
  // The left line is 100, so the right output is about 1.0e-9. EXPECT_FLOAT_EQ compares relative
  // to the value and does not accept zero here.
  EXPECT_FLOAT_EQ(c.out[1][99], 100.0f / 1.0e11f);
  EXPECT_FLOAT_EQ(c.out[0][99], 100.0f);
}

// Short blocks: the search runs per window from band 12 down.
TEST(StereoTest, ShortIntensityIsChosenPerWindow) {
  StereoCase c;
  // The very last line of the band in this window; a search that stops short of the window's end
  // would miss it.
  c.in[1][short_window_lines(4, 2).back()] = 1.0f;  // window 2 non-zero up to band 4
  c.run(short_blocks, 1, 1);
  for (int band = 0; band < 13; ++band)
    for (int window = 0; window < 3; ++window)
      for (int j : short_window_lines(band, window)) {
        // The silent windows are coded from band 0, unlike long blocks, where coding starts at
        // band 1.
        const bool coded = window != 2 || band > 4;
        // Also demands that uncoded lines do not look split, which works only while the left lines
        // are non-zero.
        ASSERT_EQ(c.split_evenly(j), coded) << band << " " << window << " " << j;
        if (!coded) {
          ASSERT_TRUE(c.copied(j));
        }
      }
}

TEST(StereoTest, ShortBand12FollowsBand11OfItsWindow) {
  StereoCase c;
  c.right.scalefac_s[0][11] = 0;
  c.right.scalefac_s[1][11] = 6;
  // Position 7 means not intensity-coded, and band 12 of this window must inherit that despite the
  // 3 stored below.
  c.right.scalefac_s[2][11] = 7;
  c.right.scalefac_s[0][12] = 3;  // band 12 has no position of its own
  c.right.scalefac_s[2][12] = 3;
  c.in[1][short_window_lines(12, 1).front()] = 1.0f;  // window 1 is non-zero in band 12
  c.run(short_blocks, 1, 1);
  for (int j : short_window_lines(12, 0)) {
    EXPECT_EQ(c.out[0][j], 0.0f);
    EXPECT_EQ(c.out[1][j], c.in[0][j]);
  }
  for (int j : short_window_lines(12, 1)) EXPECT_TRUE(c.copied(j)) << j;
  for (int j : short_window_lines(12, 2)) EXPECT_TRUE(c.copied(j)) << j;
  // The non-zero line in band 12 keeps the whole window uncoded, so position 6 in band 11 has no
  // effect.
  for (int j : short_window_lines(11, 1)) EXPECT_TRUE(c.copied(j)) << j;
}

TEST(StereoTest, MixedWithSilentRightCodesEveryBandButNoneTwice) {
  StereoCase c;
  // Long bands get position 0 and short bands keep 3, so the result shows which table a line used
  // and would change if a line were coded twice.
  for (int32_t& v : c.right.scalefac_l) v = 0;
  c.run(mixed_blocks, 1, 1);
  for (int j = 0; j < 36; ++j) {  // long bands 0-7
    ASSERT_EQ(c.out[0][j], 0.0f) << j;
    ASSERT_EQ(c.out[1][j], c.in[0][j]) << j;
  }
  for (int j = 36; j < 576; ++j) ASSERT_TRUE(c.split_evenly(j)) << j;  // short bands 3-12
}

TEST(StereoTest, MixedLongPartStartsAboveTheLastNonZeroLine) {
  StereoCase c;
  c.in[1][21] = 1.0f;  // long band 5 (lines 20-23)
  c.run(mixed_blocks, 1, 1);
  for (int j = 0; j < 24; ++j) ASSERT_TRUE(c.copied(j)) << j;
  for (int j = 24; j < 576; ++j) ASSERT_TRUE(c.split_evenly(j)) << j;
}

TEST(StereoTest, MixedShortNonZeroKeepsTheLongPartUncoded) {
  StereoCase c;
  c.in[1][short_window_lines(5, 1).front()] = 1.0f;
  c.run(mixed_blocks, 1, 1);
  // The long part may be coded only when the short part is silent in all three windows; one line
  // in window 1 is enough to prevent it.
  for (int j = 0; j < 36; ++j) ASSERT_TRUE(c.copied(j)) << j;
  for (int band = 3; band < 13; ++band)
    for (int window = 0; window < 3; ++window)
      for (int j : short_window_lines(band, window)) {
        // Windows 0 and 2 are still coded from short band 3, as the search treats each window by
        // itself.
        const bool coded = window != 1 || band > 5;
        ASSERT_EQ(c.split_evenly(j), coded) << band << " " << window << " " << j;
      }
}

TEST(StereoTest, MidSideAppliesBelowTheIntensityBands) {
  StereoCase c;
  for (int j = 0; j <= 100; ++j) c.in[1][j] = 1.0f;
  c.run(long_blocks, 1, 3);
  for (int j = 0; j < 110; ++j) {
    ASSERT_EQ(c.out[0][j], (c.in[0][j] + c.in[1][j]) * inverse_sqrt2) << j;
    ASSERT_EQ(c.out[1][j], (c.in[0][j] - c.in[1][j]) * inverse_sqrt2) << j;
  }
  for (int j = 110; j < 576; ++j) ASSERT_TRUE(c.split_evenly(j)) << j;
}

TEST(StereoTest, MixToMonoOfPlainStereoAverages) {
  StereoCase c;
  for (int j = 0; j < 576; ++j) c.in[1][j] = 3.0f;
  c.run(long_blocks, 0, 0, mix_to_mono);
  for (int j = 0; j < 576; ++j) ASSERT_EQ(c.out[0][j], (c.in[0][j] + 3.0f) * 0.5f) << j;
  for (float v : c.out[1]) ASSERT_EQ(v, sentinel);
}

TEST(StereoTest, MixToMonoOfJointStereo) {
  StereoCase c;
  for (int j = 0; j <= 100; ++j) c.in[1][j] = 1.0f;
  c.run(long_blocks, 1, 3, mix_to_mono);
  // Averaging (L + R) / sqrt(2) and (L - R) / sqrt(2) cancels R and leaves L / sqrt(2).
  for (int j = 0; j < 110; ++j) ASSERT_EQ(c.out[0][j], c.in[0][j] * inverse_sqrt2) << j;
  // Position 3 gives each output half of the left line, so their average is again half of it.
  for (int j = 110; j < 576; ++j) ASSERT_EQ(c.out[0][j], c.in[0][j] * 0.5f) << j;
  for (float v : c.out[1]) ASSERT_EQ(v, sentinel);
}

}  // namespace
}  // namespace tembra
