// The polyphase synthesis filter against the data it is made from and
// against a direct evaluation of the synthesis of ISO/IEC 11172-3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "synthesis/polyphase_filter.h"
#include "synthesis/synthesis_window_data.h"
#include "support/one_slot_filter.h"

namespace tembra {
namespace {

using test::OneSlotFilter;

// A frame buffer of interleaved channels that filters synthesise into, slot
// after slot, as the frame driver lays them out.
class TestSink {
 public:
  static constexpr uint32_t frame_samples = 2304;
  explicit TestSink(uint32_t channel_count) : channels(channel_count) {}
  // The filter's next slot, into the next 32 samples of the channel.
  void take(OneSlotFilter& filter, uint32_t channel = 0) {
    filter.synthesize(frame_buffer + fill[channel], channels);
    fill[channel] += 32 * channels;
  }
  void write_frame() {
    samples.insert(samples.end(), frame_buffer, frame_buffer + fill[0]);
    fill[0] = 0;
    fill[1] = 1;
  }
  uint32_t frame_bytes() const { return 2 * fill[0]; }

  uint32_t channels;
  uint32_t fill[2] = {0, 1};
  int16_t frame_buffer[frame_samples] = {};
  std::vector<int16_t> samples;
};

TEST(SynthesisWindowTest, EqualsTheDataFile) {
  std::ifstream in(std::string(TEMBRA_SOURCE_DIR) + "/tools/data/synthesis_window.txt");
  ASSERT_TRUE(in);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int index;
    std::string value;
    fields >> index >> value;
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 512);
    EXPECT_EQ(iso_synthesis_window[index], std::stof(value)) << "D[" << index << "]";
    ++count;
  }
  EXPECT_EQ(count, 512);
}

TEST(SynthesisWindowTest, RowsCarryTheSymmetrySigns) {
  const SynthesisWindow& w = synthesis_window();
  const float row0[16] = {0,           0.000442505f, 0.003250122f, 0.007003784f,
                          0.031082153f, 0.078628540f, 0.100311279f, 0.572036743f,
                          1.144989014f, -0.572036743f, 0.100311279f, -0.078628540f,
                          0.031082153f, -0.007003784f, 0.003250122f, -0.000442505f};
  for (int t = 0; t < 16; ++t) EXPECT_FLOAT_EQ(w[0][t], row0[t]) << t;
  EXPECT_FLOAT_EQ(w[1][0], -0.000015259f);
  EXPECT_FLOAT_EQ(w[1][1], -0.000473022f);
  EXPECT_FLOAT_EQ(w[1][2], 0.003326416f);
  EXPECT_FLOAT_EQ(w[16][8], 0.976852417f);
  EXPECT_FLOAT_EQ(w[17][0], 0.000091553f);
  EXPECT_FLOAT_EQ(w[17][1], -0.001693726f);
  EXPECT_FLOAT_EQ(w[17][2], -0.001937866f);
}

TEST(DctFactorsTest, CheckValues) {
  EXPECT_NEAR(dct_factors[0], 0.500603f, 1e-6);
  EXPECT_NEAR(dct_factors[16], 0.502419f, 1e-6);
  EXPECT_NEAR(dct_factors[30], 0.707107f, 1e-6);
  // pi rounded to single precision shows in the steepest factor.
  EXPECT_NEAR(dct_factors[15], 10.190017f, 2e-6);
}

// The synthesis of ISO/IEC 11172-3 in double precision: matrixing into V,
// a 1024-value history, windowing with D, summation.
class ReferenceSynthesis {
 public:
  explicit ReferenceSynthesis(double output_gain) : gain(output_gain) {}
  std::vector<double> slot(const float* in) {
    for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * pi / 64) * in[k];
      v[i] = sum;
    }
    std::vector<double> out(32);
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 8; ++i) {
        sum += v[128 * i + j] * iso_synthesis_window[64 * i + j];
        sum += v[128 * i + 96 + j] * iso_synthesis_window[64 * i + 32 + j];
      }
      out[j] = sum * gain;
    }
    return out;
  }

 private:
  double gain;
  double v[1024] = {};
};

TEST(PolyphaseFilterTest, MatchesTheDirectSynthesis) {
  OneSlotFilter filter(32768.0f);
  ReferenceSynthesis reference(32768.0);
  TestSink sink(1);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-0.6f, 0.6f);
  int worst = 0;
  for (int slot = 0; slot < 200; ++slot) {
    float in[32];
    for (uint32_t sb = 0; sb < 32; ++sb) {
      in[sb] = sb < 12 || slot % 5 == 0 ? value(random) * (1.0f / static_cast<float>(1 + sb)) : 0.0f;
      filter.put_subband_sample(sb, in[sb]);
    }
    sink.take(filter);
    const std::vector<double> expected = reference.slot(in);
    for (int j = 0; j < 32; ++j) {
      const int truncated = static_cast<int>(std::clamp(expected[j], -32768.0, 32767.0));
      worst = std::max(worst, std::abs(sink.frame_buffer[j] - truncated));
    }
    sink.write_frame();
  }
  EXPECT_LE(worst, 1);
}

TEST(PolyphaseFilterTest, SilenceStaysSilent) {
  OneSlotFilter filter(32768.0f);
  TestSink sink(1);
  for (int i = 0; i < 40; ++i) {
    sink.take(filter);
    sink.write_frame();
  }
  for (int16_t s : sink.samples) ASSERT_EQ(s, 0);
  EXPECT_EQ(filter.samples_output(), 40u * 32);
}

TEST(PolyphaseFilterTest, ImpulseResponseLastsSixteenSlots) {
  OneSlotFilter filter(32768.0f);
  TestSink sink(1);
  filter.put_subband_sample(0, 1.0f);
  for (int i = 0; i < 20; ++i) {
    sink.take(filter);
    sink.write_frame();
  }
  ASSERT_EQ(sink.samples.size(), 640u);
  bool any = false;
  for (size_t i = 0; i < 512; ++i) any |= sink.samples[i] != 0;
  EXPECT_TRUE(any);
  for (size_t i = 512; i < 640; ++i) ASSERT_EQ(sink.samples[i], 0) << i;
}

TEST(PolyphaseFilterTest, InputsAreClearedAfterEachSlot) {
  OneSlotFilter filter(32768.0f);
  TestSink sink(1);
  filter.put_subband_sample(5, 0.5f);
  EXPECT_EQ(filter.subband_sample(5), 0.5f);
  sink.take(filter);
  EXPECT_EQ(filter.subband_sample(5), 0.0f);
}

TEST(PolyphaseFilterTest, ClipsAndTruncates) {
  // A constant subband-0 input settles into a constant output proportional
  // to the gain; pick gains that put the output above, below and inside the range.
  struct Case {
    float gain;
    int16_t expected_sign;
  };
  for (const Case c : {Case{1e6f, 1}, Case{-1e6f, -1}}) {
    OneSlotFilter filter(c.gain);
    TestSink sink(1);
    for (int i = 0; i < 40; ++i) {
      filter.put_subband_sample(0, 1.0f);
      sink.take(filter);
      sink.write_frame();
    }
    EXPECT_EQ(sink.samples.back(), c.expected_sign > 0 ? 32767 : -32768);
    EXPECT_GT(filter.clip_count(), 0u);
    EXPECT_GT(filter.clip_peak(), 0.5);
  }
  OneSlotFilter quiet(0.0f);
  TestSink sink(1);
  quiet.put_subband_sample(0, 1.0f);
  sink.take(quiet);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(sink.frame_buffer[j], 0);
  EXPECT_EQ(quiet.clip_count(), 0u);
}

TEST(PolyphaseFilterTest, NanGainGivesSilence) {
  OneSlotFilter filter(std::nanf(""));
  TestSink sink(1);
  filter.put_subband_sample(0, 1.0f);
  sink.take(filter);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(sink.frame_buffer[j], 0);
}

TEST(PolyphaseFilterTest, TwoFiltersInterleave) {
  OneSlotFilter left(32768.0f), right(-32768.0f);
  TestSink sink(2);
  for (int i = 0; i < 36; ++i) {
    left.put_subband_sample(1, 0.3f);
    right.put_subband_sample(1, 0.3f);
    sink.take(left);
    sink.take(right, 1);
  }
  EXPECT_EQ(sink.frame_bytes(), 36u * 32 * 2 * 2);
  for (size_t i = 0; i < 36 * 32; ++i) {
    // Right is the left negated, up to truncation toward zero.
    ASSERT_EQ(sink.frame_buffer[2 * i], -sink.frame_buffer[2 * i + 1]) << i;
  }
}

// A slot is 32 samples at the stride given, and nothing else is written.
TEST(PolyphaseFilterTest, WritesExactlyOneSlotAtItsStride) {
  OneSlotFilter filter(32768.0f);
  filter.put_subband_sample(0, 1.0f);
  for (int i = 0; i < 8; ++i) {
    filter.put_subband_sample(0, 1.0f);
    int16_t dummy[64];
    filter.synthesize(dummy, 2);
  }
  std::vector<int16_t> pcm(2 + 64 + 2, 12345);
  filter.put_subband_sample(0, 1.0f);
  filter.synthesize(pcm.data() + 2, 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const bool written = i >= 2 && i < 2 + 64 && (i - 2) % 2 == 0;
    if (!written) {
      EXPECT_EQ(pcm[i], 12345) << i;
    }
  }
  EXPECT_NE(pcm[2 + 2 * 10], 12345);
  EXPECT_EQ(filter.samples_output(), 9u * 32);
}

// Several slots at once (one per vector lane, the last block partly empty)
// give the bytes of the same slots run one at a time, clipped ones and the
// clip count included, at either stride.
class SlotBatchTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SlotBatchTest, EqualsOneSlotAtATime) {
  const uint32_t batch = GetParam();
  constexpr uint32_t total = 72;
  std::mt19937 random(batch);
  std::uniform_real_distribution<float> value(-1.5f, 1.5f);
  static float in[total][32];
  for (uint32_t s = 0; s < total; ++s)
    for (uint32_t sb = 0; sb < 32; ++sb) in[s][sb] = sb % 7 == s % 3 ? 0.0f : value(random) / static_cast<float>(1 + sb / 4);
  for (uint32_t stride : {1u, 2u}) {
    OneSlotFilter single(32768.0f);
    PolyphaseFilter batched(32768.0f);
    std::vector<int16_t> expected(total * 32 * stride, 7), actual(total * 32 * stride, 7);
    for (uint32_t s = 0; s < total; ++s) {
      for (uint32_t sb = 0; sb < 32; ++sb) single.put_subband_sample(sb, in[s][sb]);
      single.synthesize(expected.data() + 32 * stride * s, stride);
    }
    for (uint32_t s = 0; s < total; s += batch)
      batched.synthesize_slots(in + s, std::min(batch, total - s), actual.data() + 32 * stride * s, stride);
    EXPECT_EQ(actual, expected) << "stride " << stride;
    EXPECT_EQ(batched.samples_output(), single.samples_output());
    EXPECT_EQ(batched.clip_count(), single.clip_count());
    EXPECT_GT(batched.clip_count(), 0u);
    EXPECT_EQ(batched.clip_peak(), single.clip_peak());
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, SlotBatchTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 8u, 11u, 12u, 18u, 36u),
                         [](const ::testing::TestParamInfo<uint32_t>& slots) { return "batch_of_" + std::to_string(slots.param); });

// Random slots for the tests below, some of them loud enough to clip.
void random_slots(std::mt19937& random, float (*in)[32], uint32_t n, float range) {
  std::uniform_real_distribution<float> value(-range, range);
  for (uint32_t s = 0; s < n; ++s)
    for (float& v : in[s]) v = value(random);
}

// Float samples are the 16-bit ones before truncation and clipping: within
// one step of 16 bits (plus the float's own rounding) where those are not
// clipped, and beyond full scale where they are.
TEST(FloatSynthesisTest, MatchesSixteenBitSamples) {
  PolyphaseFilter sixteen(32768.0f), floating(32768.0f);
  std::mt19937 random(11);
  static float in[36][32];
  std::vector<int16_t> s16(36 * 32);
  std::vector<float> f(36 * 32);
  uint32_t beyond_full_scale = 0, compared = 0;
  for (int frame = 0; frame < 20; ++frame) {
    random_slots(random, in, 36, frame % 2 == 0 ? 1.5f : 0.3f);
    sixteen.synthesize_slots(in, 36, s16.data(), 1);
    floating.synthesize_slots(in, 36, f.data(), 1);
    for (size_t i = 0; i < f.size(); ++i) {
      const double scaled = static_cast<double>(f[i]) * 32768.0;
      if (scaled > 32767.0 || scaled < -32768.0) {
        ASSERT_EQ(s16[i], scaled > 0 ? 32767 : -32768) << "frame " << frame << " sample " << i;
        beyond_full_scale += std::fabs(f[i]) > 1.0f;
      } else {
        ASSERT_LT(std::fabs(scaled - s16[i]), 1.0 + std::fabs(scaled) * 0x1p-24) << "frame " << frame << " sample " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(beyond_full_scale, 0u);
  EXPECT_GT(compared, 5000u);
  EXPECT_GT(sixteen.clip_count(), 0u);
  EXPECT_EQ(floating.clip_count(), 0u);
  EXPECT_EQ(floating.clip_peak(), 0.0);
  EXPECT_EQ(floating.samples_output(), sixteen.samples_output());
}

// A filter switching between 16-bit and float samples frame by frame gives
// each frame as a filter that only ever gave that kind would have.
TEST(FloatSynthesisTest, SwitchingKeepsTheFilterState) {
  PolyphaseFilter only16(32768.0f), only_float(32768.0f), switching(32768.0f);
  std::mt19937 random(5);
  static float in[36][32];
  for (int frame = 0; frame < 12; ++frame) {
    random_slots(random, in, 36, 0.8f);
    const uint32_t n = frame % 3 == 0 ? 12 : 36;
    const uint32_t stride = frame % 4 == 1 ? 2 : 1;
    std::vector<int16_t> a(32 * n * stride), b(32 * n * stride);
    std::vector<float> fa(32 * n * stride), fb(32 * n * stride);
    only16.synthesize_slots(in, n, a.data(), stride);
    only_float.synthesize_slots(in, n, fa.data(), stride);
    if (frame % 2 == 0) {
      switching.synthesize_slots(in, n, b.data(), stride);
      ASSERT_EQ(a, b) << "frame " << frame;
    } else {
      switching.synthesize_slots(in, n, fb.data(), stride);
      ASSERT_EQ(0, std::memcmp(fa.data(), fb.data(), sizeof(float) * fa.size())) << "frame " << frame;
    }
  }
  EXPECT_EQ(switching.samples_output(), only16.samples_output());
}

TEST(SlotKernelTest, ThePortableOneComesFirst) {
  const SynthesisKernels usable = usable_synthesis_kernels();
  ASSERT_GE(usable.count, 1u);
  EXPECT_STREQ(usable.kernel[0]->name, "portable");
}

// The kernels of the processor's own instruction sets (none on processors
// other than x86-64).
std::vector<const SynthesisKernel*> wider_kernels() {
  const SynthesisKernels usable = usable_synthesis_kernels();
  return std::vector<const SynthesisKernel*>(usable.kernel + 1, usable.kernel + usable.count);
}

class WiderSlotKernelTest : public ::testing::TestWithParam<const SynthesisKernel*> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WiderSlotKernelTest);

// Every kernel the processor runs gives the samples of the portable one,
// 16-bit and float, and the same clip count.
TEST_P(WiderSlotKernelTest, AgreesWithThePortableOne) {
  const SynthesisKernel& reference = synthesis_kernel_portable;
  {
    const SynthesisKernel& kernel = *GetParam();
    std::mt19937 random(3);
    static float in[36][32];
    auto expected = std::make_unique<SynthesisState>();
    for (uint32_t t = 0; t < 16; ++t)
      for (uint32_t j = 0; j < 32; ++j)
        expected->window_taps[t][j] = expected->window_taps[t + 16][j] = synthesis_window()[j][t] * 32768.0f;
    expected->gain = 32768.0f;
    auto actual = std::make_unique<SynthesisState>(*expected);
    for (int frame = 0; frame < 8; ++frame) {
      random_slots(random, in, 36, 1.2f);
      const uint32_t n = frame % 2 == 0 ? 36 : 13;
      if (frame % 4 < 2) {
        int16_t a[36 * 32], b[36 * 32];
        reference.pcm16(*expected, in, n, a, 1);
        kernel.pcm16(*actual, in, n, b, 1);
        ASSERT_TRUE(std::equal(a, a + 32 * n, b)) << kernel.name << " frame " << frame;
      } else {
        float a[36 * 32], b[36 * 32];
        reference.pcm_float(*expected, in, n, a, 1);
        kernel.pcm_float(*actual, in, n, b, 1);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(float) * 32 * n)) << kernel.name << " frame " << frame;
      }
    }
    EXPECT_EQ(expected->clip_count, actual->clip_count);
    EXPECT_GT(actual->clip_count, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Usable, WiderSlotKernelTest, ::testing::ValuesIn(wider_kernels()),
                         [](const ::testing::TestParamInfo<const SynthesisKernel*>& param_info) {
                           return std::string(param_info.param->name);
                         });

}  // namespace
}  // namespace tembra
