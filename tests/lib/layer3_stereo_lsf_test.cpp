// Intensity stereo of the lower sampling frequencies: the factors of each
// position and intensity_scale, illegal positions, the bands above the
// right channel's last non-zero line for every block layout, and the bands
// without a scale factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "layer3/scalefactor_bands.h"
#include "layer3/stereo.h"
#include "support/layer3_fixtures.h"

namespace tembra {
namespace {

using test::inverse_sqrt2;
using test::long_blocks;
using test::mixed_blocks;
using test::short_blocks;
using test::short_window_lines;

// Checks intensity stereo at the lower sampling frequencies through lsf_intensity_factor and
// process_stereo_lsf. The first test pins the factors to powers of two computed independently; the
// later ones take their expected factors from the same function, so they prove band selection and
// not the factors themselves. LsfStereoCase prepares the inputs, positions and limits. A test then
// places non-zero right lines to steer the search, calls run() and compares the output lines with
// the intensity, mid/side or copied result.
constexpr int rate_22k = 3;  // frequency index of 22.05 kHz

struct Factors {
  float left, right;
};

TEST(LsfIntensityFactorTest, PositionsScaleOneChannelByPowersOfIo) {
  struct Case {
    uint32_t scale;
    int32_t position;
    double left, right;
  };
  // One step of io for intensity_scale 0. The next constant is two such steps, or a single step
  // for intensity_scale 1.
  const double quarter = std::pow(2.0, -0.25);
  const double half = std::pow(2.0, -0.5);
  const Case cases[] = {
      {0, 0, 1.0, 1.0},
      {1, 0, 1.0, 1.0},
      {0, 1, quarter, 1.0},             // odd: left by io^((p + 1) / 2)
      {0, 2, 1.0, quarter},             // even: right by io^(p / 2)
      {0, 3, half, 1.0},
      {1, 1, half, 1.0},                // intensity_scale 1: io = 1/sqrt(2)
      {1, 4, 1.0, 0.5},
      {1, 5, std::pow(2.0, -1.5), 1.0},
      {0, 30, 1.0, std::pow(2.0, -3.75)},
      {1, 29, std::pow(2.0, -7.5), 1.0},
  };
  for (const Case& c : cases) {
    // The last argument picks the channel: false gives the left factor, true the right. Position
    // 30 at scale 0 is even, so the right gets 15 steps of 2^-0.25, which is 2^-3.75.
    EXPECT_FLOAT_EQ(lsf_intensity_factor(c.scale, c.position, false), static_cast<float>(c.left))
        << c.scale << "/" << c.position;
    EXPECT_FLOAT_EQ(lsf_intensity_factor(c.scale, c.position, true), static_cast<float>(c.right))
        << c.scale << "/" << c.position;
  }
}

// Every position 1 (left by 2^-1/4) with room for 3 bits (7 is illegal).
struct LsfStereoCase : test::StereoLines {
  LsfIntensityLimits limits{};
  const ScaleFactorBands& bands = scalefactor_bands_of(rate_22k);

  LsfStereoCase() : StereoLines(-1.0f, 1) {
    // Zero differs from the default position 1, so a band that reads its own entry instead of the
    // one below it is noticed.
    right.scalefac_l[21] = right.scalefac_l[22] = 0;
    for (auto& window : right.scalefac_s) window[12] = 0;
    std::fill(std::begin(limits.long_max), std::end(limits.long_max), 7);
    std::fill(std::begin(limits.short_max), std::end(limits.short_max), 7);
    // A limit is the illegal position itself, 2^bits - 1: 7 for three bits, 0 for none. With -1 no
    // position matches, so the top bands may use position 0.
    limits.long_max[21] = limits.short_max[12] = -1;
    limits.intensity_scale = 0;
  }

  // Bit 0 of the extension turns on intensity and bit 1 mid/side, so the default of 1 leaves
  // uncoded bands as plain copies.
  void run(const GranuleInfo& g, uint32_t extension = 1, OutputChannels output = both_channels) {
    process_stereo_lsf(in, g, right, limits, bands, joint_stereo, extension, 2, output, out);
  }

  Factors factors(int32_t position) const {
    return {lsf_intensity_factor(limits.intensity_scale, position, false),
            lsf_intensity_factor(limits.intensity_scale, position, true)};
  }
  bool intensity(int j, int32_t position) const {
    const Factors f = factors(position);
    // Both outputs derive from the left input alone. The comparison is exact, so the stage has to
    // apply the factor as one float multiplication.
    return out[0][j] == in[0][j] * f.left && out[1][j] == in[0][j] * f.right;
  }
  bool mid_side(int j) const {
    return out[0][j] == (in[0][j] + in[1][j]) * inverse_sqrt2 &&
           out[1][j] == (in[0][j] - in[1][j]) * inverse_sqrt2;
  }
  int long_begin(int band) const { return bands.long_bounds[band]; }
};

TEST(LsfStereoTest, LongBandsAboveTheLastNonZeroLineAreIntensityCoded) {
  LsfStereoCase c;
  c.in[1][100] = 5.0f;  // band 11 (96-115) at 22.05 kHz
  c.right.scalefac_l[14] = 2;
  // The largest legal 3-bit position, and unlike the 0 stored for band 21, so the last loop can
  // tell which band was used.
  c.right.scalefac_l[20] = 6;
  c.run(long_blocks);
  for (int j = 0; j < c.long_begin(12); ++j) ASSERT_TRUE(c.copied(j)) << j;
  for (int band = 12; band <= 20; ++band)
    for (int j = c.long_begin(band); j < c.long_begin(band + 1); ++j)
      ASSERT_TRUE(c.intensity(j, c.right.scalefac_l[band])) << "band " << band << " line " << j;
  // Band 21 has no scale factor and follows band 20.
  for (int j = c.long_begin(21); j < 576; ++j) ASSERT_TRUE(c.intensity(j, 6)) << j;
}

TEST(LsfStereoTest, IllegalPositionLeavesTheBandToMidSideOrPlainStereo) {
  for (uint32_t extension : {1u, 3u}) {
    LsfStereoCase c;
    c.in[1][100] = 5.0f;
    c.right.scalefac_l[13] = 7;          // the largest 3-bit value
    c.limits.long_max[15] = 0;           // no bits: position 0 is illegal
    c.right.scalefac_l[15] = 0;
    c.run(long_blocks, extension);
    // The right channel is zero in these bands, so mid/side gives both outputs the left line times
    // 1/sqrt(2), while plain stereo keeps the right silent.
    for (int band : {13, 15})
      for (int j = c.long_begin(band); j < c.long_begin(band + 1); ++j)
        ASSERT_TRUE(extension == 3 ? c.mid_side(j) : c.copied(j)) << "band " << band << " line " << j;
    // Band 14 lies between the two illegal bands and stays coded, so legality is decided band by
    // band.
    for (int j = c.long_begin(14); j < c.long_begin(15); ++j) ASSERT_TRUE(c.intensity(j, 1)) << j;
  }
}

TEST(LsfStereoTest, LargePositionsAreLegalWhereTheLengthAllowsThem) {
  LsfStereoCase c;
  // Stops before band 21, whose limit must stay -1.
  std::fill(std::begin(c.limits.long_max), std::begin(c.limits.long_max) + 21, 31);
  c.right.scalefac_l[18] = 7;   // illegal in MPEG-1, legal with 5 bits
  c.right.scalefac_l[19] = 27;
  c.right.scalefac_l[20] = 31;  // the largest 5-bit value: illegal
  c.limits.intensity_scale = 1;
  c.in[1][300] = 1.0f;          // band 17 (284-335)
  c.run(long_blocks);
  for (int j = c.long_begin(18); j < c.long_begin(19); ++j) ASSERT_TRUE(c.intensity(j, 7)) << j;
  for (int j = c.long_begin(19); j < c.long_begin(20); ++j) ASSERT_TRUE(c.intensity(j, 27)) << j;
  for (int j = c.long_begin(20); j < 576; ++j) ASSERT_TRUE(c.copied(j)) << j;  // band 21 follows
}

TEST(LsfStereoTest, AllZeroRightChannelIsIntensityCodedFromBandZero) {
  LsfStereoCase c;
  c.run(long_blocks);
  // Coding starts at band 0 here, whereas the MPEG-1 path leaves band 0 uncoded in long blocks
  // with a silent right channel.
  for (int j = 0; j < c.long_begin(21); ++j) ASSERT_TRUE(c.intensity(j, 1)) << j;
}

TEST(LsfStereoTest, TopBandAboveAnUncodedBandTakesPositionZero) {
  LsfStereoCase c;
  c.in[1][c.long_begin(21) - 1] = 2.0f;  // last line of band 20
  c.run(long_blocks, 3);
  for (int j = 0; j < c.long_begin(21); ++j) ASSERT_TRUE(c.mid_side(j)) << j;
  // Position 0 has both factors 1, so both outputs equal the left line; mid/side would have scaled
  // it by 1/sqrt(2).
  for (int j = c.long_begin(21); j < 576; ++j) ASSERT_TRUE(c.intensity(j, 0)) << j;
  // Non-zero in band 21 itself: nothing is intensity-coded.
  LsfStereoCase d;
  d.in[1][575] = 2.0f;
  d.run(long_blocks, 3);
  for (int j = 0; j < 576; ++j) ASSERT_TRUE(d.mid_side(j)) << j;
}

TEST(LsfStereoTest, ShortWindowsAreFoundOneByOne) {
  LsfStereoCase c;
  // Window 0 non-zero in band 11, window 1 in band 4, window 2 all zero.
  c.in[1][short_window_lines(c.bands, 11, 0).front()] = 1.0f;
  c.in[1][short_window_lines(c.bands, 4, 1).back()] = 1.0f;
  // Differs from the default 1, which shows that band 12 takes its position from band 11 of the
  // same window.
  c.right.scalefac_s[1][11] = 4;
  c.run(short_blocks);
  for (int band = 0; band <= 12; ++band) {
    // Window 0 is uncoded in band 11, so its band 12 has no position to follow and falls back to
    // 0.
    for (int j : short_window_lines(c.bands, band, 0))
      ASSERT_TRUE(band < 12 ? c.copied(j) : c.intensity(j, 0)) << "w0 band " << band;
    for (int j : short_window_lines(c.bands, band, 1)) {
      const int32_t position = band == 12 ? 4 : c.right.scalefac_s[1][band];  // 12 follows 11
      ASSERT_TRUE(band <= 4 ? c.copied(j) : c.intensity(j, position)) << "w1 band " << band;
    }
    for (int j : short_window_lines(c.bands, band, 2))
      ASSERT_TRUE(c.intensity(j, band == 12 ? 1 : c.right.scalefac_s[2][band])) << "w2 band " << band;
  }
}

TEST(LsfStereoTest, MixedBlocksCodeSixLongBandsWhenTheRightChannelIsZero) {
  LsfStereoCase c;
  // A single long band differs, so a mix-up of long and short scale factors would show.
  c.right.scalefac_l[2] = 2;
  c.run(mixed_blocks);
  EXPECT_EQ(mixed_long_bands(c.bands), 6);
  for (int band = 0; band < 6; ++band)
    for (int j = c.long_begin(band); j < c.long_begin(band + 1); ++j)
      ASSERT_TRUE(c.intensity(j, c.right.scalefac_l[band])) << "long band " << band;
  for (int window = 0; window < 3; ++window)
    for (int band = 3; band < 12; ++band)
      for (int j : short_window_lines(c.bands, band, window)) ASSERT_TRUE(c.intensity(j, 1)) << j;
}

TEST(LsfStereoTest, MonoMixAveragesBothOutputs) {
  LsfStereoCase c;
  c.in[1][100] = 5.0f;
  c.right.scalefac_l[15] = 4;
  c.run(long_blocks, 3, mix_to_mono);
  // Position 4 is even: left keeps 1.0 and right gets 2^-0.5, so the mix is about 0.854 of the
  // left line.
  const Factors f = c.factors(4);
  for (int j = c.long_begin(15); j < c.long_begin(16); ++j)
    ASSERT_EQ(c.out[0][j], (c.in[0][j] * f.left + c.in[0][j] * f.right) * 0.5f) << j;
  // The mono mix never touches the second output, which keeps the -1 it was filled with.
  for (int j = 0; j < 576; ++j) ASSERT_EQ(c.out[1][j], -1.0f) << j;
}

TEST(LsfStereoTest, WithoutIntensityBitItIsMidSide) {
  LsfStereoCase c;
  // The right channel is silent, so intensity would claim the bands if its extension bit were not
  // clear.
  c.run(long_blocks, 2);
  for (int j = 0; j < 576; ++j) ASSERT_TRUE(c.mid_side(j)) << j;
}

}  // namespace
}  // namespace tembra
