// Hybrid filter bank: the fast inverse MDCT against the plain double
// precision sums, windows, overlap-add and frequency inversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "layer3/hybrid_synthesis.h"
#include "support/layer3_fixtures.h"

namespace tembra {
namespace {

using test::block_layout;

// Runs the hybrid filter bank on synthetic granules and compares it with a slow reference built
// from direct cosine sums. Spectral lines go in as 18 per subband; hybrid_by_subband passes them
// to the code under test, while reference_hybrid windows the sums, adds the previous overlap and
// flips signs. Both sides rewrite their overlap array in place, so a test that spans granules must
// hand the same array to successive calls. The later tests need no reference: they pin exact
// zeros, signs and equalities that follow from the window shapes.
constexpr double pi = std::numbers::pi;

// The filter bank's output slots laid out by subband, out[18 sb + i], and
// its overlap too, overlap[sb][i] (the filter bank keeps it by time).
void hybrid_by_subband(const float* in, const GranuleInfo& g, float (*overlap)[18], float* out) {
  float slots[18][32], by_time[18][32];
  for (int sb = 0; sb < 32; ++sb)
    for (int i = 0; i < 18; ++i) by_time[i][sb] = overlap[sb][i];
  // by_time is both input and output: the call reads the previous granule's overlap from it and
  // leaves the next one there. It is therefore filled before the call and copied back afterwards.
  hybrid_synthesis(in, g, by_time, slots);
  for (int sb = 0; sb < 32; ++sb)
    for (int i = 0; i < 18; ++i) {
      out[18 * sb + i] = slots[i][sb];
      overlap[sb][i] = by_time[i][sb];
    }
}

double window_value(uint32_t block_type, int i) {
  const double normal = std::sin((i + 0.5) * pi / 36);
  if (block_type == 1) return i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? std::sin((i - 18 + 0.5) * pi / 12) : 0.0;
  if (block_type == 3) return i < 6 ? 0.0 : i < 12 ? std::sin((i - 6 + 0.5) * pi / 12) : i < 18 ? 1.0 : normal;
  return normal;
}

// z[0..35] of one subband, straight from the sums.
std::array<double, 36> reference_transform(const float* x, uint32_t block_type) {
  std::array<double, 36> z{};
  if (block_type == 2) {
    // Three 12-output transforms share the 18 lines, interleaved: window j takes lines j, j + 3,
    // ..., j + 15. Their outputs start at z[6], z[12] and z[18], so z[0..5] and z[30..35] stay
    // zero.
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 12; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) sum += x[3 * k + j] * std::cos(pi / 24 * (2 * i + 7) * (2 * k + 1));
        // Accumulates because neighbouring windows overlap by six: z[12] receives i = 6 of window
        // 0 and i = 0 of window 1.
        z[6 * j + 6 + i] += sum * std::sin((i + 0.5) * pi / 12);
      }
    return z;
  }
  for (int i = 0; i < 36; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 18; ++k) sum += x[k] * std::cos(pi / 72 * (2 * i + 19) * (2 * k + 1));
    z[i] = sum * window_value(block_type, i);
  }
  return z;
}

// The block type a subband really uses. block_type counts only with window switching on, and a
// mixed granule keeps subbands 0 and 1 at type 0 whatever block_type says.
uint32_t reference_block_type(const GranuleInfo& g, int sb) {
  if (g.window_switching_flag && g.mixed_block_flag && sb < 2) return 0;
  return g.window_switching_flag ? g.block_type : 0;
}

// One granule through the reference filter bank, overlap in double.
void reference_hybrid(const float* in, const GranuleInfo& g, double (*overlap)[18], double* out) {
  for (int sb = 0; sb < 32; ++sb) {
    const std::array<double, 36> z = reference_transform(in + 18 * sb, reference_block_type(g, sb));
    for (int i = 0; i < 18; ++i) {
      // The first half of z completes the previous granule; the second half is stored for the
      // next. The old overlap[sb][i] must be read here before it is replaced below.
      double v = z[i] + overlap[sb][i];
      // Only the output is negated, never the stored overlap. Sample 5 of subband 3 changes sign;
      // sample 4 of subband 3 and sample 5 of subband 2 do not.
      if (sb % 2 == 1 && i % 2 == 1) v = -v;
      out[18 * sb + i] = v;
      overlap[sb][i] = z[18 + i];
    }
  }
}

// The name also becomes the generated test's suffix, so it must be unique and made of characters
// googletest accepts in a test name.
struct LayoutCase {
  const char* name;
  uint32_t window_switching, block_type, mixed;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HybridLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Several granules of random lines, so that the overlap carried from one
// granule to the next is checked too.
TEST_P(HybridLayoutTest, MatchesTheTransformSums) {
  const LayoutCase& c = GetParam();
  const GranuleInfo g = block_layout(c.window_switching, c.block_type, c.mixed);
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> value(-20000.0f, 20000.0f);

  // Both overlaps live outside the granule loop, so each side carries its own history and an error
  // in one granule's overlap also reaches the next output.
  float overlap[32][18] = {};
  double reference_overlap[32][18] = {};
  for (int granule = 0; granule < 4; ++granule) {
    float in[576], out[576];
    double expected[576];
    for (float& v : in) v = value(rng);
    hybrid_by_subband(in, g, overlap, out);
    reference_hybrid(in, g, reference_overlap, expected);
    for (int sb = 0; sb < 32; ++sb) {
      // Float rounding error follows the largest terms in the sums, not the result, which may be
      // small through cancellation. The tolerance is thus relative to the subband's peak over
      // output and new overlap: a peak of 50000 allows 0.5. The floor of 1.0 keeps it from
      // vanishing for quiet subbands.
      double scale = 1.0;
      for (int i = 0; i < 18; ++i)
        scale = std::max({scale, std::abs(expected[18 * sb + i]), std::abs(reference_overlap[sb][i])});
      const double tolerance = 1e-5 * scale;
      for (int i = 0; i < 18; ++i) {
        ASSERT_NEAR(out[18 * sb + i], expected[18 * sb + i], tolerance)
            << "granule " << granule << " subband " << sb << " sample " << i;
        ASSERT_NEAR(overlap[sb][i], reference_overlap[sb][i], tolerance)
            << "granule " << granule << " subband " << sb << " overlap " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HybridLayoutTest,
                         ::testing::Values(LayoutCase{"Normal", 0, 0, 0}, LayoutCase{"Start", 1, 1, 0},
                                           LayoutCase{"Short", 1, 2, 0}, LayoutCase{"Stop", 1, 3, 0},
                                           LayoutCase{"Mixed", 1, 2, 1}, LayoutCase{"MixedStart", 1, 1, 1}),
                         [](const ::testing::TestParamInfo<LayoutCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The fast transform against the sums for a single line at each position,
// where a wrong index or sign in the decomposition shows up alone.
TEST(HybridSynthesisTest, EverySingleLineMatchesTheSums) {
  for (uint32_t block_type : {0u, 2u}) {
    const GranuleInfo g = block_layout(block_type == 2 ? 1 : 0, block_type, 0);
    for (int k = 0; k < 18; ++k) {
      float in[576] = {};
      // For short blocks line k belongs to window k % 3 at frequency k / 3, so k = 7 excites
      // window 1 at frequency 2 alone.
      in[k] = 1.0f;
      float overlap[32][18] = {};
      float out[576];
      hybrid_by_subband(in, g, overlap, out);
      const std::array<double, 36> z = reference_transform(in, block_type);
      for (int i = 0; i < 18; ++i) {
        // With no earlier overlap, and in subband 0 where no sign is flipped, the output is
        // z[0..17] itself.
        EXPECT_NEAR(out[i], z[i], 1e-6) << "line " << k << " sample " << i;
        EXPECT_NEAR(overlap[0][i], z[18 + i], 1e-6) << "line " << k << " sample " << 18 + i;
      }
    }
  }
}

TEST(HybridSynthesisTest, ZeroInputAndOverlapGiveZeros) {
  const float in[576] = {};
  float overlap[32][18] = {};
  float out[576];
  std::fill(out, out + 576, 5.0f);
  hybrid_by_subband(in, block_layout(0, 0, 0), overlap, out);
  // Negating a zero gives -0.0f, which still compares equal to 0.0f.
  for (float v : out) EXPECT_EQ(v, 0.0f);
  for (const auto& row : overlap)
    for (float v : row) EXPECT_EQ(v, 0.0f);
}

TEST(HybridSynthesisTest, ImpulseResponseSpreadsOverTwoGranules) {
  float in[576] = {};
  in[0] = 1000.0f;
  const std::array<double, 36> z = reference_transform(in, 0);
  const GranuleInfo g = block_layout(0, 0, 0);
  float overlap[32][18] = {};
  float out[576];

  hybrid_by_subband(in, g, overlap, out);
  for (int i = 0; i < 18; ++i) EXPECT_NEAR(out[i], z[i], 1e-5 * 1000) << i;
  const float zero[576] = {};
  // Silence in, so the output is just the stored second half of the impulse response. The third
  // call must then give exact zeros, as nothing is left in the overlap.
  hybrid_by_subband(zero, g, overlap, out);
  for (int i = 0; i < 18; ++i) EXPECT_NEAR(out[i], z[18 + i], 1e-5 * 1000) << i;
  hybrid_by_subband(zero, g, overlap, out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(HybridSynthesisTest, StopBlockStartsWithTheOverlapAlone) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  float in[576], overlap[32][18], out[576];
  for (float& v : in) v = value(rng);
  for (auto& row : overlap)
    for (float& v : row) v = value(rng);
  float previous[32][18];
  // The call overwrites overlap, so the values expected at the output are saved first.
  std::copy(&overlap[0][0], &overlap[0][0] + 576, &previous[0][0]);

  hybrid_by_subband(in, block_layout(1, 3, 0), overlap, out);
  // The stop window is zero for i = 0-5, so those samples are the old overlap plus zero. Nothing
  // is rounded, hence the exact comparison.
  for (int sb = 0; sb < 32; ++sb)
    for (int i = 0; i < 6; ++i) {
      const float expected = (sb % 2 == 1 && i % 2 == 1) ? -previous[sb][i] : previous[sb][i];
      EXPECT_EQ(out[18 * sb + i], expected) << sb << " " << i;
    }
}

TEST(HybridSynthesisTest, StartBlockLeavesAZeroOverlapTail) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  float in[576], out[576];
  for (float& v : in) v = value(rng);
  float overlap[32][18] = {};
  hybrid_by_subband(in, block_layout(1, 1, 0), overlap, out);
  for (int sb = 0; sb < 32; ++sb) {
    // The start window is zero from z[30], which is stored as overlap[12].
    for (int i = 12; i < 18; ++i) EXPECT_EQ(overlap[sb][i], 0.0f) << sb << " " << i;
    // Guards against passing with an overlap that is zero throughout: z[18] lies where the window
    // is 1.0.
    EXPECT_NE(overlap[sb][0], 0.0f);
  }
}

// Subbands 0 and 1 of a mixed granule are long blocks with the normal
// window; subbands 2-31 are short blocks.
TEST(HybridSynthesisTest, MixedBlocksSplitAfterSubbandOne) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  float in[576];
  for (float& v : in) v = value(rng);
  float mixed_overlap[32][18] = {}, long_overlap[32][18] = {}, short_overlap[32][18] = {};
  float mixed[576], long_out[576], short_out[576];
  hybrid_by_subband(in, block_layout(1, 2, 1), mixed_overlap, mixed);
  hybrid_by_subband(in, block_layout(0, 0, 0), long_overlap, long_out);
  hybrid_by_subband(in, block_layout(1, 2, 0), short_overlap, short_out);
  // The three runs share input and zero starting overlap, so equality is exact. The split at 36 is
  // two subbands of 18 samples.
  for (int j = 0; j < 576; ++j) EXPECT_EQ(mixed[j], j < 36 ? long_out[j] : short_out[j]) << j;
  for (int sb = 0; sb < 32; ++sb)
    for (int i = 0; i < 18; ++i)
      EXPECT_EQ(mixed_overlap[sb][i], sb < 2 ? long_overlap[sb][i] : short_overlap[sb][i]);
}

TEST(HybridSynthesisTest, ShortBlocksHaveSilentEdges) {
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  float in[576], out[576];
  for (float& v : in) v = value(rng);
  // Must start at zero, since samples 0-5 would otherwise show the old overlap.
  float overlap[32][18] = {};
  hybrid_by_subband(in, block_layout(1, 2, 0), overlap, out);
  for (int sb = 0; sb < 32; ++sb) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[18 * sb + i], 0.0f);  // z[0..5]
    for (int i = 12; i < 18; ++i) EXPECT_EQ(overlap[sb][i], 0.0f);  // z[30..35]
  }
}

TEST(HybridSynthesisTest, OddSubbandsHaveOddSamplesNegated) {
  const float in[576] = {};
  float overlap[32][18];
  for (int sb = 0; sb < 32; ++sb)
    for (int i = 0; i < 18; ++i) overlap[sb][i] = static_cast<float>(i + 1);
  float out[576];
  hybrid_by_subband(in, block_layout(0, 0, 0), overlap, out);
  for (int sb = 0; sb < 32; ++sb)
    for (int i = 0; i < 18; ++i) {
      const float expected = (sb % 2 == 1 && i % 2 == 1) ? -static_cast<float>(i + 1) : static_cast<float>(i + 1);
      EXPECT_EQ(out[18 * sb + i], expected) << sb << " " << i;
    }
}

// Subbands are transformed four at a time where their block types agree:
// each subband's samples and overlap are bit for bit those it gets with all
// other subbands silent, for every layout of blocks.
TEST(HybridSynthesisTest, SubbandsDoNotDependOnTheirNeighbours) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  // In the two mixed layouts subbands 0-3 do not share one block type, so a group of four there
  // cannot be transformed alike.
  for (const GranuleInfo& g : {block_layout(0, 0, 0), block_layout(1, 1, 0), block_layout(1, 3, 0),
                               block_layout(1, 2, 1), block_layout(1, 1, 1)}) {
    float in[576], start[32][18];
    for (float& v : in) v = value(random);
    for (auto& row : start)
      for (float& v : row) v = value(random);
    float overlap[32][18], out[576];
    // start stays untouched, because each subband's solo run below needs the same initial overlap
    // as the full run.
    std::copy(&start[0][0], &start[0][0] + 576, &overlap[0][0]);
    hybrid_by_subband(in, g, overlap, out);
    for (int sb = 0; sb < 32; ++sb) {
      float alone[576] = {}, alone_overlap[32][18] = {}, alone_out[576];
      std::copy(in + 18 * sb, in + 18 * sb + 18, alone + 18 * sb);
      std::copy(start[sb], start[sb] + 18, alone_overlap[sb]);
      hybrid_by_subband(alone, g, alone_overlap, alone_out);
      for (int i = 0; i < 18; ++i) {
        ASSERT_EQ(alone_out[18 * sb + i], out[18 * sb + i]) << "block type " << g.block_type << " subband " << sb;
        ASSERT_EQ(alone_overlap[sb][i], overlap[sb][i]) << "block type " << g.block_type << " subband " << sb;
      }
    }
  }
}

}  // namespace
}  // namespace tembra
