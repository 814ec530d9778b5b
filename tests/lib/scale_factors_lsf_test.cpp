// Scale factors and side information of the lower sampling frequencies:
// bit lengths and partition table by scalefac_compress (normal and
// intensity right channel), the order in which values are read for long,
// short and mixed blocks, the largest values that mark illegal intensity
// positions, and the one-granule side information.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "layer3/scale_factors_lsf.h"
#include "layer3/side_info.h"
#include "support/bit_writer.h"
#include "support/layer3_fixtures.h"
#include "support/test_support.h"

namespace tembra {
namespace {

using test::BitWriter;

// --- Layout by scalefac_compress -------------------------------------------

struct LayoutCase {
  // Becomes the test's name suffix through the generator at the end of the suite, so it has to be
  // unique and made of letters, digits and underscores.
  const char* name;
  uint32_t scalefac_compress;
  // Picks between two ways of splitting the same number: 500 means table 2 with pre-emphasis in a
  // normal channel, but table 5 without it in the intensity right channel.
  bool intensity_right;
  // Row of the partition table, 0 to 2 for a normal channel and 3 to 5 for the intensity right
  // channel.
  uint32_t table;
  // Bits per value in each of the four partitions; a partition that the range does not define is
  // expected to have length 0.
  uint32_t slen[4];
  // Derived from the range, not read from the stream: true here just for normal values from 500
  // up.
  bool preflag;
  // Lowest bit of scalefac_compress for the intensity right channel, so 451 gives 1 and 360 gives
  // 0; the normal cases expect 0 even for odd values such as 283.
  uint32_t intensity_scale;
};

// GoogleTest finds this overload by the argument's type and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LsfLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Each case runs the split once and compares every part of the result, so an error at a range's
// edge shows which length, table or flag went wrong.
TEST_P(LsfLayoutTest, LengthsTableAndPreflag) {
  const LayoutCase& c = GetParam();
  const LsfScaleFactorLayout layout = lsf_scale_factor_layout(c.scalefac_compress, c.intensity_right);
  EXPECT_EQ(layout.table, c.table);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(layout.slen[i], c.slen[i]) << "slen" << i + 1;
  EXPECT_EQ(layout.preflag, c.preflag);
  // The pre-emphasis flag can be had in two ways, from the whole layout and from this shorter
  // call; both must agree, since the side information tests below expect the same rule.
  EXPECT_EQ(lsf_preflag(c.scalefac_compress, c.intensity_right), c.preflag);
  EXPECT_EQ(layout.intensity_scale, c.intensity_scale);
}

// Both ends and an inner value of every range of ISO/IEC 13818-3, 2.4.3.2.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LsfLayoutTest,
    ::testing::Values(
        // 0..399: slen1 (c >> 4) / 5, slen2 (c >> 4) % 5, slen3 (c % 16) >> 2, slen4 c % 4.
        LayoutCase{"normal_0", 0, false, 0, {0, 0, 0, 0}, false, 0},
        LayoutCase{"normal_283", 283, false, 0, {3, 2, 2, 3}, false, 0},
        LayoutCase{"normal_399", 399, false, 0, {4, 4, 3, 3}, false, 0},
        // 400..499: slen1 ((c - 400) >> 2) / 5, slen2 ((c - 400) >> 2) % 5, slen3 (c - 400) % 4.
        LayoutCase{"normal_400", 400, false, 1, {0, 0, 0, 0}, false, 0},
        LayoutCase{"normal_437", 437, false, 1, {1, 4, 1, 0}, false, 0},
        LayoutCase{"normal_499", 499, false, 1, {4, 4, 3, 0}, false, 0},
        // 500..511: slen1 (c - 500) / 3, slen2 (c - 500) % 3, with pre-emphasis.
        LayoutCase{"normal_500", 500, false, 2, {0, 0, 0, 0}, true, 0},
        LayoutCase{"normal_508", 508, false, 2, {2, 2, 0, 0}, true, 0},
        LayoutCase{"normal_511", 511, false, 2, {3, 2, 0, 0}, true, 0},
        // Intensity right channel: i = c >> 1, intensity_scale = c & 1.
        // i 0..179: slen1 i / 36, slen2 (i % 36) / 6, slen3 i % 6.
        LayoutCase{"intensity_0", 0, true, 3, {0, 0, 0, 0}, false, 0},
        LayoutCase{"intensity_1", 1, true, 3, {0, 0, 0, 0}, false, 1},
        LayoutCase{"intensity_246", 246, true, 3, {3, 2, 3, 0}, false, 0},
        LayoutCase{"intensity_359", 359, true, 3, {4, 5, 5, 0}, false, 1},
        // i 180..243: slen1 ((i - 180) % 64) >> 4, slen2 ((i - 180) % 16) >> 2, slen3 (i - 180) % 4.
        LayoutCase{"intensity_360", 360, true, 4, {0, 0, 0, 0}, false, 0},
        LayoutCase{"intensity_451", 451, true, 4, {2, 3, 1, 0}, false, 1},
        LayoutCase{"intensity_487", 487, true, 4, {3, 3, 3, 0}, false, 1},
        // i 244..255: slen1 (i - 244) / 3, slen2 (i - 244) % 3.
        LayoutCase{"intensity_488", 488, true, 5, {0, 0, 0, 0}, false, 0},
        LayoutCase{"intensity_500_no_preflag", 500, true, 5, {2, 0, 0, 0}, false, 0},
        LayoutCase{"intensity_511", 511, true, 5, {3, 2, 0, 0}, false, 1}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

// --- Reading ----------------------------------------------------------------

class LsfScaleFactorTest : public test::ScaleFactorReadTest {
 protected:
  // Runs the reader on the fixture's reservoir, granule and factors. A test must set the granule's
  // fields and load its bits before calling this.
  void read(bool intensity_right) {
    read_scale_factors_lsf(*reservoir, granule, intensity_right, sf, limits);
  }

  // Filled by the reader for the intensity right channel: per band, the value that marks an
  // illegal position, and the intensity scale.
  LsfIntensityLimits limits{};
};

// The four partitions of a long block cover bands 0-5, 6-10, 11-15 and 16-20, each with its own
// width.
TEST_F(LsfScaleFactorTest, LongBlocksReadFourPartitionsInBandOrder) {
  // The sum is 27: 27 >> 4 is 1, giving slen1 0 and slen2 1; 27 % 16 is 11, giving slen3 2; and 27
  // % 4 gives slen4 3. The factor 80 is 5 * 16, one step of slen1.
  granule.scalefac_compress = 0 * 80 + 1 * 16 + 2 * 4 + 3;  // table 0: slen 0, 1, 2, 3
  // Stops the test early if the value does not split as meant, because the bits written below rely
  // on these widths.
  ASSERT_EQ(lsf_scale_factor_layout(granule.scalefac_compress, false).slen[3], 3u);
  BitWriter w;
  // Writing starts at band 6: the first partition has width 0 and takes no bits, yet its bands
  // must come out as 0.
  for (uint32_t band = 6; band < 11; ++band) w.put(band % 2, 1);
  for (uint32_t band = 11; band < 16; ++band) w.put(band % 4, 2);
  for (uint32_t band = 16; band < 21; ++band) w.put(band % 8, 3);
  load(w);
  read(false);
  EXPECT_EQ(reservoir->bit_position, 5 * 1 + 5 * 2 + 5 * 3);
  for (int band = 0; band < 6; ++band) EXPECT_EQ(sf.scalefac_l[band], 0) << band;
  for (int band = 6; band < 11; ++band) EXPECT_EQ(sf.scalefac_l[band], band % 2) << band;
  for (int band = 11; band < 16; ++band) EXPECT_EQ(sf.scalefac_l[band], band % 4) << band;
  for (int band = 16; band < 21; ++band) EXPECT_EQ(sf.scalefac_l[band], band % 8) << band;
  // Bands 21 and 22 have no bits in the stream; the reader must set them to 0 itself.
  EXPECT_EQ(sf.scalefac_l[21], 0);
  EXPECT_EQ(sf.scalefac_l[22], 0);
  // The marker survives, so reading a long block leaves the short-block factors as they were.
  EXPECT_EQ(sf.scalefac_s[1][4], marker);
}

TEST_F(LsfScaleFactorTest, ShortBlocksReadBandByBandWindowByWindow) {
  // Both this flag and block type 2 are set to select the short-block layout.
  granule.window_switching_flag = 1;
  granule.block_type = 2;
  // The value is 431: 31 >> 2 is 7, which gives slen1 7 / 5 = 1 and slen2 7 % 5 = 2, and 31 % 4
  // gives slen3 3.
  granule.scalefac_compress = 400 + 4 * (1 * 5 + 2) + 3;  // table 1: slen 1, 2, 3, 0
  // Table 1, short blocks: 9, 9, 12, 6 values: bands 0-2, 3-5, 6-9, 10-11.
  BitWriter w;
  uint32_t n = 0;
  for (uint32_t band = 0; band < 12; ++band)
    for (uint32_t window = 0; window < 3; ++window, ++n) {
      // Partition sizes count values, three windows to a band, so 9, 9 and 12 values end after
      // bands 2, 5 and 9. The last 6 values have width 0.
      const uint32_t bits = band < 3 ? 1 : band < 6 ? 2 : band < 10 ? 3 : 0;
      // The mask keeps each value within its width: band 5, window 2 gives 7 & 3 = 3. For width 0
      // the mask is 0 and no bits are written.
      w.put((band + window) & ((1u << bits) - 1), bits);
    }
  load(w);
  read(false);
  EXPECT_EQ(reservoir->bit_position, 9 * 1 + 9 * 2 + 12 * 3);
  for (int band = 0; band < 12; ++band) {
    const int bits = band < 3 ? 1 : band < 6 ? 2 : band < 10 ? 3 : 0;
    for (int window = 0; window < 3; ++window)
      EXPECT_EQ(sf.scalefac_s[window][band], (band + window) & ((1 << bits) - 1))
          << "band " << band << " window " << window;
  }
  // Band 12 is not transmitted, so each window must have it zeroed by the reader.
  for (auto& window : sf.scalefac_s) EXPECT_EQ(window[12], 0);
  EXPECT_EQ(sf.scalefac_l[0], marker);
}

// A mixed granule takes six long bands here, against eight in the test of the same kind for
// read_scale_factors.
TEST_F(LsfScaleFactorTest, MixedBlocksReadSixLongBandsThenShortBandsFromThree) {
  granule.window_switching_flag = 1;
  granule.block_type = 2;
  granule.mixed_block_flag = 1;
  // The value is 510: 10 / 3 gives slen1 3 and 10 % 3 gives slen2 1. The first partition's 15
  // values are 6 long bands plus 3 short bands of 3 windows; the other 18 are short bands 6 to 11.
  granule.scalefac_compress = 500 + 3 * 3 + 1;  // table 2: slen 3, 1; mixed partitions 15, 18
  BitWriter w;
  for (uint32_t band = 0; band < 6; ++band) w.put(band + 1, 3);
  // The largest value, band 5 plus window 2, is 7 and just fits in 3 bits.
  for (uint32_t band = 3; band < 6; ++band)
    for (uint32_t window = 0; window < 3; ++window) w.put(band + window, 3);
  for (uint32_t band = 6; band < 12; ++band)
    for (uint32_t window = 0; window < 3; ++window) w.put((band + window) % 2, 1);
  load(w);
  read(false);
  EXPECT_EQ(reservoir->bit_position, 15 * 3 + 18 * 1);
  for (int band = 0; band < 6; ++band) EXPECT_EQ(sf.scalefac_l[band], band + 1);
  // Long bands from 6 up and short bands below 3 lie outside a mixed block's layout, so their
  // markers must stay.
  EXPECT_EQ(sf.scalefac_l[6], marker);
  for (int window = 0; window < 3; ++window) {
    EXPECT_EQ(sf.scalefac_s[window][2], marker);
    for (int band = 3; band < 6; ++band) EXPECT_EQ(sf.scalefac_s[window][band], band + window);
    for (int band = 6; band < 12; ++band) EXPECT_EQ(sf.scalefac_s[window][band], (band + window) % 2);
    EXPECT_EQ(sf.scalefac_s[window][12], 0);
  }
}

// The limit depends on a partition's width, not on the values read: a width of n bits gives 2^n -
// 1.
TEST_F(LsfScaleFactorTest, IntensityRightChannelRecordsTheLargestValuePerBand) {
  // i = 123 (scalefac_compress 247): table 3, slen 3, 2, 3; intensity_scale 1.
  granule.scalefac_compress = 247;
  // 123 / 36 is 3 with 15 left over; 15 / 6 is 2 and 15 % 6 is 3. The lowest bit of 247 supplies
  // the intensity scale. Each of the three partitions holds 7 bands.
  BitWriter w;
  // One band in each partition gets the largest value for its width: 7 in band 2, 3 in band 9 and
  // 7 in band 20. All the others stay below it.
  for (uint32_t band = 0; band < 7; ++band) w.put(band == 2 ? 7 : band, 3);
  for (uint32_t band = 7; band < 14; ++band) w.put(band == 9 ? 3 : 1, 2);
  for (uint32_t band = 14; band < 21; ++band) w.put(band == 20 ? 7 : 5, 3);
  load(w);
  read(true);
  EXPECT_EQ(reservoir->bit_position, 7 * 3 + 7 * 2 + 7 * 3);
  EXPECT_EQ(limits.intensity_scale, 1u);
  for (int band = 0; band < 21; ++band)
    EXPECT_EQ(limits.long_max[band], band >= 7 && band < 14 ? 3 : 7) << band;
  // Band 21 is not transmitted. A value read from the stream cannot be negative, so -1 can never
  // match one.
  EXPECT_EQ(limits.long_max[21], -1);
  // The illegal positions come through as read.
  EXPECT_EQ(sf.scalefac_l[2], 7);
  EXPECT_EQ(sf.scalefac_l[9], 3);
  EXPECT_EQ(sf.scalefac_l[20], 7);
  EXPECT_EQ(sf.scalefac_l[8], 1);
}

// With width 0 the limit 2^0 - 1 is 0, so the implied factor 0 is itself equal to the limit.
TEST_F(LsfScaleFactorTest, ZeroLengthPartitionsMakeZeroTheIllegalPosition) {
  granule.scalefac_compress = 0;  // intensity: every length 0
  // Ones in the reservoir would show up as non-zero factors if the reader took even one bit.
  load(BitWriter().put(0xFFFF, 16));
  read(true);
  EXPECT_EQ(reservoir->bit_position, 0);
  for (int band = 0; band < 21; ++band) {
    EXPECT_EQ(sf.scalefac_l[band], 0);
    EXPECT_EQ(limits.long_max[band], 0);
  }
}

TEST_F(LsfScaleFactorTest, ShortIntensityLimitsHoldPerBand) {
  granule.window_switching_flag = 1;
  granule.block_type = 2;
  // Here i is 207, and 207 - 180 = 27 splits into 27 >> 4 = 1, 11 >> 2 = 2 and 27 % 4 = 3.
  // Doubling leaves the lowest bit 0, so the intensity scale is 0.
  granule.scalefac_compress = 2 * (180 + 1 * 16 + 2 * 4 + 3);  // table 4: slen 1, 2, 3
  BitWriter w;
  // Table 4, short: 12, 9, 9, 6 values: bands 0-3, 4-6, 7-9 (and no fourth).
  for (int n = 0; n < 12; ++n) w.put(1, 1);
  // The values 2 and 5 lie below their limits 3 and 7, so a reader that recorded the values it met
  // instead of the width's maximum would fail.
  for (int n = 0; n < 9; ++n) w.put(2, 2);
  for (int n = 0; n < 9; ++n) w.put(5, 3);
  load(w);
  read(true);
  EXPECT_EQ(reservoir->bit_position, 12 + 18 + 27);
  // Bands 10 and 11 form the partition of width 0, so their limit is 0, not -1.
  for (int band = 0; band < 12; ++band)
    EXPECT_EQ(limits.short_max[band], band < 4 ? 1 : band < 7 ? 3 : band < 10 ? 7 : 0) << band;
  // The very last value in the stream, so a slip in the order or width of what precedes it would
  // tend to show here.
  EXPECT_EQ(sf.scalefac_s[2][9], 5);
  EXPECT_EQ(sf.scalefac_s[0][10], 0);
}

// --- Side information ---------------------------------------------------------

class LsfSideInfoTest : public test::FrameBodyTest {};

// Writes the 63 bits of one unswitched granule: 39 up to the window switching flag, 22 for tables
// and regions, and 2 flags. No preflag is written, as it follows from scalefac_compress. The seed
// makes granules differ and must stay below 16 to fit its 4-bit field.
void put_long_granule(BitWriter& w, uint32_t scalefac_compress, uint32_t seed) {
  w.put(1000 + seed, 12).put(100 + seed, 9).put(150 + seed, 8).put(scalefac_compress, 9).put(0, 1);
  w.put(1 + seed, 5).put(2 + seed, 5).put(3 + seed, 5).put(seed, 4).put(seed % 8, 3);
  w.put(1, 1).put(seed % 2, 1);  // scalefac_scale, count1table_select
}

TEST_F(LsfSideInfoTest, SingleChannelTakes72Bits) {
  BitWriter w;
  // main_data_begin has 8 bits here, so 255 is its largest value, and one channel has 1 private
  // bit. With the granule's 63 bits that makes 72.
  w.put(255, 8).put(1, 1);
  put_long_granule(w, 505, 3);
  FrameBitReader& s = load(w);
  Layer3SideInfo info{};
  // Planted in the second granule, which this format does not have, to prove that the reader
  // leaves it alone.
  info.ch[0].gr[1].part2_3_length = 77;
  ASSERT_TRUE(read_side_info_lsf(s, 1, false, info));
  EXPECT_EQ(s.bits_read(), 72u);
  EXPECT_EQ(8 * side_info_bytes(1, true), 72u);
  EXPECT_EQ(info.main_data_begin, 255u);
  EXPECT_EQ(info.private_bits, 1u);
  const GranuleInfo& g = info.ch[0].gr[0];
  EXPECT_EQ(g.part2_3_length, 1003u);
  EXPECT_EQ(g.big_values, 103u);
  EXPECT_EQ(g.global_gain, 153u);
  EXPECT_EQ(g.scalefac_compress, 505u);
  EXPECT_EQ(g.table_select[2], 6u);
  EXPECT_EQ(g.region0_count, 3u);
  EXPECT_EQ(g.region1_count, 3u);
  EXPECT_EQ(g.preflag, 1u);  // scalefac_compress 500 and up
  EXPECT_EQ(g.scalefac_scale, 1u);
  EXPECT_EQ(g.count1table_select, 1u);
  EXPECT_EQ(info.ch[0].gr[1].part2_3_length, 77u);  // one granule only
}

TEST_F(LsfSideInfoTest, TwoChannelsTake136BitsAndTheIntensityChannelHasNoPreflag) {
  BitWriter w;
  // Two channels have 2 private bits, so the total is 8 + 2 + 2 * 63 = 136.
  w.put(17, 8).put(2, 2);
  // Both channels carry the same scalefac_compress, so a difference in preflag can come just from
  // channel 1 being the intensity channel.
  put_long_granule(w, 510, 1);
  put_long_granule(w, 510, 2);
  FrameBitReader& s = load(w);
  Layer3SideInfo info{};
  ASSERT_TRUE(read_side_info_lsf(s, 2, true, info));
  EXPECT_EQ(s.bits_read(), 136u);
  EXPECT_EQ(8 * side_info_bytes(2, true), 136u);
  EXPECT_EQ(info.private_bits, 2u);
  EXPECT_EQ(info.ch[0].gr[0].preflag, 1u);
  EXPECT_EQ(info.ch[1].gr[0].preflag, 0u);
  EXPECT_EQ(info.ch[1].gr[0].part2_3_length, 1002u);
  EXPECT_EQ(info.ch[1].gr[0].scalefac_compress, 510u);
}

TEST_F(LsfSideInfoTest, ShortBlocksGetImplicitRegions) {
  BitWriter w;
  w.put(0, 8).put(0, 1);
  w.put(500, 12).put(50, 9).put(140, 8).put(12, 9).put(1, 1);
  // Block type, mixed flag, two tables and three gains take 2 + 1 + 10 + 9 = 22 bits, as many as
  // the three tables and two region counts of a long granule. The total therefore stays 72.
  w.put(2, 2).put(0, 1).put(5, 5).put(6, 5).put(1, 3).put(2, 3).put(3, 3);
  w.put(0, 1).put(1, 1);
  FrameBitReader& s = load(w);
  Layer3SideInfo info{};
  ASSERT_TRUE(read_side_info_lsf(s, 1, false, info));
  EXPECT_EQ(s.bits_read(), 72u);
  const GranuleInfo& g = info.ch[0].gr[0];
  EXPECT_EQ(g.block_type, 2u);
  // Not in the stream: the reader supplies 8 for a short block that is not mixed.
  EXPECT_EQ(g.region0_count, 8u);
  EXPECT_EQ(g.subblock_gain[2], 3u);
  // scalefac_compress is 12, below the 500 at which pre-emphasis begins.
  EXPECT_EQ(g.preflag, 0u);
  EXPECT_EQ(g.count1table_select, 1u);
}

TEST_F(LsfSideInfoTest, SwitchedGranuleWithBlockTypeZeroIsRejected) {
  BitWriter w;
  w.put(0, 8).put(0, 1);
  w.put(500, 12).put(50, 9).put(140, 8).put(12, 9).put(1, 1);
  // The same layout as the short-block test with block type 0 in place of 2, a combination the
  // reader must refuse by returning false.
  w.put(0, 2).put(0, 1).put(5, 5).put(6, 5).put(1, 3).put(2, 3).put(3, 3);
  FrameBitReader& s = load(w);
  Layer3SideInfo info{};
  EXPECT_FALSE(read_side_info_lsf(s, 1, false, info));
}

}  // namespace
}  // namespace tembra
