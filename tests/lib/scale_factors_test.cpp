// Layer III scale factors: widths, layouts and reuse between granules.
#include <gtest/gtest.h>

#include "layer3/scale_factors.h"
#include "support/bit_writer.h"
#include "support/layer3_fixtures.h"

namespace tembra {
namespace {

using test::BitWriter;

// Checks which bits the scale factor reader consumes and which factors it changes. Each test sets
// the granule's fields, loads hand-written bits, runs the reader for granule 0 or 1, then compares
// the bit position and the factors. Entries that still hold the marker show what the reader left
// alone. The four scfsi flags, clear at the start of each test, stand for long bands 0-5, 6-10,
// 11-15 and 16-20.
class ScaleFactorTest : public test::ScaleFactorReadTest {
 protected:
  uint32_t scfsi[4] = {0, 0, 0, 0};
};

TEST(ScaleFactorLengthTest, WidthsFollowScalefacCompress) {
  // The expected widths are written out again here so that an accidental change to the library's
  // tables is caught. Index 13, for example, gives 3 and 3.
  const uint32_t slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
  const uint32_t slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(slen1_table[i], slen1[i]) << i;
    EXPECT_EQ(slen2_table[i], slen2[i]) << i;
  }
}

TEST_F(ScaleFactorTest, CompressZeroReadsNothingAndZeroesTheBands) {
  // All ones, so that any bit wrongly read would give a non-zero factor.
  load(BitWriter().put(0xFFFF, 16));
  read_scale_factors(*reservoir, granule, scfsi, 0, sf);
  EXPECT_EQ(reservoir->bit_position, 0);
  for (int32_t v : sf.scalefac_l) EXPECT_EQ(v, 0);
  EXPECT_EQ(sf.scalefac_s[0][0], marker);
}

TEST_F(ScaleFactorTest, LongBlocksReadBandsInOrderWithBothWidths) {
  granule.scalefac_compress = 15;  // slen1 4, slen2 3
  BitWriter w;
  for (uint32_t band = 0; band < 11; ++band) w.put(band + 1, 4);
  // The values 1 to 10 outgrow 3 bits from band 18 on: 8 is stored as 0, 9 as 1 and 10 as 2, which
  // is why the check below masks with 7.
  for (uint32_t band = 11; band < 21; ++band) w.put(band - 10, 3);
  load(w);
  read_scale_factors(*reservoir, granule, scfsi, 0, sf);
  EXPECT_EQ(reservoir->bit_position, 11 * 4 + 10 * 3);
  for (int band = 0; band < 11; ++band) EXPECT_EQ(sf.scalefac_l[band], band + 1);
  for (int band = 11; band < 21; ++band) EXPECT_EQ(sf.scalefac_l[band], (band - 10) & 7);
  EXPECT_EQ(sf.scalefac_l[21], 0);
  EXPECT_EQ(sf.scalefac_l[22], 0);
  EXPECT_EQ(sf.scalefac_s[2][12], marker);
}

TEST_F(ScaleFactorTest, CompressFourReadsElevenValuesAndZeroesTheRest) {
  granule.scalefac_compress = 4;  // slen1 3, slen2 0
  BitWriter w;
  for (uint32_t band = 0; band < 11; ++band) w.put(7, 3);
  // The extra ones after the 33 bits would appear in bands 11 and up if a width of 0 still read
  // something.
  load(w.put(0xFF, 8));
  read_scale_factors(*reservoir, granule, scfsi, 0, sf);
  EXPECT_EQ(reservoir->bit_position, 33);
  for (int band = 0; band < 11; ++band) EXPECT_EQ(sf.scalefac_l[band], 7);
  for (int band = 11; band < 23; ++band) EXPECT_EQ(sf.scalefac_l[band], 0);
}

TEST_F(ScaleFactorTest, SecondGranuleReusesEverySelectedGroup) {
  granule.scalefac_compress = 15;
  load(BitWriter().put(0xFFFFFFFF, 32));
  // Each band gets its own number, so a band that was overwritten or moved can be told apart.
  for (int band = 0; band < 23; ++band) sf.scalefac_l[band] = band;
  for (uint32_t& flag : scfsi) flag = 1;
  read_scale_factors(*reservoir, granule, scfsi, 1, sf);
  EXPECT_EQ(reservoir->bit_position, 0);
  for (int band = 0; band < 21; ++band) EXPECT_EQ(sf.scalefac_l[band], band);
  // Bands 21 and 22 belong to no scfsi group, so they are zeroed even when everything else is
  // reused.
  EXPECT_EQ(sf.scalefac_l[21], 0);
  EXPECT_EQ(sf.scalefac_l[22], 0);
}

// The factors are both input and output: a group whose flag is set keeps what the previous granule
// left in place and takes no bits.
TEST_F(ScaleFactorTest, SecondGranuleReadsOnlyGroupsWithoutScfsi) {
  granule.scalefac_compress = 13;  // slen1 3, slen2 3
  BitWriter w;
  for (uint32_t band = 6; band < 11; ++band) w.put(5, 3);   // group 1
  for (uint32_t band = 16; band < 21; ++band) w.put(6, 3);  // group 3
  load(w);
  scfsi[0] = 1;
  scfsi[2] = 1;
  read_scale_factors(*reservoir, granule, scfsi, 1, sf);
  // Two groups of five bands at 3 bits each, 15 + 15.
  EXPECT_EQ(reservoir->bit_position, 30);
  // The marker plays the part of the first granule's values in the two reused groups.
  EXPECT_EQ(sf.scalefac_l[0], marker);
  EXPECT_EQ(sf.scalefac_l[6], 5);
  EXPECT_EQ(sf.scalefac_l[11], marker);
  EXPECT_EQ(sf.scalefac_l[20], 6);
}

TEST_F(ScaleFactorTest, FirstGranuleIgnoresScfsi) {
  granule.scalefac_compress = 5;  // slen1 1, slen2 1
  load(BitWriter().put(0x1FFFFF, 21));
  // Every flag is set, yet granule 0 has nothing earlier to reuse, so all 21 bands must still be
  // read.
  for (uint32_t& flag : scfsi) flag = 1;
  read_scale_factors(*reservoir, granule, scfsi, 0, sf);
  EXPECT_EQ(reservoir->bit_position, 21);
  for (int band = 0; band < 21; ++band) EXPECT_EQ(sf.scalefac_l[band], 1);
}

TEST_F(ScaleFactorTest, ShortBlocksReadBandByBandThenWindow) {
  granule.window_switching_flag = 1;
  granule.block_type = 2;
  granule.scalefac_compress = 15;  // slen1 4, slen2 3
  scfsi[0] = 1;                    // no part for short blocks
  BitWriter w;
  // The numbers run from 0 to 17 and wrap at 16, so band 5 holds 15, 0 and 1 in its three windows.
  for (uint32_t band = 0; band < 6; ++band)
    for (uint32_t window = 0; window < 3; ++window) w.put((band * 3 + window) & 15, 4);
  for (uint32_t band = 6; band < 12; ++band)
    for (uint32_t window = 0; window < 3; ++window) w.put((band + window) & 7, 3);
  load(w);
  read_scale_factors(*reservoir, granule, scfsi, 1, sf);
  // The width changes after band 5: 18 values of 4 bits and 18 of 3 make 126. Reusing a group
  // because of scfsi[0] would give fewer.
  EXPECT_EQ(reservoir->bit_position, 18 * 4 + 18 * 3);
  for (int band = 0; band < 6; ++band)
    for (int window = 0; window < 3; ++window)
      EXPECT_EQ(sf.scalefac_s[window][band], (band * 3 + window) & 15);
  for (int band = 6; band < 12; ++band)
    for (int window = 0; window < 3; ++window)
      EXPECT_EQ(sf.scalefac_s[window][band], (band + window) & 7);
  for (int window = 0; window < 3; ++window) EXPECT_EQ(sf.scalefac_s[window][12], 0);
  EXPECT_EQ(sf.scalefac_l[0], marker);
}

TEST_F(ScaleFactorTest, MixedBlocksReadEightLongBandsThenShortBandsFromThree) {
  granule.window_switching_flag = 1;
  granule.block_type = 2;
  granule.mixed_block_flag = 1;
  granule.scalefac_compress = 10;  // slen1 2, slen2 3
  BitWriter w;
  for (uint32_t band = 0; band < 8; ++band) w.put(band & 3, 2);
  for (uint32_t band = 3; band < 6; ++band)
    for (uint32_t window = 0; window < 3; ++window) w.put(window + 1, 2);
  // The differences run from 4 to 11 and just their low 3 bits are kept: band 11, window 0 is
  // stored as 3.
  for (uint32_t band = 6; band < 12; ++band)
    for (uint32_t window = 0; window < 3; ++window) w.put(band - window, 3);
  load(w);
  read_scale_factors(*reservoir, granule, scfsi, 0, sf);
  // The first width covers 8 long bands and 3 short bands of 3 windows, 17 values; the other 18
  // use the second width.
  EXPECT_EQ(reservoir->bit_position, 17 * 2 + 18 * 3);
  for (int band = 0; band < 8; ++band) EXPECT_EQ(sf.scalefac_l[band], band & 3);
  // Unlike a long block, a mixed one does not zero long bands 21 and 22; their markers stay.
  for (int band = 8; band < 23; ++band) EXPECT_EQ(sf.scalefac_l[band], marker);
  for (int window = 0; window < 3; ++window) {
    for (int band = 0; band < 3; ++band) EXPECT_EQ(sf.scalefac_s[window][band], marker);
    for (int band = 3; band < 6; ++band) EXPECT_EQ(sf.scalefac_s[window][band], window + 1);
    for (int band = 6; band < 12; ++band) EXPECT_EQ(sf.scalefac_s[window][band], (band - window) & 7);
    EXPECT_EQ(sf.scalefac_s[window][12], 0);
  }
}

}  // namespace
}  // namespace tembra
