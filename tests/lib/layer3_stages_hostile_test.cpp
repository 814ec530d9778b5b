// The Layer III stages fed with whatever a damaged or hostile stream can put
// into the side information and scale factors, and beyond: every index must
// stay inside its table and every output must stay a finite number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "layer3/alias_reduction.h"
#include "layer3/hybrid_synthesis.h"
#include "layer3/reorder.h"
#include "layer3/requantize.h"
#include "layer3/stereo.h"

namespace tembra {
namespace {

// Drives extreme and random granule records through requantization, stereo, reordering, alias
// reduction and hybrid synthesis, asserting finite samples along the way. Pipeline owns the
// buffers between the stages; run() requantizes both channels first, because stereo processing
// reads them together, then takes them one at a time through the rest. The overlap buffer starts
// at zero and carries over between calls on one Pipeline, so a granule also meets what the
// previous one left there. The last test calls process_stereo alone, with chosen right-channel
// lines and positions. Fixed seeds make a failure repeatable with the same standard library.
struct Pipeline {
  int32_t quantized[576];
  float requantized[2][576];
  float stereo_processed[2][576];
  float reordered[576];
  float alias_reduced[576];
  float overlap[2][18][32] = {};

  // One granule of both channels, as the frame driver runs it.
  void run(const GranuleInfo (&granule)[2], const ScaleFactors (&scalefactors)[2], int frequency, uint32_t mode,
           uint32_t extension, uint32_t channels, OutputChannels output, std::mt19937& rng) {
    // The index is used unchecked, so callers must pass 0 to 2.
    const ScaleFactorBands& bands = scalefactor_bands[frequency];
    for (int ch = 0; ch < 2; ++ch) {
      fill_quantized(rng);
      requantize(quantized, granule[ch], scalefactors[ch], bands, requantized[ch]);
      // A fatal assertion here returns from run() only, which is why the tests ask
      // HasFatalFailure() after each call.
      for (float v : requantized[ch]) ASSERT_TRUE(std::isfinite(v));
    }
    // Stereo sees granule[0] alone, while the later stages use granule[ch], so random records can
    // give the stages different block layouts.
    process_stereo(requantized, granule[0], scalefactors[1], bands, mode, extension, channels, output,
                   stereo_processed);
    for (int ch = 0; ch < 2; ++ch) {
      // One channel or a mono mix leaves the right output unwritten; going on would check stale or
      // unset floats.
      if (ch == 1 && (channels < 2 || output == mix_to_mono)) break;
      for (float v : stereo_processed[ch]) ASSERT_TRUE(std::isfinite(v));
      reorder(stereo_processed[ch], granule[ch], bands, reordered);
      reduce_aliasing(reordered, granule[ch], alias_reduced);
      float slots[18][32];
      hybrid_synthesis(alias_reduced, granule[ch], overlap[ch], slots);
      for (const auto& slot : slots)
        for (float v : slot) ASSERT_TRUE(std::isfinite(v));
    }
  }

  // Mostly the largest magnitudes Huffman decoding can give, with some
  // values no decoder should ever produce.
  void fill_quantized(std::mt19937& rng) {
    // The magnitude of int_min does not fit in int32_t, so it catches a stage that negates in 32
    // bits.
    constexpr int32_t int_min = std::numeric_limits<int32_t>::min();
    constexpr int32_t int_max = std::numeric_limits<int32_t>::max();
    // Repeats act as weights: with nine equally likely picks, 8206 comes up in four of them. It is
    // 15 plus the largest 13-bit linbits value, 8191.
    constexpr int32_t special[] = {int_min, int_max, 0, -8206, 8206, 8206, 8206, 8206};
    std::uniform_int_distribution<int> pick(0, 8);
    std::uniform_int_distribution<int32_t> any(int_min, int_max);
    for (int32_t& q : quantized) {
      const int choice = pick(rng);
      q = choice == 8 ? any(rng) : special[choice];
    }
  }
};

GranuleInfo maximal_granule() {
  GranuleInfo g{};
  g.part2_3_length = 4095;
  g.big_values = 511;
  g.global_gain = 255;
  g.scalefac_compress = 15;
  g.window_switching_flag = 1;
  // Short blocks rather than the field's maximum of 3, since subblock_gain and the mixed flag
  // matter for them. LargestFieldValues overrides this to cover the other types.
  g.block_type = 2;
  g.mixed_block_flag = 1;
  for (uint32_t& v : g.table_select) v = 31;
  for (uint32_t& v : g.subblock_gain) v = 7;
  g.region0_count = 15;
  g.region1_count = 7;
  g.preflag = 1;
  g.scalefac_scale = 1;
  g.count1table_select = 1;
  return g;
}

// Fills the long and the short table alike, so the value is met whichever layout the granule
// selects.
ScaleFactors constant_scalefactors(int32_t value) {
  ScaleFactors sf{};
  for (int32_t& v : sf.scalefac_l) v = value;
  for (auto& window : sf.scalefac_s)
    for (int32_t& v : window) v = value;
  return sf;
}

// The largest values the stream's field widths allow, for every layout.
TEST(Layer3StagesHostileTest, LargestFieldValues) {
  std::mt19937 rng(1);
  // One Pipeline serves all 384 runs, so the overlap left by one block layout feeds the next.
  Pipeline p;
  for (uint32_t block_type = 0; block_type < 4; ++block_type)
    for (uint32_t mixed = 0; mixed < 2; ++mixed)
      for (int frequency = 0; frequency < 3; ++frequency) {
        GranuleInfo g = maximal_granule();
        g.block_type = block_type;
        g.mixed_block_flag = mixed;
        const GranuleInfo granule[2] = {g, g};
        // 15 is the largest value a 4-bit scale factor can hold.
        const ScaleFactors scalefactors[2] = {constant_scalefactors(15), constant_scalefactors(15)};
        for (uint32_t extension = 0; extension < 4; ++extension)
          for (uint8_t output = 0; output < 4; ++output) {
            p.run(granule, scalefactors, frequency, 1, extension, 2, static_cast<OutputChannels>(output), rng);
            if (HasFatalFailure()) return;
          }
      }
}

// Random fields and scale factors of any 32-bit value, including values the
// side-information reader can never produce.
TEST(Layer3StagesHostileTest, RandomRecords) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<uint32_t> word(0, std::numeric_limits<uint32_t>::max());
  std::uniform_int_distribution<uint32_t> small(0, 20);
  // Reaches past the legal 0 to 15 on both sides, but stays small enough to give gains that differ
  // from full saturation.
  std::uniform_int_distribution<int32_t> scalefac(-40, 80);
  std::uniform_int_distribution<int> pick(0, 3);
  // A field is 0, 1, a small value or any word.
  auto field = [&] {
    const int choice = pick(rng);
    // Half of the draws are 0 or 1, so flags often hold legal values and the code behind them is
    // reached.
    return choice < 2 ? static_cast<uint32_t>(choice) : choice == 2 ? small(rng) : word(rng);
  };
  auto scale_value = [&] { return pick(rng) == 3 ? static_cast<int32_t>(word(rng)) : scalefac(rng); };
  Pipeline p;
  for (int round = 0; round < 300; ++round) {
    GranuleInfo granule[2];
    ScaleFactors scalefactors[2];
    for (int ch = 0; ch < 2; ++ch) {
      GranuleInfo& g = granule[ch];
      g.part2_3_length = field();
      g.big_values = field();
      g.global_gain = field();
      g.scalefac_compress = field();
      g.window_switching_flag = field();
      // At least half of the granules use short blocks, whose paths do the most indexing.
      g.block_type = pick(rng) < 2 ? 2u : field();
      g.mixed_block_flag = field();
      for (uint32_t& v : g.table_select) v = field();
      for (uint32_t& v : g.subblock_gain) v = field();
      g.region0_count = field();
      g.region1_count = field();
      g.preflag = field();
      g.scalefac_scale = field();
      g.count1table_select = field();
      for (int32_t& v : scalefactors[ch].scalefac_l) v = scale_value();
      for (auto& window : scalefactors[ch].scalefac_s)
        for (int32_t& v : window) v = scale_value();
    }
    // Stays legal, because run() indexes the band table with it.
    const int frequency = round % 3;
    // Mostly joint stereo with two channels, since other values would bypass the mid/side and
    // intensity paths.
    const uint32_t mode = pick(rng) == 0 ? field() : 1u;
    const uint32_t extension = field();
    const uint32_t channels = pick(rng) == 0 ? field() : 2u;
    const auto output = static_cast<OutputChannels>(pick(rng));
    p.run(granule, scalefactors, frequency, mode, extension, channels, output, rng);
    if (HasFatalFailure()) return;
  }
}

// Intensity positions of every 4-bit value and beyond, with a right channel
// that is silent above a random line, so every band selection path runs.
TEST(Layer3StagesHostileTest, EveryIntensityPosition) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> line(0, 575);
  std::uniform_int_distribution<int32_t> position(-3, 20);
  float requantized[2][576], out[2][576];
  for (int round = 0; round < 200; ++round) {
    const int last = line(rng);
    for (int j = 0; j < 576; ++j) {
      // Cycles through -3e9 to 3e9 in steps of 1e9; a line with j % 7 == 3 is zero, so silent left
      // lines occur too.
      requantized[0][j] = 1.0e9f * static_cast<float>((j % 7) - 3);
      // The last non-zero right line is exactly `last`, which decides where the search for
      // intensity bands ends.
      requantized[1][j] = j <= last ? -1.0e9f : 0.0f;
    }
    ScaleFactors right{};
    for (int32_t& v : right.scalefac_l) v = position(rng);
    for (auto& window : right.scalefac_s)
      for (int32_t& v : window) v = position(rng);
    const GranuleInfo granule = round % 3 == 0 ? GranuleInfo{} : maximal_granule();
    GranuleInfo g = granule;
    // Alternating the flag gives both the default and the maximal granule a mixed and an unmixed
    // variant.
    g.mixed_block_flag = static_cast<uint32_t>(round % 2);
    for (uint8_t output = 0; output < 4; ++output) {
      process_stereo(requantized, g, right, scalefactor_bands[round % 3], 1, 3, 2,
                     static_cast<OutputChannels>(output), out);
      for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
      // The mono mix does not write out[1], so its content would come from an earlier call or be
      // unset.
      if (output != mix_to_mono) {
        for (float v : out[1]) ASSERT_TRUE(std::isfinite(v));
      }
    }
  }
}

}  // namespace
}  // namespace tembra
