// Layer III Huffman decoding: the trees, single code words, and the regions
// of a granule with its bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "layer3/huffman_decoder.h"
#include "support/bit_writer.h"
#include "support/huffman_tree_walk.h"
#include "support/param_names.h"

namespace tembra {
namespace {

using test::BitWriter;
using test::decode_pair;
using test::decode_quadruple;
using test::decode_tree;

// One row of the data file: a value pair and its code word as '0' and '1' characters, first bit
// first. In tables 32 and 33, x is 0 and y packs the four values v w x y, v in the top bit.
struct Code {
  uint32_t x, y;
  std::string bits;
};

// The code tables as listed in the data file the trees were generated from.
const std::map<uint32_t, std::vector<Code>>& code_file() {
  // Parsed on the first call and kept for the whole run, so the references handed out stay valid.
  // If the file cannot be opened the map is empty, and at() in the callers throws, which fails the
  // test.
  static const std::map<uint32_t, std::vector<Code>> codes = [] {
    std::map<uint32_t, std::vector<Code>> result;
    std::ifstream in(TEMBRA_SOURCE_DIR "/tools/data/huffman_codes.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      uint32_t table, x, y, length;
      std::string bits;
      // The length field is read just to step past it; the tests take the length from the code
      // string itself.
      fields >> table >> x >> y >> length >> bits;
      result[table].push_back({x, y, bits});
    }
    return result;
  }();
  return codes;
}

// Searches the rows of one table in turn. A missing pair records a non-fatal failure and gives an
// empty string, so the calling test runs on; a table without rows makes at() throw.
std::string code_of(uint32_t table, uint32_t x, uint32_t y) {
  for (const Code& c : code_file().at(table))
    if (c.x == x && c.y == y) return c.bits;
  ADD_FAILURE() << "no code for " << x << "," << y << " in table " << table;
  return {};
}

// Callers often pass a temporary writer that is gone before the first read, so the reservoir has
// to hold the bits itself once this returns.
std::unique_ptr<BitReservoir> reservoir_with(const BitWriter& w) {
  auto r = std::make_unique<BitReservoir>();
  w.load_into(*r);
  return r;
}

struct TableCase {
  uint32_t table;
  uint32_t x_size, y_size, linbits, pair_count;
  // Tables 17 to 23 share the tree of 16, and 25 to 31 that of 24; within a group just linbits
  // differs.
  uint32_t tree_of;  // table whose tree it uses
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << "table " << c.table; }

class HuffmanTableRecordTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(HuffmanTableRecordTest, MatchesTheCodeTable) {
  const TableCase c = GetParam();
  const HuffmanTable& t = huffman_tables[c.table];
  EXPECT_EQ(std::string(t.name), std::to_string(c.table));
  EXPECT_EQ(t.x_size, c.x_size);
  EXPECT_EQ(t.y_size, c.y_size);
  EXPECT_EQ(t.linbits, c.linbits);
  EXPECT_EQ(t.pair_count, c.pair_count);
  // Tables 0, 4 and 14 have no pairs and must have a null tree. For the others the pointers are
  // compared, not the contents: table 23 has to point at the very array of table 16, not at a
  // copy.
  if (c.pair_count == 0)
    EXPECT_EQ(t.tree, nullptr);
  else
    EXPECT_EQ(t.tree, huffman_tables[c.tree_of].tree);
}

INSTANTIATE_TEST_SUITE_P(
    AllTables, HuffmanTableRecordTest,
    ::testing::Values(
        TableCase{0, 0, 0, 0, 0, 0}, TableCase{1, 2, 2, 0, 7, 1}, TableCase{2, 3, 3, 0, 17, 2},
        TableCase{3, 3, 3, 0, 17, 3}, TableCase{4, 0, 0, 0, 0, 4}, TableCase{5, 4, 4, 0, 31, 5},
        TableCase{6, 4, 4, 0, 31, 6}, TableCase{7, 6, 6, 0, 71, 7}, TableCase{8, 6, 6, 0, 71, 8},
        TableCase{9, 6, 6, 0, 71, 9}, TableCase{10, 8, 8, 0, 127, 10},
        TableCase{11, 8, 8, 0, 127, 11}, TableCase{12, 8, 8, 0, 127, 12},
        TableCase{13, 16, 16, 0, 511, 13}, TableCase{14, 0, 0, 0, 0, 14},
        TableCase{15, 16, 16, 0, 511, 15}, TableCase{16, 16, 16, 1, 511, 16},
        TableCase{17, 16, 16, 2, 511, 16}, TableCase{18, 16, 16, 3, 511, 16},
        TableCase{19, 16, 16, 4, 511, 16}, TableCase{20, 16, 16, 6, 511, 16},
        TableCase{21, 16, 16, 8, 511, 16}, TableCase{22, 16, 16, 10, 511, 16},
        TableCase{23, 16, 16, 13, 511, 16}, TableCase{24, 16, 16, 4, 512, 24},
        TableCase{25, 16, 16, 5, 512, 24}, TableCase{26, 16, 16, 6, 512, 24},
        TableCase{27, 16, 16, 7, 512, 24}, TableCase{28, 16, 16, 8, 512, 24},
        TableCase{29, 16, 16, 9, 512, 24}, TableCase{30, 16, 16, 11, 512, 24},
        TableCase{31, 16, 16, 13, 512, 24}, TableCase{32, 1, 16, 0, 31, 32},
        TableCase{33, 1, 16, 0, 31, 33}),
    [](const ::testing::TestParamInfo<TableCase>& param) {
      // A gtest name must be unique and may not contain spaces, so this joins word and number,
      // where PrintTo puts a space between them.
      return "table" + std::to_string(param.param.table);
    });

// insert().second is true just the first time a pointer is seen, so a shared tree adds its pairs
// once: tables 16 to 23 together add 511, not eight times that.
TEST(HuffmanTablesTest, SeventeenDistinctTreesHold2804Pairs) {
  std::set<const uint8_t(*)[2]> trees;
  uint32_t pairs = 0;
  for (const HuffmanTable& t : huffman_tables)
    if (t.tree != nullptr && trees.insert(t.tree).second) pairs += t.pair_count;
  EXPECT_EQ(trees.size(), 17u);
  EXPECT_EQ(pairs, 2804u);
}

// Walks every path of a tree; reports the leaves and checks that every
// step stays inside the tree and every path ends within 19 bits.
void walk(const HuffmanTable& t, uint32_t node, uint32_t depth, std::vector<uint32_t>& leaves,
          uint32_t& deepest) {
  ASSERT_LT(node, t.pair_count);
  // A first step of 0 marks a leaf, whose second byte is the value. In an inner node the two bytes
  // are the forward steps taken on a 0 bit and on a 1 bit.
  if (t.tree[node][0] == 0) {
    leaves.push_back(t.tree[node][1]);
    deepest = std::max(deepest, depth);
    return;
  }
  // A node reached after 19 bits has to be a leaf. The check comes after the leaf test, so a leaf
  // at depth 19 passes, and it also bounds the recursion.
  ASSERT_LT(depth, 19u) << "path longer than 19 bits in table " << t.name;
  EXPECT_EQ(t.tree[node][1], 1u) << "1-subtree must follow its node";
  for (uint32_t bit = 0; bit < 2; ++bit) {
    uint32_t next = node;
    uint32_t step;
    // Steps are bytes, so a subtree more than 255 pairs away needs a relay. A step of at least
    // huffman_relay_step lands on a pair that is no node; the step for the same bit is added from
    // there, and no further bit is read. In table 24 the jump is 250 + 85 = 335.
    do {
      ASSERT_LT(next, t.pair_count);
      step = t.tree[next][bit];
      next += step;
    } while (step >= huffman_relay_step);
    walk(t, next, depth + 1, leaves, deepest);
  }
}

// The parameter is a table number, one for each distinct tree.
class HuffmanTreeTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HuffmanTreeTest, EveryPathEndsInALeafWithinNineteenBits) {
  const HuffmanTable& t = huffman_tables[GetParam()];
  std::vector<uint32_t> leaves;
  uint32_t deepest = 0;
  walk(t, 0, 0, leaves, deepest);
  const uint32_t values = t.x_size * t.y_size;
  // The right number of leaves and no duplicates among them; that each code leads to its own value
  // is left to the next test.
  EXPECT_EQ(leaves.size(), values);
  EXPECT_EQ(std::set<uint32_t>(leaves.begin(), leaves.end()).size(), values) << "duplicate leaf";
  EXPECT_LE(deepest, 19u);
  // Table 13 really reaches 19 bits, so the limit cannot be lowered.
  if (GetParam() == 13) {
    EXPECT_EQ(deepest, 19u);
  }
  // Pairs: one per leaf and node, plus the relays of long jumps.
  EXPECT_EQ(t.pair_count, 2 * values - 1 + (GetParam() == 24 ? 1 : 0));
}

TEST_P(HuffmanTreeTest, EveryCodeDecodesToItsOwnValue) {
  const uint32_t table = GetParam();
  const HuffmanTable& t = huffman_tables[table];
  const std::vector<Code>& codes = code_file().at(table);
  // Without this check a data file with missing rows would pass, since the loop below visits just
  // the rows that are there.
  EXPECT_EQ(codes.size(), t.x_size * t.y_size);
  for (const Code& c : codes) {
    BitWriter w;
    // The 16 bits behind the code give a decoder that reads too far something to consume, which
    // then shows in bit_position.
    w.put(c.bits).put(0xAAAA, 16);
    auto r = reservoir_with(w);
    // A leaf packs the pair as x * 16 + y, so (2, 1) is 33.
    EXPECT_EQ(decode_tree(*r, t.tree), c.x * 16 + c.y) << "table " << table << " code " << c.bits;
    EXPECT_EQ(r->bit_position, static_cast<int32_t>(c.bits.size())) << "code " << c.bits;
  }
}

INSTANTIATE_TEST_SUITE_P(DistinctTrees, HuffmanTreeTest,
                         ::testing::Values(1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 15u,
                                           16u, 24u, 32u, 33u),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                           return "table" + std::to_string(param.param);
                         });

// The lookup tables decode every code of the data file to its value with
// exactly its length, whatever bits follow it.
class HuffmanLookupTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HuffmanLookupTest, EveryCodeOfTheDataFileLooksUpToItsValue) {
  const uint32_t table = GetParam();
  const HuffmanLookup& lookup = huffman_lookups[table];
  ASSERT_NE(lookup.entries, nullptr);
  for (const Code& c : code_file().at(table)) {
    // Zeros, ones and a mixed pattern behind the code: a short code fills many entries of a level,
    // and whichever one the following bits select must give the same value and length.
    for (const uint64_t tail : {uint64_t{0}, ~uint64_t{0}, uint64_t{0xA5A5A5A5A5A5A5A5}}) {
      uint64_t code = 0;
      for (char b : c.bits) code = code << 1 | (b == '1' ? 1 : 0);
      const auto length = static_cast<uint32_t>(c.bits.size());
      // The code is moved to the top of the 64-bit window and the tail fills the rest: "01" gives
      // 01 in bits 63 and 62 and tail >> 2 below. The length must be at least 1, as a shift by 64
      // is undefined.
      const uint64_t window = code << (64 - length) | tail >> length;
      uint64_t rest = window;
      uint32_t used = 0;
      EXPECT_EQ(lookup_code(lookup, rest, used), c.x * 16 + c.y) << "table " << table << " code " << c.bits;
      EXPECT_EQ(used, length) << "table " << table << " code " << c.bits;
      // rest must come back shifted by exactly the code's length, ready for the next lookup.
      EXPECT_EQ(rest, window << length);
    }
  }
}

// Every link stays inside its table, every level is 1 to 15 bits wide, and
// every leaf uses no more bits than its level has.
TEST_P(HuffmanLookupTest, LinksStayInsideTheTable) {
  const HuffmanLookup& lookup = huffman_lookups[GetParam()];
  ASSERT_GE(lookup.root_bits, 1u);
  ASSERT_LE(lookup.root_bits, 8u);
  // A work list that starts with the root level; each link found adds the level it points to.
  std::vector<std::pair<uint32_t, uint32_t>> levels{{0, lookup.root_bits}};  // first index, width
  for (size_t n = 0; n < levels.size(); ++n) {
    // Taken by value, because emplace_back below may move the vector's storage and would leave a
    // reference dangling. The outer loop uses an index for the same reason.
    const auto [first, width] = levels[n];
    ASSERT_LE(first + (1u << width), lookup.entry_count);
    for (uint32_t i = first; i < first + (1u << width); ++i) {
      const uint32_t e = lookup.entries[i];
      if ((e & huffman_lookup_link) != 0) {
        // A link holds the first index of the next level in its low 11 bits and that level's width
        // in the 4 bits above them.
        const uint32_t next_width = e >> 11 & 15;
        ASSERT_GE(next_width, 1u);
        // Since a link must point past the start of its own level, there can be no cycle and the
        // work list runs out.
        ASSERT_GT(e & 0x7FF, first) << "levels link forward only";
        levels.emplace_back(e & 0x7FF, next_width);
      } else {
        // A leaf has its bit count in bits 8 to 12. A count of 0 would consume nothing, so an
        // entry that was never filled fails here too.
        ASSERT_GE(e >> 8 & 31, 1u);
        ASSERT_LE(e >> 8 & 31, width);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DistinctTables, HuffmanLookupTest,
                         ::testing::Values(1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 15u,
                                           16u, 24u, 32u, 33u));

// Compares each table with those of lower number, so each pair is looked at once; 17 must have the
// same entries pointer as 16. Tables without a tree must have no lookup either.
TEST(HuffmanLookupTest, TablesSharingATreeShareTheLookup) {
  for (uint32_t table = 0; table < huffman_table_count; ++table) {
    const HuffmanTable& t = huffman_tables[table];
    const HuffmanLookup& lookup = huffman_lookups[table];
    EXPECT_EQ(lookup.entries == nullptr, t.tree == nullptr) << "table " << table;
    for (uint32_t other = 0; other < table; ++other) {
      if (t.tree != nullptr && huffman_tables[other].tree == t.tree) {
        EXPECT_EQ(huffman_lookups[other].entries, lookup.entries) << table << " " << other;
      }
    }
  }
}

TEST(HuffmanTreeTest, TableTwentyFourRelaysOneLongJump) {
  const HuffmanTable& t = huffman_tables[24];
  int relays = 0;
  for (uint32_t i = 0; i < t.pair_count; ++i) {
    // The second hop of 85 has to lie below the relay threshold, or it would be counted as a relay
    // too and the total would be 2.
    if (t.tree[i][0] >= huffman_relay_step) {
      EXPECT_EQ(t.tree[i][0], 250u);
      EXPECT_EQ(t.tree[i + 250][0], 85u);
      ++relays;
    }
  }
  EXPECT_EQ(relays, 1);
}

TEST(HuffmanPairTest, EmptyTablesReadNothing) {
  for (uint32_t table : {0u, 4u, 14u}) {
    auto r = reservoir_with(BitWriter().put(0xFFFF, 16));
    // Start values other than 0 show that decode_pair writes both zeros even when it reads no
    // bits.
    int32_t x = 7, y = 7;
    decode_pair(*r, huffman_tables[table], x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(r->bit_position, 0);
  }
}

// A sign bit of 1 means negative. Both values are nonzero, so two bits follow the code.
TEST(HuffmanPairTest, SignsFollowTheirValues) {
  // Table 1, (1, 1): x's sign then y's sign.
  auto r = reservoir_with(BitWriter().put(code_of(1, 1, 1)).put(1, 1).put(0, 1));
  int32_t x, y;
  decode_pair(*r, huffman_tables[1], x, y);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(r->bit_position, static_cast<int32_t>(code_of(1, 1, 1).size() + 2));
}

// The bits behind the code are all ones, so y would be -1 even if x wrongly took a sign bit; the
// end position, one bit past the code, is what tells the two apart.
TEST(HuffmanPairTest, ZeroValuesHaveNoSignBit) {
  auto r = reservoir_with(BitWriter().put(code_of(1, 0, 1)).put(1, 1).put(0xFF, 8));
  int32_t x, y;
  decode_pair(*r, huffman_tables[1], x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(r->bit_position, static_cast<int32_t>(code_of(1, 0, 1).size() + 1));
}

TEST(HuffmanPairTest, EscapeBitsComeBeforeEachSign) {
  // Table 23 (linbits 13): x = 15 + 8191, negative; y = 15 + 1, positive.
  const std::string code = code_of(16, 15, 15);
  // The code comes from table 16, whose tree table 23 shares. After it come x's 13 escape bits and
  // sign, then y's: 2 * 13 + 2 = 28 bits.
  auto r = reservoir_with(BitWriter().put(code).put(8191, 13).put(1, 1).put(1, 13).put(0, 1));
  int32_t x, y;
  decode_pair(*r, huffman_tables[23], x, y);
  EXPECT_EQ(x, -8206);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(r->bit_position, static_cast<int32_t>(code.size() + 28));
}

TEST(HuffmanPairTest, OnlyTheLargestValueIsEscaped) {
  // Table 24 (linbits 4): x = 14 takes no escape bits, y = 15 takes 4.
  const std::string code = code_of(24, 14, 15);
  // x takes its sign straight after the code, then y has 4 escape bits and a sign: 15 + 9 = 24,
  // negative, 6 bits in all.
  auto r = reservoir_with(BitWriter().put(code).put(0, 1).put(9, 4).put(1, 1));
  int32_t x, y;
  decode_pair(*r, huffman_tables[24], x, y);
  EXPECT_EQ(x, 14);
  EXPECT_EQ(y, -24);
  EXPECT_EQ(r->bit_position, static_cast<int32_t>(code.size() + 6));
}

// Its linbits is 0, so 15 is an ordinary value here: one sign bit follows and the ones behind it
// stay unread.
TEST(HuffmanPairTest, TableFifteenHasNoEscape) {
  const std::string code = code_of(15, 15, 0);
  auto r = reservoir_with(BitWriter().put(code).put(0, 1).put(0xFFFF, 16));
  int32_t x, y;
  decode_pair(*r, huffman_tables[15], x, y);
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(r->bit_position, static_cast<int32_t>(code.size() + 1));
}

TEST(HuffmanQuadrupleTest, TableThirtyThreeIsTheComplementPlusSigns) {
  for (uint32_t value = 0; value < 16; ++value) {
    BitWriter w;
    // Value 5 is 0 1 0 1 for v w x y: the code is 1010, then w and y each add a sign bit of 1. The
    // result is 0, -1, 0, -1 after 6 bits.
    w.put(~value & 15, 4);
    int ones = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      if ((value >> (3 - k) & 1) == 0) continue;
      w.put(k & 1, 1);  // w and y negative, v and x positive
      ++ones;
    }
    auto r = reservoir_with(w.put(0, 8));
    int32_t q[4];
    decode_quadruple(*r, huffman_tables[33], q);
    for (uint32_t k = 0; k < 4; ++k) {
      const int32_t magnitude = static_cast<int32_t>(value >> (3 - k) & 1);
      EXPECT_EQ(q[k], (k & 1) ? -magnitude : magnitude) << "value " << value << " k " << k;
    }
    EXPECT_EQ(r->bit_position, 4 + ones);
  }
}

// Sign bits come in the order v, x, y; w is 0 and has none, so three bits follow the code.
TEST(HuffmanQuadrupleTest, TableThirtyTwoUsesItsCodes) {
  // Code for v w x y = 1 0 1 1, signs: v negative, x positive, y negative.
  const std::string code = code_of(32, 0, 11);
  auto r = reservoir_with(BitWriter().put(code).put(1, 1).put(0, 1).put(1, 1));
  int32_t q[4];
  decode_quadruple(*r, huffman_tables[32], q);
  EXPECT_EQ(q[0], -1);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(q[3], -1);
  EXPECT_EQ(r->bit_position, static_cast<int32_t>(code.size() + 3));
}

// A granule's Huffman data decoded into an array with guard entries on
// both sides.
class HuffmanGranuleTest : public ::testing::Test {
 protected:
  static constexpr int32_t guard = 0x5A5A5A5A;
  HuffmanGranuleTest() {
    // The 576 lines are filled as well as the margins, so a line that the decoder fails to write
    // shows up as the guard value instead of passing for a zero.
    for (int32_t& v : buffer) v = guard;
  }
  // start_bit does not move the read position; it just fixes where the granule ends, at start_bit
  // + part2_3_length.
  void decode(const BitWriter& w, int32_t start_bit = 0) {
    w.load_into(*reservoir);
    read_huffman_data(*reservoir, granule, start_bit, scalefactor_bands[0], buffer + 8);
  }
  int32_t q(int i) const { return buffer[8 + i]; }
  void expect_guards_intact() const {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(buffer[i], guard);
      EXPECT_EQ(buffer[8 + 576 + i], guard);
    }
  }

  std::unique_ptr<BitReservoir> reservoir = std::make_unique<BitReservoir>();
  // All fields start at 0: no big values, no data, table 0 in each region. A test sets just the
  // fields it is about.
  GranuleInfo granule{};
  int32_t buffer[8 + 576 + 8];
};

TEST_F(HuffmanGranuleTest, NoDataGivesZerosAndEndsAtItsEnd) {
  decode(BitWriter().put(0xFFFFFFFF, 32));
  for (int i = 0; i < 576; ++i) ASSERT_EQ(q(i), 0) << i;
  EXPECT_EQ(reservoir->bit_position, 0);
  expect_guards_intact();
}

TEST_F(HuffmanGranuleTest, TableZeroRegionsReadNoBits) {
  granule.big_values = 100;
  granule.part2_3_length = 8;  // filled by the count1 region
  granule.count1table_select = 1;
  decode(BitWriter().put("1111").put("1111"));
  for (int i = 0; i < 576; ++i) ASSERT_EQ(q(i), 0) << i;
  EXPECT_EQ(reservoir->bit_position, 8);
}

TEST_F(HuffmanGranuleTest, LeftoverDataIsSkipped) {
  granule.part2_3_length = 100;
  granule.count1table_select = 1;
  // Two quadruples of zeros would take 8 bits; the rest of 100 is skipped.
  decode(BitWriter().put(0xFF, 8).put(0, 32), 20);
  // The end counts from the start bit, 20 + 100, and not from bit 0, where reading began.
  EXPECT_EQ(reservoir->bit_position, 120);
}

TEST_F(HuffmanGranuleTest, QuadrupleEndingExactlyAtTheEndIsKept) {
  // The first two quadruples end at bit 10 exactly. A third code follows in the stream, and
  // reading must stop before it.
  granule.part2_3_length = 10;
  granule.count1table_select = 1;
  // Two quadruples (1, 0, 0, 0): code 0111 and a plus sign, 5 bits each.
  decode(BitWriter().put("01110").put("01111").put("0111").put(0, 4));
  EXPECT_EQ(q(0), 1);
  EXPECT_EQ(q(4), -1);
  for (int i = 5; i < 576; ++i) ASSERT_EQ(q(i), 0) << i;
  EXPECT_EQ(reservoir->bit_position, 10);
}

TEST_F(HuffmanGranuleTest, QuadrupleCrossingTheEndIsDropped) {
  granule.part2_3_length = 8;
  granule.count1table_select = 1;
  decode(BitWriter().put("01110").put("01111").put(0, 6));
  EXPECT_EQ(q(0), 1);
  EXPECT_EQ(q(4), 0);
  EXPECT_EQ(reservoir->bit_position, 8);
}

TEST_F(HuffmanGranuleTest, QuadrupleAtLine574StoresTwoValues) {
  granule.big_values = 287;  // lines 0..573, table 0
  granule.part2_3_length = 8;
  granule.count1table_select = 1;
  // 1 1 1 1 with signs + - + -.
  decode(BitWriter().put("0000").put("0101"));
  EXPECT_EQ(q(574), 1);
  EXPECT_EQ(q(575), -1);
  EXPECT_EQ(reservoir->bit_position, 8);
  expect_guards_intact();
}

TEST_F(HuffmanGranuleTest, OverrunBeforeAnyQuadrupleKeepsTheIndexAtZero) {
  granule.big_values = 1;
  granule.table_select[0] = 1;
  granule.part2_3_length = 10;
  // The scale factors already ran 20 bits from the start.
  BitWriter w;
  w.put(0, 20).put(code_of(1, 1, 1)).put(0, 2).put(0, 16);
  w.load_into(*reservoir);
  // Backing up by a negative count moves forward, to bit 20, while the granule ends at bit 10.
  reservoir->back_up_bits(-20);
  read_huffman_data(*reservoir, granule, 0, scalefactor_bands[0], buffer + 8);
  // The one pair is read past the end and leaves the index at 2. Dropping four lines from there
  // would give -2, so the index has to stop at 0, and the pair is cleared with the rest.
  for (int i = 0; i < 576; ++i) ASSERT_EQ(q(i), 0) << i;
  EXPECT_EQ(reservoir->bit_position, 10);
  expect_guards_intact();
}

TEST_F(HuffmanGranuleTest, BigValuesAbove288AreBounded) {
  // 511 pairs would be 1022 lines; the decoder has to stop at 288 pairs, which fill the 576 lines.
  granule.big_values = 511;
  granule.table_select[0] = 1;
  granule.table_select[1] = 1;
  granule.table_select[2] = 1;
  granule.region0_count = 15;
  granule.region1_count = 7;
  granule.part2_3_length = 4095;
  BitWriter w;
  for (int i = 0; i < 600; ++i) w.put(code_of(1, 1, 0)).put(0, 1);  // (1, 0)
  decode(w);
  for (int i = 0; i < 576; i += 2) {
    ASSERT_EQ(q(i), 1) << i;
    ASSERT_EQ(q(i + 1), 0) << i;
  }
  expect_guards_intact();
  // The lines are full long before bit 4095, yet the position still ends at the granule's end.
  EXPECT_EQ(reservoir->bit_position, 4095);
}

TEST_F(HuffmanGranuleTest, RegionCountsPastTheLastBandEndAtLine576) {
  granule.big_values = 288;
  granule.table_select[0] = 0;
  granule.table_select[1] = 0;
  granule.table_select[2] = 1;  // would read (1, 0) pairs if region 2 were not empty
  granule.region0_count = 15;
  granule.region1_count = 7;
  BitWriter w;
  for (int i = 0; i < 300; ++i) w.put(code_of(1, 1, 0)).put(0, 1);
  decode(w);
  for (int i = 0; i < 576; ++i) ASSERT_EQ(q(i), 0) << i;
  expect_guards_intact();
}

struct RegionCase {
  uint32_t window_switching_flag, block_type, mixed_block_flag;
  uint32_t region0_count, region1_count;
  // The lines where regions 1 and 2 are expected to begin; 576 for region 2 means that it is
  // empty.
  int region1_line, region2_line;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
  // Indexed by block_type when window switching is on; the mask below keeps the index inside the
  // four names.
  static const char* const switched_kinds[4] = {"reserved", "start", "short", "stop"};
  *os << (c.window_switching_flag ? switched_kinds[c.block_type & 3] : "long")
      << (c.mixed_block_flag ? " mixed" : "") << ", region0_count " << c.region0_count
      << ", region1_count " << c.region1_count;
}

// The fixture itself has no parameter, so the parameter interface is added here as a second base.
class HuffmanRegionTest : public HuffmanGranuleTest,
                          public ::testing::WithParamInterface<RegionCase> {};

// Region 0 uses table 0 (zeros), region 1 table 1 with (1, 0) pairs and
// region 2 table 2 with (2, 0) pairs, so the values show where each begins.
TEST_P(HuffmanRegionTest, RegionsStartAtTheirBandBoundaries) {
  const RegionCase c = GetParam();
  granule.window_switching_flag = c.window_switching_flag;
  granule.block_type = c.block_type;
  granule.mixed_block_flag = c.mixed_block_flag;
  granule.region0_count = c.region0_count;
  granule.region1_count = c.region1_count;
  granule.table_select[0] = 0;
  granule.table_select[1] = 1;
  granule.table_select[2] = 2;
  granule.big_values = 288;
  BitWriter w;
  int bits = 0;
  // One pair for every two lines. With regions at 36 and 110, region 1 gets 37 pairs and region 2
  // gets 233; the 18 pairs of region 0 need no bits.
  for (int i = c.region1_line; i < c.region2_line; i += 2) {
    w.put(code_of(1, 1, 0)).put(0, 1);
    bits += static_cast<int>(code_of(1, 1, 0).size()) + 1;
  }
  for (int i = c.region2_line; i < 576; i += 2) {
    w.put(code_of(2, 2, 0)).put(0, 1);
    bits += static_cast<int>(code_of(2, 2, 0).size()) + 1;
  }
  // The granule ends with its last pair. A boundary in the wrong place would read some codes with
  // the wrong table and change the values or the end position.
  granule.part2_3_length = static_cast<uint32_t>(bits);
  decode(w);
  for (int i = 0; i < 576; i += 2) {
    const int expected = i < c.region1_line ? 0 : i < c.region2_line ? 1 : 2;
    ASSERT_EQ(q(i), expected) << "line " << i;
    ASSERT_EQ(q(i + 1), 0) << "line " << i + 1;
  }
  EXPECT_EQ(reservoir->bit_position, bits);
}

// Random granules decoded by read_huffman_data against the plain tree walk
// of each value: same values, same lines, same end position.
TEST_F(HuffmanGranuleTest, MatchesTheTreeWalkOnRandomData) {
  // A fixed seed makes each run use the same 400 granules, so a failing round can be repeated.
  std::mt19937 engine(1234);
  auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
  for (int round = 0; round < 400; ++round) {
    BitWriter w;
    // 19200 bits are enough for the longest granule: a pair takes at most 19 + 2 * (13 + 1) = 47
    // bits, and 288 pairs take 13536.
    for (int i = 0; i < 600; ++i) w.put(rng(), 32);
    reservoir = std::make_unique<BitReservoir>();
    w.load_into(*reservoir);
    GranuleInfo g{};
    // Reaches 299, so that some rounds exceed the limit of 288 pairs.
    g.big_values = rng() % 300;
    g.part2_3_length = rng() % 4096;
    g.window_switching_flag = rng() % 4 == 0;
    g.block_type = g.window_switching_flag ? 1 + rng() % 3 : 0;
    g.mixed_block_flag = rng() % 2;
    for (uint32_t& t : g.table_select) t = rng() % 32;
    g.region0_count = rng() % 16;
    g.region1_count = rng() % 8;
    g.count1table_select = rng() % 2;
    const int32_t start = static_cast<int32_t>(rng() % 64);
    reservoir->bit_position = start;
    int32_t fast[576];
    // The return value is the number of lines decoded; the lines from there on must have been set
    // to 0 by the call, as the array is not initialised here.
    const int32_t decoded = read_huffman_data(*reservoir, g, start, scalefactor_bands[round % 3], fast);
    EXPECT_EQ(reservoir->bit_position, start + static_cast<int32_t>(g.part2_3_length));
    for (int32_t i = decoded; i < 576; ++i) ASSERT_EQ(fast[i], 0);

    // The reference: the steps of the decoding written out with the tree walk.
    auto plain = std::make_unique<BitReservoir>();
    w.load_into(*plain);
    plain->bit_position = start;
    const int32_t end_bit = start + static_cast<int32_t>(g.part2_3_length);
    const int32_t big_end = 2 * static_cast<int32_t>(std::min<uint32_t>(g.big_values, 288));
    const ScaleFactorBands& bands = scalefactor_bands[round % 3];
    // These bounds hold for short and mixed blocks, whatever the region counts say.
    int32_t r1 = 36, r2 = 576;
    if (!is_short_or_mixed(g)) {
      r1 = bands.long_bounds[std::min(g.region0_count + 1, 22u)];
      r2 = bands.long_bounds[std::min(g.region0_count + g.region1_count + 2, 22u)];
    }
    int32_t reference[580] = {};
    int32_t i = 0;
    for (; i < big_end; i += 2) {
      const uint32_t t = i < r1 ? g.table_select[0] : i < r2 ? g.table_select[1] : g.table_select[2];
      decode_pair(*plain, huffman_tables[t], reference[i], reference[i + 1]);
    }
    while (plain->bit_position < end_bit && i < 576) {
      int32_t q[4];
      decode_quadruple(*plain, huffman_tables[32 + g.count1table_select], q);
      for (int k = 0; k < 4; ++k) reference[i + k] = q[k];
      i += 4;
    }
    // Past the end, the last four lines are dropped. This applies too when the pairs alone ran
    // over and no quadruple was read, and then the index can be below 4, so it is held at 0.
    if (plain->bit_position > end_bit) i = std::max(i - 4, 0);
    i = std::min(i, 576);
    for (int32_t k = i; k < 576; ++k) reference[k] = 0;
    EXPECT_EQ(decoded, i) << "round " << round;
    for (int32_t k = 0; k < 576; ++k) ASSERT_EQ(fast[k], reference[k]) << "round " << round << " line " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HuffmanRegionTest,
    ::testing::Values(RegionCase{0, 0, 0, 0, 0, 4, 8},        // long_bounds[1], [2]
                      RegionCase{0, 0, 0, 7, 5, 36, 110},     // [8], [14] at 44.1 kHz
                      RegionCase{0, 0, 0, 15, 7, 162, 576},   // [16], clamped
                      RegionCase{1, 1, 0, 7, 13, 36, 576},    // start blocks
                      RegionCase{1, 3, 0, 7, 13, 36, 576},    // stop blocks
                      RegionCase{1, 2, 0, 8, 12, 36, 576},    // short blocks
                      RegionCase{1, 2, 1, 7, 13, 36, 576},    // mixed blocks
                      RegionCase{1, 2, 0, 0, 0, 36, 576}),    // short: counts ignored
    test::PrintedName());

}  // namespace
}  // namespace tembra
