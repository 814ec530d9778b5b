// The play order generator and the shuffle.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "player/settings.h"

namespace tembra {
namespace {

// Pins down the exact numbers drawn by the generator and the permutation that PlayList::shuffle()
// makes from them. The shuffle test replays the algorithm with its own generator on the same seed,
// so a change in the number or order of draws shows up as a different play order.
TEST(RandomGeneratorTest, FollowsTheLinearCongruentialSequence) {
  // The classic generator: seed 1 starts 16838, 5758, 10113, 17515.
  RandomGenerator random(1);
  EXPECT_EQ(random.draw(), 16838u);
  EXPECT_EQ(random.draw(), 5758u);
  EXPECT_EQ(random.draw(), 10113u);
  EXPECT_EQ(random.draw(), 17515u);
}

TEST(ShuffleTest, DrawsOnceThenSwapsEachEntryWithALaterOne) {
  static const char* names[5] = {"a", "b", "c", "d", "e"};
  static const char* comments[5] = {"1", "2", "3", "4", "5"};
  PlayList list;
  for (int i = 0; i < 5; ++i) list.add(names[i], comments[i]);
  const uint32_t seed = 123456u * 1009u;
  list.shuffle(seed);

  // The same permutation, worked out step by step.
  std::string expected = "abcde";
  RandomGenerator random(seed);
  // The first draw is discarded, as shuffle() does; without this, each later draw would be off by
  // one.
  random.draw();
  for (int k = 0; k < 4; ++k) {
    // j runs from k to 4, so an entry may stay in place; at k = 3 the remainder is 0 or 1, giving
    // 3 or 4.
    const int j = k + static_cast<int>(random.draw() % static_cast<uint32_t>(5 - k));
    std::swap(expected[static_cast<size_t>(k)], expected[static_cast<size_t>(j)]);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list.file_name(i)[0], expected[static_cast<size_t>(i)]);
    // Each comment stays with its file.
    EXPECT_EQ(list.comment(i)[0] - '1', list.file_name(i)[0] - 'a');
  }
}

TEST(ShuffleTest, EveryOrderIsReachable) {
  static const char* names[3] = {"a", "b", "c"};
  std::set<std::string> orders;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    PlayList list;
    for (const char* n : names) list.add(n, PlayList::no_comment);
    list.shuffle(seed * 1009u);
    orders.insert(std::string() + list.file_name(0) + list.file_name(1) + list.file_name(2));
  }
  // Three entries have 3! = 6 orders. A lost or doubled name would add a further string, so the
  // exact count rules that out too.
  EXPECT_EQ(orders.size(), 6u);
}

}  // namespace
}  // namespace tembra
