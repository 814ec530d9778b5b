// The play order generator and the shuffle.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "player/settings.h"
#include "support/param_names.h"

namespace tembra {
namespace {

TEST(RandomGeneratorTest, FollowsTheLinearCongruentialSequence) {
  // The classic generator: seed 1 starts 16838, 5758, 10113, 17515.
  RandomGenerator random(1);
  EXPECT_EQ(random.draw(), 16838u);
  EXPECT_EQ(random.draw(), 5758u);
  EXPECT_EQ(random.draw(), 10113u);
  EXPECT_EQ(random.draw(), 17515u);
}

// Orders worked out by hand from the algorithm: seed = seconds * 1009, one
// draw discarded, then entry k swapped with k + (draw mod (count - k)).
// For 1000 s and five entries the draws are 6397, 1063, 2857, 9283, so the
// swaps are 0<->2, 1<->4, 2<->3, 3<->4: abcde, cbade, ceadb, cedab, cedba.
struct ShuffleCase {
  const char* name;
  uint32_t seconds;
  const char* entries;   // one letter per entry
  const char* expected;  // the same letters in the shuffled order
};

void PrintTo(const ShuffleCase& c, std::ostream* os) {
  *os << c.name << " (" << c.seconds << " s, " << c.entries << ")";
}

const ShuffleCase shuffle_cases[] = {
    {"TwoSwapped", 1000u, "ab", "ba"},
    {"TwoKept", 123456u, "ab", "ab"},
    {"FiveAt1000", 1000u, "abcde", "cedba"},
    {"FiveAt123456", 123456u, "abcde", "acdeb"},
    {"FiveAt1700000000", 1700000000u, "abcde", "cedab"},
    {"FiveAtZero", 0u, "abcde", "dbace"},
    {"EightAt1000", 1000u, "abcdefgh", "fhdgbaec"},
    {"EightAt1700000000", 1700000000u, "abcdefgh", "cbdaeghf"},
};

class ShuffleOrderTest : public ::testing::TestWithParam<ShuffleCase> {};

TEST_P(ShuffleOrderTest, GivesTheOrderWorkedOutByHand) {
  const ShuffleCase& c = GetParam();
  const std::string letters = c.entries;
  // Names and comments must outlive the list; the comment of "a" is "A".
  std::vector<std::string> names, comments;
  for (char letter : letters) {
    names.emplace_back(1, letter);
    comments.emplace_back(1, static_cast<char>(letter - 'a' + 'A'));
  }
  PlayList list;
  for (size_t i = 0; i < letters.size(); ++i) list.add(names[i].c_str(), comments[i].c_str());

  list.shuffle(c.seconds * 1009u);

  std::string order;
  for (int i = 0; i < list.count(); ++i) {
    order += list.file_name(i);
    EXPECT_EQ(list.comment(i)[0], list.file_name(i)[0] - 'a' + 'A') << "entry " << i;
  }
  EXPECT_EQ(order, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ShuffleOrderTest, ::testing::ValuesIn(shuffle_cases),
                         test::CaseName());

TEST(ShuffleTest, EveryOrderIsReachable) {
  static const char* names[3] = {"a", "b", "c"};
  std::set<std::string> orders;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    PlayList list;
    for (const char* n : names) list.add(n, PlayList::no_comment);
    list.shuffle(seed * 1009u);
    orders.insert(std::string() + list.file_name(0) + list.file_name(1) + list.file_name(2));
  }
  EXPECT_EQ(orders.size(), 6u);
}

}  // namespace
}  // namespace tembra
