// The synthesis filter's phase: a filter that took only the last slots of
// a run, moved to the phase the whole run left, gives the very bits of the
// filter that took the whole run (its history reaches 16 slots back).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "synthesis/polyphase_filter.h"

namespace tembra {
namespace {

TEST(FilterPhase, ALateStartMovedToThePhaseGivesTheSameBits) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-0.4f, 0.4f);
  constexpr uint32_t slots = 75;
  std::vector<float> in(slots * 32);
  for (float& v : in) v = value(random);
  const auto rows = reinterpret_cast<const float(*)[32]>(in.data());

  for (const uint32_t late : {20u, 21u, 33u, 46u}) {
    auto whole = std::make_unique<PolyphaseFilter>(32768.0f);
    std::vector<int16_t> expected(slots * 32);
    whole->synthesize_slots(rows, slots, expected.data(), 1);
    EXPECT_EQ(whole->phase(), slots % 16);

    // Starts 17 slots before `late`, at that phase.
    const uint32_t first = late - 17;
    auto partial = std::make_unique<PolyphaseFilter>(32768.0f);
    partial->set_phase(first % 16);
    std::vector<int16_t> got((slots - first) * 32);
    partial->synthesize_slots(rows + first, slots - first, got.data(), 1);
    EXPECT_TRUE(std::equal(got.begin() + 17 * 32, got.end(), expected.begin() + late * 32)) << late;

    // Moved to the phase after its own start: the same again.
    auto moved = std::make_unique<PolyphaseFilter>(32768.0f);
    moved->synthesize_slots(rows + first, 17, got.data(), 1);
    moved->set_phase(late % 16);
    EXPECT_EQ(moved->phase(), late % 16);
    moved->synthesize_slots(rows + late, slots - late, got.data(), 1);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + (slots - late) * 32, expected.begin() + late * 32)) << late;
  }
}

}  // namespace
}  // namespace tembra
