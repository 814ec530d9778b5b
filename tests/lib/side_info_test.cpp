// Layer III side information: field order, sizes and implicit values.
#include <gtest/gtest.h>

#include <memory>

#include "layer3/side_info.h"
#include "support/test_support.h"
#include "support/bit_writer.h"
#include "support/layer3_fixtures.h"
#include "support/param_names.h"

namespace tembra {
namespace {

using test::BitWriter;

// Builds side information bit by bit from plain field values and checks what the reader makes of
// it. A Granule holds the values to write; they are put in stream order behind the frame's common
// fields, loaded as a frame body and parsed into a Layer3SideInfo. Several tests plant values in
// that result beforehand, so that fields the reader must not touch can be told from those it sets.
struct Granule {
  uint32_t part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
  uint32_t window_switching_flag = 0, block_type = 0, mixed_block_flag = 0;
  uint32_t table_select[3] = {0, 0, 0}, subblock_gain[3] = {0, 0, 0};
  uint32_t region0_count = 0, region1_count = 0;
  uint32_t preflag = 0, scalefac_scale = 0, count1table_select = 0;
};

// Writes 59 bits whichever branch is taken: 34 up to the window switching flag, 22 for either form
// of the middle part, and 3 flags. Values must fit their fields.
void put_granule(BitWriter& w, const Granule& g) {
  w.put(g.part2_3_length, 12).put(g.big_values, 9).put(g.global_gain, 8).put(g.scalefac_compress, 4);
  w.put(g.window_switching_flag, 1);
  if (g.window_switching_flag != 0) {
    w.put(g.block_type, 2).put(g.mixed_block_flag, 1).put(g.table_select[0], 5).put(g.table_select[1], 5);
    // A switched granule has no room for the third table or the region counts, so whatever g holds
    // for those is dropped.
    for (uint32_t s : g.subblock_gain) w.put(s, 3);
  } else {
    for (uint32_t t : g.table_select) w.put(t, 5);
    w.put(g.region0_count, 4).put(g.region1_count, 3);
  }
  w.put(g.preflag, 1).put(g.scalefac_scale, 1).put(g.count1table_select, 1);
}

// A frame body holding the side information of the granules given, in
// stream order (granule 0's channels, then granule 1's).
BitWriter side_info_bits(uint32_t channels, uint32_t main_data_begin, const std::vector<Granule>& granules) {
  BitWriter w;
  // One channel has 5 private bits and two channels have 3, so the common part is 9 + 5 + 4 = 18
  // bits or 9 + 3 + 8 = 20 bits.
  w.put(main_data_begin, 9).put(channels == 1 ? 0x15 : 0x5, channels == 1 ? 5 : 3);
  // The scfsi flags come first bit first: 0xA gives channel 0 the flags 1, 0, 1, 0 and 0x5 gives
  // channel 1 the flags 0, 1, 0, 1.
  for (uint32_t ch = 0; ch < channels; ++ch) w.put(ch == 0 ? 0xA : 0x5, 4);
  // The caller must pass two granules for each channel to get a complete side information block.
  for (const Granule& g : granules) put_granule(w, g);
  return w;
}

class SideInfoTest : public test::FrameBodyTest {};

// The seed gives each granule its own values, so a test can tell which one ended up where. Small
// seeds keep every field in range.
Granule long_granule(uint32_t seed) {
  Granule g;
  g.part2_3_length = 1000 + seed;
  g.big_values = 100 + seed;
  g.global_gain = 150 + seed;
  g.scalefac_compress = seed % 16;
  g.table_select[0] = 1 + seed;
  g.table_select[1] = 2 + seed;
  g.table_select[2] = 3 + seed;
  g.region0_count = seed % 16;
  g.region1_count = seed % 8;
  // With scalefac_scale left at 0, the last three bits are 1, 0, 1, so a scale flag read from a
  // neighbour's place is noticed.
  g.preflag = 1;
  g.count1table_select = 1;
  return g;
}

TEST_F(SideInfoTest, SingleChannelTakes136Bits) {
  const std::vector<Granule> granules{long_granule(1), long_granule(2)};
  FrameBitReader& s = load(side_info_bits(1, 300, granules));
  Layer3SideInfo info{};
  ASSERT_TRUE(read_side_info(s, 1, info));
  // 18 common bits and two granules of 59.
  EXPECT_EQ(s.bits_read(), 136u);
  EXPECT_EQ(8 * side_info_bytes(1), 136u);
  EXPECT_EQ(info.main_data_begin, 300u);
  EXPECT_EQ(info.private_bits, 0x15u);
  EXPECT_EQ(info.ch[0].scfsi[0], 1u);
  EXPECT_EQ(info.ch[0].scfsi[1], 0u);
  // Looking at the second granule also tests the first, since a wrong length there would shift
  // everything after it.
  const GranuleInfo& g = info.ch[0].gr[1];
  EXPECT_EQ(g.part2_3_length, 1002u);
  EXPECT_EQ(g.big_values, 102u);
  EXPECT_EQ(g.global_gain, 152u);
  EXPECT_EQ(g.scalefac_compress, 2u);
  EXPECT_EQ(g.table_select[2], 5u);
  EXPECT_EQ(g.region0_count, 2u);
  EXPECT_EQ(g.region1_count, 2u);
  EXPECT_EQ(g.preflag, 1u);
  EXPECT_EQ(g.scalefac_scale, 0u);
  EXPECT_EQ(g.count1table_select, 1u);
}

TEST_F(SideInfoTest, TwoChannelsTake256BitsInGranuleThenChannelOrder) {
  const std::vector<Granule> granules{long_granule(1), long_granule(2), long_granule(3), long_granule(4)};
  FrameBitReader& s = load(side_info_bits(2, 511, granules));
  Layer3SideInfo info{};
  ASSERT_TRUE(read_side_info(s, 2, info));
  EXPECT_EQ(s.bits_read(), 256u);
  EXPECT_EQ(8 * side_info_bytes(2), 256u);
  EXPECT_EQ(info.main_data_begin, 511u);
  EXPECT_EQ(info.private_bits, 5u);
  EXPECT_EQ(info.ch[1].scfsi[1], 1u);
  // Seeds 1 to 4 in stream order must land in granule 0 of channels 0 and 1, then granule 1 of
  // channels 0 and 1.
  EXPECT_EQ(info.ch[0].gr[0].big_values, 101u);
  EXPECT_EQ(info.ch[1].gr[0].big_values, 102u);
  EXPECT_EQ(info.ch[0].gr[1].big_values, 103u);
  EXPECT_EQ(info.ch[1].gr[1].big_values, 104u);
}

TEST_F(SideInfoTest, SingleChannelLeavesChannelOneAlone) {
  FrameBitReader& s = load(side_info_bits(1, 0, {long_granule(1), long_granule(2)}));
  Layer3SideInfo info{};
  // Planted in the channel that a single-channel frame does not have; both values must survive the
  // call.
  info.ch[1].gr[0].big_values = 77;
  info.ch[1].scfsi[2] = 1;
  ASSERT_TRUE(read_side_info(s, 1, info));
  EXPECT_EQ(info.ch[1].gr[0].big_values, 77u);
  EXPECT_EQ(info.ch[1].scfsi[2], 1u);
}

struct RegionCase {
  // The first two fields are written to the stream; the region counts are what the reader must
  // supply.
  uint32_t block_type, mixed_block_flag;
  uint32_t region0_count, region1_count;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
  *os << "block_type " << c.block_type << (c.mixed_block_flag ? " mixed" : "") << " regions "
      << c.region0_count << " " << c.region1_count;
}

// Takes the parameter through WithParamInterface because SideInfoTest already brings in the test
// base class; TestWithParam would add a second one.
class ImplicitRegionTest : public SideInfoTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(ImplicitRegionTest, SwitchedGranulesGetFixedRegionCounts) {
  const RegionCase c = GetParam();
  Granule g = long_granule(1);
  g.window_switching_flag = 1;
  g.block_type = c.block_type;
  g.mixed_block_flag = c.mixed_block_flag;
  g.subblock_gain[0] = 1;
  g.subblock_gain[1] = 2;
  g.subblock_gain[2] = 7;
  FrameBitReader& s = load(side_info_bits(1, 0, {g, long_granule(2)}));
  Layer3SideInfo info{};
  // The stream has no third table for a switched granule, so this value must still be there
  // afterwards.
  info.ch[0].gr[0].table_select[2] = 29;
  ASSERT_TRUE(read_side_info(s, 1, info));
  EXPECT_EQ(s.bits_read(), 136u);
  const GranuleInfo& r = info.ch[0].gr[0];
  EXPECT_EQ(r.block_type, c.block_type);
  EXPECT_EQ(r.region0_count, c.region0_count);
  EXPECT_EQ(r.region1_count, c.region1_count);
  EXPECT_EQ(r.subblock_gain[2], 7u);
  EXPECT_EQ(r.table_select[1], 3u);
  EXPECT_EQ(r.table_select[2], 29u) << "not transmitted for switched granules";
  EXPECT_EQ(r.preflag, 1u);
}

// The counts add up to 20 in each case. The first is 8 just for block type 2 without the mixed
// flag, and 7 for the other four.
INSTANTIATE_TEST_SUITE_P(BlockTypes, ImplicitRegionTest,
                         ::testing::Values(RegionCase{2, 0, 8, 12}, RegionCase{2, 1, 7, 13},
                                           RegionCase{1, 0, 7, 13}, RegionCase{3, 0, 7, 13},
                                           RegionCase{1, 1, 7, 13}),
                         test::PrintedName());

// The reader clears block_type for an unswitched granule but leaves the mixed flag and the gains
// at their old values, so these can be stale when window_switching_flag is 0.
TEST_F(SideInfoTest, LongGranuleResetsBlockTypeAndKeepsSwitchedFields) {
  Layer3SideInfo info{};
  GranuleInfo& g = info.ch[0].gr[0];
  g.block_type = 2;
  g.mixed_block_flag = 1;
  g.subblock_gain[1] = 5;
  FrameBitReader& s = load(side_info_bits(1, 0, {long_granule(1), long_granule(2)}));
  ASSERT_TRUE(read_side_info(s, 1, info));
  EXPECT_EQ(g.window_switching_flag, 0u);
  EXPECT_EQ(g.block_type, 0u);
  EXPECT_EQ(g.mixed_block_flag, 1u);
  EXPECT_EQ(g.subblock_gain[1], 5u);
}

TEST_F(SideInfoTest, SwitchedBlockTypeZeroStopsReading) {
  Granule bad = long_granule(1);
  bad.window_switching_flag = 1;
  bad.block_type = 0;
  // Differs from the 1 planted below, so an unchanged preflag proves that reading stopped before
  // that bit.
  bad.preflag = 0;
  Layer3SideInfo info{};
  info.ch[0].gr[0].region0_count = 9;
  info.ch[0].gr[0].preflag = 1;
  info.ch[0].gr[1].big_values = 42;
  FrameBitReader& s = load(side_info_bits(1, 0, {bad, long_granule(2)}));
  EXPECT_FALSE(read_side_info(s, 1, info));
  // Header fields up to subblock_gain[2] of the first granule: 18 + 56 bits.
  EXPECT_EQ(s.bits_read(), 74u);
  // Fields read before the block type are already stored when the call returns false; the later
  // ones and the next granule keep their planted values.
  EXPECT_EQ(info.ch[0].gr[0].window_switching_flag, 1u);
  EXPECT_EQ(info.ch[0].gr[0].region0_count, 9u);
  EXPECT_EQ(info.ch[0].gr[0].preflag, 1u);
  EXPECT_EQ(info.ch[0].gr[1].big_values, 42u);
}

TEST_F(SideInfoTest, BlockTypeZeroInALaterGranuleKeepsTheEarlierOnes) {
  // Third in stream order, which is granule 1 of channel 0.
  Granule bad = long_granule(4);
  bad.window_switching_flag = 1;
  bad.block_type = 0;
  Layer3SideInfo info{};
  FrameBitReader& s = load(side_info_bits(2, 0, {long_granule(1), long_granule(2), bad, long_granule(5)}));
  EXPECT_FALSE(read_side_info(s, 2, info));
  EXPECT_EQ(info.ch[0].gr[0].big_values, 101u);
  EXPECT_EQ(info.ch[1].gr[0].big_values, 102u);
  // Even the rejected granule has its leading fields stored, so after a failure the result is
  // partly filled.
  EXPECT_EQ(info.ch[0].gr[1].big_values, 104u);
  // The last granule, whose value would be 105, is never reached.
  EXPECT_EQ(info.ch[1].gr[1].big_values, 0u);
}

}  // namespace
}  // namespace tembra
