// Reordering of short blocks and the alias-reduction butterflies.
#include <gtest/gtest.h>

#include <vector>

#include "layer3/alias_reduction.h"
#include "layer3/reorder.h"
#include "support/layer3_fixtures.h"
#include "support/param_names.h"

namespace tembra {
namespace {

using test::block_layout;

// Line j holds the value j, so every output names its source line.
struct Lines {
  float in[576];
  float out[576];
  Lines() {
    for (int j = 0; j < 576; ++j) {
      in[j] = static_cast<float>(j);
      out[j] = -1.0f;
    }
  }
};

struct LongLayout {
  const char* name;
  uint32_t window_switching, block_type, mixed;
};

void PrintTo(const LongLayout& c, std::ostream* os) {
  *os << c.name << " (window_switching " << c.window_switching << ", block_type " << c.block_type
      << ", mixed " << c.mixed << ")";
}

class ReorderLongTest : public ::testing::TestWithParam<LongLayout> {};

TEST_P(ReorderLongTest, CopiesEveryLine) {
  const LongLayout& c = GetParam();
  Lines l;
  reorder(l.in, block_layout(c.window_switching, c.block_type, c.mixed), scalefactor_bands[0], l.out);
  for (int j = 0; j < 576; ++j) ASSERT_EQ(l.out[j], l.in[j]) << j;
}

// Normal, start and stop blocks; a set mixed flag without window switching
// does not count.
INSTANTIATE_TEST_SUITE_P(Layouts, ReorderLongTest,
                         ::testing::Values(LongLayout{"Normal", 0, 0, 0}, LongLayout{"Start", 1, 1, 0},
                                           LongLayout{"Stop", 1, 3, 0},
                                           LongLayout{"MixedWithoutSwitching", 0, 0, 1},
                                           LongLayout{"MixedStart", 1, 1, 1}),
                         test::CaseName());

TEST(ReorderTest, ShortBandZeroInterleavesItsWindows) {
  Lines l;
  reorder(l.in, block_layout(1, 2, 0), scalefactor_bands[0], l.out);
  const std::vector<float> expected = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
  for (int j = 0; j < 12; ++j) EXPECT_EQ(l.out[j], expected[j]) << j;
}

// Every short band at every frequency: the output is a permutation that puts
// line i of window k at 3d + 3i + k.
TEST(ReorderTest, ShortBandsAtEveryFrequency) {
  for (int frequency = 0; frequency < 3; ++frequency) {
    const ScaleFactorBands& bands = scalefactor_bands[frequency];
    Lines l;
    reorder(l.in, block_layout(1, 2, 0), bands, l.out);
    for (int band = 0; band < 13; ++band) {
      const int d = bands.short_bounds[band];
      const int width = bands.short_bounds[band + 1] - d;
      for (int i = 0; i < width; ++i)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(l.out[3 * d + 3 * i + k], static_cast<float>(3 * d + k * width + i))
              << frequency << " " << band;
    }
  }
}

TEST(ReorderTest, ShortBand12At44kHz) {
  Lines l;
  reorder(l.in, block_layout(1, 2, 0), scalefactor_bands[0], l.out);
  // Band 12: lines 408-575, 56 per window.
  EXPECT_EQ(l.out[408], 408.0f);
  EXPECT_EQ(l.out[409], 464.0f);
  EXPECT_EQ(l.out[410], 520.0f);
  EXPECT_EQ(l.out[411], 409.0f);
  EXPECT_EQ(l.out[575], 575.0f);
  // 574 = 408 + 3 * 55 + 1 is the last line of window 1, so it comes from 408 + 56 + 55 = 519.
  EXPECT_EQ(l.out[574], 519.0f);
}

TEST(ReorderTest, MixedBlocksKeepTheLongPart) {
  for (int frequency = 0; frequency < 3; ++frequency) {
    Lines l;
    reorder(l.in, block_layout(1, 2, 1), scalefactor_bands[frequency], l.out);
    for (int j = 0; j < 36; ++j) ASSERT_EQ(l.out[j], l.in[j]) << j;
    // The first short band after the long part starts at 36 with four lines per window at each of
    // the three frequencies; output 41 takes 36 + 2 * 4 + 1 = 45.
    const std::vector<float> expected = {36, 40, 44, 37, 41, 45, 38, 42, 46, 39, 43, 47};
    for (int j = 0; j < 12; ++j) EXPECT_EQ(l.out[36 + j], expected[j]) << j;
  }
}

constexpr float alias_cs[8] = {0.85749292f, 0.88174200f, 0.94962865f, 0.98331457f,
                               0.99551779f, 0.99916059f, 0.99989921f, 0.99999315f};
constexpr float alias_ca[8] = {-0.51449579f, -0.47173199f, -0.31337747f, -0.18191320f,
                               -0.09457419f, -0.04096559f, -0.01419857f, -0.00369997f};

TEST(AliasReductionTest, ShortBlocksAreCopied) {
  Lines l;
  reduce_aliasing(l.in, block_layout(1, 2, 0), l.out);
  for (int j = 0; j < 576; ++j) ASSERT_EQ(l.out[j], l.in[j]) << j;
}

TEST(AliasReductionTest, SingleLineBeforeABoundary) {
  float in[576] = {}, out[576];
  in[17] = 1.0f;
  reduce_aliasing(in, block_layout(0, 0, 0), out);
  for (int j = 0; j < 576; ++j) {
    const float expected = j == 17 ? alias_cs[0] : j == 18 ? alias_ca[0] : 0.0f;
    ASSERT_FLOAT_EQ(out[j], expected) << j;
  }
}

// Each pair of lines i before and after a boundary, both non-zero, against
// the butterfly written out.
TEST(AliasReductionTest, ButterfliesAtEveryBoundary) {
  Lines l;
  reduce_aliasing(l.in, block_layout(1, 3, 0), l.out);
  for (int sb = 1; sb < 32; ++sb)
    for (int i = 0; i < 8; ++i) {
      const float u = l.in[18 * sb - 1 - i];
      const float d = l.in[18 * sb + i];
      ASSERT_FLOAT_EQ(l.out[18 * sb - 1 - i], u * alias_cs[i] - d * alias_ca[i]) << sb << " " << i;
      ASSERT_FLOAT_EQ(l.out[18 * sb + i], d * alias_cs[i] + u * alias_ca[i]) << sb << " " << i;
    }
}

TEST(AliasReductionTest, LongBlocksKeepTheUntouchedLines) {
  for (const GranuleInfo& g : {block_layout(0, 0, 0), block_layout(1, 1, 0), block_layout(1, 3, 0)}) {
    Lines l;
    reduce_aliasing(l.in, g, l.out);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(l.out[j], l.in[j]) << j;
    for (int sb = 0; sb < 32; ++sb) {
      // Eight lines on each side of a boundary take part, that is 10-17 and 0-7 of a subband's 18,
      // so 8 and 9 stay as they are.
      EXPECT_EQ(l.out[18 * sb + 8], l.in[18 * sb + 8]) << sb;
      EXPECT_EQ(l.out[18 * sb + 9], l.in[18 * sb + 9]) << sb;
    }
    for (int j = 566; j < 576; ++j) EXPECT_EQ(l.out[j], l.in[j]) << j;
    EXPECT_NE(l.out[10], l.in[10]);
  }
}

TEST(AliasReductionTest, MixedBlocksOnlyAtTheFirstBoundary) {
  Lines l;
  reduce_aliasing(l.in, block_layout(1, 2, 1), l.out);
  for (int j = 0; j < 576; ++j) {
    if (j >= 10 && j < 26) {
      ASSERT_NE(l.out[j], l.in[j]) << j;
    } else {
      ASSERT_EQ(l.out[j], l.in[j]) << j;
    }
  }
  float in[576] = {}, out[576];
  in[35] = 1.0f;  // last line of subband 1
  reduce_aliasing(in, block_layout(1, 2, 1), out);
  // A butterfly at the second boundary would turn these two into about 0.857 and -0.514.
  EXPECT_EQ(out[35], 1.0f);
  EXPECT_EQ(out[36], 0.0f);
}

}  // namespace
}  // namespace tembra
