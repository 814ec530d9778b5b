// The Layer III kernels of every instruction-set level this processor runs
// give the bits of the portable one (and requantisation those of its
// formula, line by line): for every magnitude, also those past the table
// and INT32_MIN, and for every block layout of the hybrid filter bank
// (where a zero may differ in its sign).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "layer3/hybrid_transform.h"
#include "layer3/layer3_kernels.h"
#include "tables/math_tables.h"

namespace tembra {
namespace {

std::vector<const Layer3Kernel*> usable() {
  const Layer3Kernels kernels = usable_layer3_kernels();
  return std::vector<const Layer3Kernel*>(kernels.kernel, kernels.kernel + kernels.count);
}

class Layer3KernelTest : public ::testing::TestWithParam<const Layer3Kernel*> {};

TEST(Layer3Kernels, ThePortableOneComesFirstAndTheStagesRunTheWidest) {
  const std::vector<const Layer3Kernel*> kernels = usable();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.front()->name, "portable");
  EXPECT_STREQ(layer3_kernel().name, kernels.back()->name);
  EXPECT_EQ(kernels.size() > 1, simd_kernels_built);
}

TEST_P(Layer3KernelTest, RequantizesLikeTheFormula) {
  const Layer3Kernel& kernel = *GetParam();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> small(-20, 20), escaped(-8206, 8206), any(INT32_MIN, INT32_MAX);
  constexpr int32_t largest = 10239;
  alignas(32) int32_t quantized[96];
  const int32_t edges[] = {0, 1, -1, largest, -largest, largest + 1, -largest - 1, INT32_MAX, INT32_MIN};
  for (int round = 0; round < 50; ++round) {
    for (int j = 0; j < 96; ++j) quantized[j] = j < 32 ? small(rng) : j < 64 ? escaped(rng) : any(rng);
    for (int k = 0; k < 9; ++k) quantized[64 + (round + 3 * k) % 32] = edges[k];
    const float gain = math_tables::global_gains[100 + round * 3];
    const float scale = math_tables::long_scales[round % 72];
    float out[96] = {};
    // Odd ends, so that every width leaves lines to the narrower ones.
    const int begin = 3 + round % 5;
    const int end = 93 - round % 7;
    kernel.requantize_lines(quantized, gain, scale, begin, end, out);
    for (int j = 0; j < 96; ++j) {
      if (j < begin || j >= end) {
        ASSERT_EQ(out[j], 0.0f) << "line " << j << " outside the range was written";
        continue;
      }
      const int32_t q = quantized[j];
      const uint32_t magnitude = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
      const float m = gain * math_tables::pow43[std::min(magnitude, static_cast<uint32_t>(largest))];
      const uint32_t expected = std::bit_cast<uint32_t>(m * scale) ^ (static_cast<uint32_t>(q) & 0x80000000u);
      ASSERT_EQ(std::bit_cast<uint32_t>(out[j]), expected) << "line " << j << " value " << q;
    }
  }
}

void random_lines(std::mt19937& rng, float* lines, int count) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int i = 0; i < count; ++i) lines[i] = value(rng);
}

TEST_P(Layer3KernelTest, AliasButterfliesAsThePortableKernel) {
  const Layer3Kernel& kernel = *GetParam();
  const Layer3Kernel& reference = layer3_kernel_portable;
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    float in[576];
    random_lines(rng, in, 576);
    float expected[576] = {}, actual[576] = {};
    const int first = round % 2 == 0 ? 1 : 1 + round % 30;
    reference.alias_butterflies(in, first, 32, expected);
    kernel.alias_butterflies(in, first, 32, actual);
    ASSERT_EQ(0, std::memcmp(expected, actual, sizeof expected)) << "round " << round;
  }
}

struct BlockLayout {
  const char* name;
  uint32_t window_switching_flag, block_type, mixed_block_flag;
};

TEST_P(Layer3KernelTest, HybridFilterBankAsThePortableKernel) {
  const Layer3Kernel& kernel = *GetParam();
  const Layer3Kernel& reference = layer3_kernel_portable;
  const HybridTables tables;
  const BlockLayout layouts[] = {
      {"long", 0, 0, 0}, {"start", 1, 1, 0}, {"short", 1, 2, 0}, {"stop", 1, 3, 0}, {"mixed", 1, 2, 1},
  };
  std::mt19937 rng(9);
  alignas(32) float overlap_expected[18][32] = {}, overlap_actual[18][32] = {};
  for (int round = 0; round < 30; ++round) {
    const BlockLayout& layout = layouts[round % 5];
    GranuleInfo granule{};
    granule.window_switching_flag = layout.window_switching_flag;
    granule.block_type = layout.block_type;
    granule.mixed_block_flag = layout.mixed_block_flag;
    float in[576];
    random_lines(rng, in, 576);
    // Silent subbands from some point on, and a silent one between.
    const int active = 32 - (round * 7) % 33;
    std::fill(in + 18 * std::max(active, 0), in + 576, 0.0f);
    std::fill(in + 18 * 5, in + 18 * 6, round % 3 == 0 ? 0.0f : in[18 * 5]);
    alignas(32) float expected[18][32], actual[18][32];
    reference.hybrid_synthesis(in, granule, tables, overlap_expected, expected);
    kernel.hybrid_synthesis(in, granule, tables, overlap_actual, actual);
    // The same values; a zero may differ in its sign where a wider kernel
    // transforms silent subbands that a narrower one copies.
    for (int i = 0; i < 18; ++i) {
      for (int sb = 0; sb < 32; ++sb) {
        ASSERT_EQ(expected[i][sb], actual[i][sb]) << layout.name << ", round " << round << ", sample " << i << ", subband " << sb;
        ASSERT_EQ(overlap_expected[i][sb], overlap_actual[i][sb]) << layout.name << ", round " << round;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Usable, Layer3KernelTest, ::testing::ValuesIn(usable()),
                         [](const ::testing::TestParamInfo<const Layer3Kernel*>& param_info) {
                           return std::string(param_info.param->name);
                         });

}  // namespace
}  // namespace tembra
