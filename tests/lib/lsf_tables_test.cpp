// Tables and header values of the lower sampling frequencies (MPEG-2,
// ISO/IEC 13818-3, and MPEG-2.5): frame sizes and texts, the Layer II
// allocation table, the scale factor partitions and the scale-factor bands
// of all nine rates.
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>

#include "layer12/layer12_tables.h"
#include "layer3/scale_factors_lsf.h"
#include "layer3/scalefactor_bands.h"
#include "decoder/decoder.h"
#include "frame/frame_header.h"
#include "support/header_text.h"

namespace tembra {
namespace {

using test::bitrate_text;
using test::frequency_text;
using test::header_word;
using test::layer_text;
using test::mode_text;

// --- Header ---------------------------------------------------------------

struct HeaderCase {
  const char* name;
  MpegVersion version;
  // Raw header codes, not numbers in plain reading: layer_code 1 is Layer III and 3 is Layer I,
  // protection 0 means a CRC is present, and mode 3 is a single channel.
  uint32_t layer_code, protection, bitrate_index, frequency, padding, mode;
  uint32_t sample_rate;
  const char* frequency_text;
  const char* bitrate_text;
  // Frame length without the 4 header bytes. For l3_22k_32k_stereo, 72 * 32000 / 22050 rounds down
  // to 104, which leaves 100.
  uint32_t body;
  int32_t main_data;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class LsfHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(LsfHeaderTest, RateTextsAndSizes) {
  const HeaderCase& c = GetParam();
  FrameHeader h;
  h.decode_word(header_word(c.version, c.layer_code, c.protection, c.bitrate_index, c.frequency,
                            c.padding, c.mode));
  EXPECT_EQ(h.version, c.version);
  EXPECT_EQ(h.lsf(), c.version != mpeg1);
  // Three consecutive indices per version, so 16 kHz is 3 * 1 + 2 = 5 and 8 kHz is 3 * 2 + 2 = 8.
  EXPECT_EQ(h.frequency_index(), static_cast<int8_t>(3 * c.version + c.frequency));
  EXPECT_EQ(h.sample_rate(), c.sample_rate);
  EXPECT_STREQ(frequency_text(h), c.frequency_text);
  EXPECT_STREQ(bitrate_text(h), c.bitrate_text);
  // Fatal, because the sizes below mean nothing for a header without a frame size.
  ASSERT_TRUE(h.has_frame_size());
  EXPECT_EQ(h.frame_body_size(), c.body);
  EXPECT_EQ(h.main_data_size(), c.main_data);
}

// Layer III of the lower rates: 72 x bit rate / frequency + padding bytes,
// side information 9 (one channel) or 17 bytes; Layers I and II as in MPEG-1.
INSTANTIATE_TEST_SUITE_P(
    Frames, LsfHeaderTest,
    ::testing::Values(
        HeaderCase{"l3_22k_32k_stereo", mpeg2, 1, 1, 4, 0, 0, 0, 22050, "22.05 kHz", "32 kbit/s", 100, 83},
        HeaderCase{"l3_22k_32k_padded", mpeg2, 1, 1, 4, 0, 1, 1, 22050, "22.05 kHz", "32 kbit/s", 101, 84},
        HeaderCase{"l3_24k_160k_mono_crc", mpeg2, 1, 0, 14, 1, 0, 3, 24000, "24 kHz", "160 kbit/s", 476, 465},
        HeaderCase{"l3_16k_8k_mono", mpeg2, 1, 1, 1, 2, 0, 3, 16000, "16 kHz", "8 kbit/s", 32, 23},
        HeaderCase{"l3_11k_24k", mpeg25, 1, 1, 3, 0, 0, 1, 11025, "11.025 kHz", "24 kbit/s", 152, 135},
        HeaderCase{"l3_12k_64k", mpeg25, 1, 1, 8, 1, 0, 0, 12000, "12 kHz", "64 kbit/s", 380, 363},
        HeaderCase{"l3_8k_8k_mono", mpeg25, 1, 1, 1, 2, 0, 3, 8000, "8 kHz", "8 kbit/s", 68, 59},
        HeaderCase{"l3_8k_160k", mpeg25, 1, 1, 14, 2, 1, 0, 8000, "8 kHz", "160 kbit/s", 1437, 1420},
        HeaderCase{"l2_24k_64k", mpeg2, 2, 1, 8, 1, 0, 0, 24000, "24 kHz", "64 kbit/s", 380, 0},
        HeaderCase{"l2_22k_144k_padded", mpeg2, 2, 1, 13, 0, 1, 1, 22050, "22.05 kHz", "144 kbit/s", 937, 0},
        HeaderCase{"l2_8k_160k_padded", mpeg25, 2, 1, 14, 2, 1, 0, 8000, "8 kHz", "160 kbit/s", 2877, 0},
        HeaderCase{"l1_16k_32k", mpeg2, 3, 1, 1, 2, 0, 3, 16000, "16 kHz", "32 kbit/s", 92, 0},
        HeaderCase{"l1_22k_256k_padded", mpeg2, 3, 1, 14, 0, 1, 0, 22050, "22.05 kHz", "256 kbit/s", 556, 0},
        HeaderCase{"l1_24k_176k", mpeg2, 3, 1, 11, 1, 0, 0, 24000, "24 kHz", "176 kbit/s", 348, 0},
        // MPEG-1 keeps its tables and its reading of the Layer I padding bit.
        HeaderCase{"mpeg1_l3_44k_128k", mpeg1, 1, 1, 9, 0, 1, 0, 44100, "44.1 kHz", "128 kbit/s", 414, 382},
        HeaderCase{"mpeg1_l1_48k_padded", mpeg1, 3, 1, 12, 1, 1, 0, 48000, "48 kHz", "384 kbit/s", 380, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& param) { return std::string(param.param.name); });

// TEST does not use the parameterized class of the same name; those cases are registered under the
// Frames/ prefix, so the two do not clash.
TEST(LsfHeaderTest, LargestFrameFitsTheBuffer) {
  FrameHeader h;
  h.decode_word(header_word(mpeg25, 2, 1, 14, 2, 1, 0));
  // Layer II at 8 kHz and 160 kbit/s needs 144 * 160000 / 8000 + 1 = 2881 bytes. Equality keeps
  // the buffer constant tied to this worst case, so a new rate or layer rule must be checked
  // against both.
  EXPECT_EQ(4 + h.frame_body_size(), Decoder::max_frame_bytes);
}

TEST(LsfHeaderTest, BitTwentyDecidesOnlyWithIdZero) {
  FrameHeader h;
  // ID 1 with bit 20 clear: bit 20 is part of the MPEG-1 syncword, which
  // is not examined.
  h.decode_word(header_word(mpeg1, 1, 1, 9, 0, 0, 0) & ~(1u << 20));
  // The same header object is decoded again below, so each call must replace the version left by
  // the one before.
  EXPECT_EQ(h.version, mpeg1);
  h.decode_word(header_word(mpeg2, 1, 1, 9, 0, 0, 0));
  EXPECT_EQ(h.version, mpeg2);
  h.decode_word(header_word(mpeg25, 1, 1, 9, 0, 0, 0));
  EXPECT_EQ(h.version, mpeg25);
}

TEST(LsfHeaderTest, LayerTwoUsesThirtySubbandsAtEveryRate) {
  for (MpegVersion version : {mpeg2, mpeg25})
    for (uint32_t index = 1; index < 15; ++index)
      for (uint32_t mode : {0u, 1u, 3u}) {
        FrameHeader h;
        // The shift binds tighter than the OR, so this sets both mode_extension bits. In joint
        // stereo that gives a bound of 4 * (3 + 1) = 16; in the other modes the bits must be
        // ignored.
        h.decode_word(header_word(version, 2, 1, index, 0, 0, mode) | 3u << 4);
        EXPECT_EQ(h.sblimit, 30u);
        EXPECT_EQ(h.bound, mode == joint_stereo ? 16u : 0u);
        // The table does not depend on the bit rate here, unlike in MPEG-1, so the loop covers
        // bit-rate indices 1 to 14.
        EXPECT_EQ(layer2_table(h), Layer2Table::lower_sampling);
      }
}

TEST(LsfHeaderTest, ReservedValuesHaveNoFrameSize) {
  FrameHeader h;
  // Bit-rate index 15 is reserved.
  h.decode_word(header_word(mpeg2, 1, 1, 15, 0, 0, 0));
  EXPECT_FALSE(h.has_frame_size());
  // Frequency code 3 is reserved too, so there is no sample rate to compute a size from.
  h.decode_word(header_word(mpeg25, 1, 1, 4, 3, 0, 0));
  EXPECT_FALSE(h.has_frame_size());
  // Callers have to expect a null text for a reserved frequency; the bit-rate text is looked up
  // independently and remains available.
  EXPECT_EQ(frequency_text(h), nullptr);
  EXPECT_STREQ(bitrate_text(h), "32 kbit/s");
}

// --- Layer II allocation table (ISO/IEC 13818-3, Table B.1) ----------------

TEST(LsfLayerTwoTableTest, AllocationBitsBySubband) {
  uint32_t total = 0;
  for (uint32_t sb = 0; sb < 30; ++sb) {
    const uint32_t bits = layer2_allocation_bits(sb, Layer2Table::lower_sampling);
    EXPECT_EQ(bits, sb <= 3 ? 4u : sb <= 10 ? 3u : 2u) << sb;
    total += bits;
  }
  // 4 subbands of 4 bits, 7 of 3 and 19 of 2: 16 + 21 + 38 = 75 bits per channel.
  EXPECT_EQ(total, 75u);
}

TEST(LsfLayerTwoTableTest, StepsOfEveryCode) {
  const uint32_t steps_0_3[15] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
  const uint32_t steps_4_10[7] = {3, 5, 9, 15, 31, 63, 127};
  const uint32_t steps_11_29[3] = {3, 5, 9};
  for (uint32_t sb = 0; sb < 30; ++sb) {
    // Code 0 means that the subband carries no samples, so n bits leave 2^n - 1 classes: 15, 7 or
    // 3, the lengths of the arrays above.
    const uint32_t codes = (1u << layer2_allocation_bits(sb, Layer2Table::lower_sampling)) - 1;
    const uint32_t* steps = sb <= 3 ? steps_0_3 : sb <= 10 ? steps_4_10 : steps_11_29;
    for (uint32_t a = 1; a <= codes; ++a) {
      // The allocation code counts from 1 and the arrays from 0, hence a - 1 in the comparison.
      const QuantClass& q = layer2_quant_class(sb, Layer2Table::lower_sampling, a);
      EXPECT_EQ(q.steps, steps[a - 1]) << "subband " << sb << " code " << a;
      // Grouped classes carry three samples per codeword.
      EXPECT_EQ(q.group_table != nullptr, q.steps == 3 || q.steps == 5 || q.steps == 9);
    }
  }
}

TEST(LsfLayerTwoTableTest, MpegOneKeepsItsTables) {
  FrameHeader h;
  h.decode_word(header_word(mpeg1, 2, 1, 4, 0, 0, 0));  // 64 kbit/s stereo: low rate
  // The MPEG-1 choice depends on the rate per channel: 64 kbit/s stereo is 32 per channel, while
  // index 10 below is 192 kbit/s, or 96 per channel.
  EXPECT_EQ(layer2_table(h), Layer2Table::low_rate);
  h.decode_word(header_word(mpeg1, 2, 1, 10, 0, 0, 0));
  EXPECT_EQ(layer2_table(h), Layer2Table::high_rate);
  EXPECT_EQ(layer2_allocation_bits(0, Layer2Table::high_rate), 4u);
  EXPECT_EQ(layer2_allocation_bits(23, Layer2Table::high_rate), 2u);
  // The highest code of a 2-bit subband selects the finest quantizer, so code values do not map to
  // the same class in each subband.
  EXPECT_EQ(layer2_quant_class(23, Layer2Table::high_rate, 3).steps, 65535u);
}

// --- Scale factor partitions (ISO/IEC 13818-3, nr_of_sfb_block) ------------

TEST(LsfPartitionTest, EveryTableCoversTheBandsOfItsBlockKind) {
  for (int table = 0; table < 6; ++table) {
    const auto& row = nr_of_sfb_block[table];
    // Taking the array by reference keeps its length in the type, so a row with another number of
    // partitions would not compile.
    auto sum = [](const uint8_t (&parts)[4]) { return std::accumulate(parts, parts + 4, 0); };
    EXPECT_EQ(sum(row[lsf_long_blocks]), 21) << table;   // long bands 0-20
    // Three windows in each of 12 bands; band 12 has no scale factor of its own.
    EXPECT_EQ(sum(row[lsf_short_blocks]), 36) << table;  // short bands 0-11, 3 windows
    // 6 long bands plus 9 short bands of 3 windows: 6 + 27 = 33.
    EXPECT_EQ(sum(row[lsf_mixed_blocks]), 33) << table;  // 6 long, short bands 3-11
    // Short partitions hold whole bands, and so do mixed ones after the
    // six long bands.
    for (int part = 0; part < 4; ++part) EXPECT_EQ(row[lsf_short_blocks][part] % 3, 0);
    // The long bands must all sit in the first partition. A partition has one bit length, so its
    // remaining entries must then form whole groups of three windows.
    EXPECT_GE(row[lsf_mixed_blocks][0], 6);
    EXPECT_EQ((row[lsf_mixed_blocks][0] - 6) % 3, 0);
    for (int part = 1; part < 4; ++part) EXPECT_EQ(row[lsf_mixed_blocks][part] % 3, 0);
  }
  // Published rows.
  const uint8_t table0_long[4] = {6, 5, 5, 5};
  // 15 + 12 + 9 + 0 = 36; an empty last partition is legal and must not be treated as the end of
  // the table.
  const uint8_t table5_short[4] = {15, 12, 9, 0};
  const uint8_t table3_mixed[4] = {6, 15, 12, 0};
  for (int part = 0; part < 4; ++part) {
    EXPECT_EQ(nr_of_sfb_block[0][lsf_long_blocks][part], table0_long[part]);
    EXPECT_EQ(nr_of_sfb_block[5][lsf_short_blocks][part], table5_short[part]);
    EXPECT_EQ(nr_of_sfb_block[3][lsf_mixed_blocks][part], table3_mixed[part]);
  }
}

// --- Scale-factor bands ----------------------------------------------------

struct BandCase {
  const char* name;
  // Runs over all nine rates: 0-2 for MPEG-1, 3-5 for MPEG-2 and 6-8 for MPEG-2.5.
  int32_t frequency_index;
  // Published band edges (long band b starts at long_edges[b]).
  std::vector<std::pair<int, int32_t>> long_edges;
  // Counts lines within one window, so an edge of 12 lies 36 lines into the granule. Only selected
  // edges are listed; the test checks the general shape of the others.
  std::vector<std::pair<int, int32_t>> short_edges;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class ScaleFactorBandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(ScaleFactorBandTest, EdgesRiseToTheGranuleAndMatchPublishedValues) {
  const BandCase& c = GetParam();
  const ScaleFactorBands& b = scalefactor_bands_of(c.frequency_index);
  EXPECT_EQ(b.long_bounds[0], 0);
  EXPECT_EQ(b.long_bounds[22], 576);
  EXPECT_EQ(b.short_bounds[0], 0);
  // One window holds 192 lines, and three of them fill the 576 of a granule.
  EXPECT_EQ(b.short_bounds[13], 192);
  for (int i = 0; i < 22; ++i) {
    // Strictly rising, so no band is empty and code that visits a band's first line finds one.
    EXPECT_LT(b.long_bounds[i], b.long_bounds[i + 1]) << i;
    // Huffman pairs never straddle a band edge.
    EXPECT_EQ(b.long_bounds[i] % 2, 0) << i;
  }
  for (int i = 0; i < 13; ++i) EXPECT_LT(b.short_bounds[i], b.short_bounds[i + 1]) << i;
  for (const auto& [band, edge] : c.long_edges) EXPECT_EQ(b.long_bounds[band], edge) << "long " << band;
  for (const auto& [band, edge] : c.short_edges) EXPECT_EQ(b.short_bounds[band], edge) << "short " << band;
  // Mixed blocks: the long bands end where short band 3 begins.
  const int32_t long_part = mixed_long_bands(b);
  EXPECT_EQ(long_part, c.frequency_index < 3 ? 8 : 6);
  EXPECT_EQ(b.long_bounds[long_part], 3 * b.short_bounds[3]);
}

// The 8 kHz row is the irregular one: long bands 17 to 21 are just 2 lines wide each, the
// narrowest that the even-edge rule allows.
INSTANTIATE_TEST_SUITE_P(
    Rates, ScaleFactorBandTest,
    ::testing::Values(
        BandCase{"mpeg1_44k", 0, {{8, 36}, {21, 418}}, {{3, 12}, {12, 136}}},
        BandCase{"mpeg1_48k", 1, {{8, 36}, {21, 384}}, {{12, 126}}},
        BandCase{"mpeg1_32k", 2, {{21, 550}}, {{12, 180}}},
        BandCase{"mpeg2_22k", 3, {{1, 6}, {6, 36}, {11, 96}, {12, 116}, {20, 464}, {21, 522}},
                 {{3, 12}, {4, 18}, {5, 24}, {11, 132}, {12, 174}}},
        BandCase{"mpeg2_24k", 4, {{6, 36}, {12, 114}, {15, 194}, {20, 464}, {21, 540}},
                 {{5, 26}, {11, 136}, {12, 180}}},
        BandCase{"mpeg2_16k", 5, {{6, 36}, {12, 116}, {19, 396}, {21, 522}},
                 {{5, 26}, {10, 104}, {11, 134}, {12, 174}}},
        BandCase{"mpeg25_11k", 6, {{6, 36}, {12, 116}, {21, 522}}, {{5, 26}, {11, 134}, {12, 174}}},
        BandCase{"mpeg25_12k", 7, {{6, 36}, {12, 116}, {21, 522}}, {{5, 26}, {11, 134}, {12, 174}}},
        BandCase{"mpeg25_8k", 8, {{1, 12}, {6, 72}, {16, 476}, {17, 566}, {21, 574}},
                 {{1, 8}, {3, 24}, {9, 160}, {12, 166}}}),
    [](const ::testing::TestParamInfo<BandCase>& param) { return std::string(param.param.name); });

TEST(ScaleFactorBandTest, HeaderSelectsTheRowOfItsRate) {
  FrameHeader h;
  h.decode_word(header_word(mpeg25, 1, 1, 4, 2, 0, 0));
  // Compares addresses rather than contents, because rows of different rates can share the same
  // edges. The first index is the version less one and the second the frequency code.
  EXPECT_EQ(&scalefactor_bands_of(h), &lsf_scalefactor_bands[1][2]);
  h.decode_word(header_word(mpeg2, 1, 1, 4, 1, 0, 0));
  EXPECT_EQ(&scalefactor_bands_of(h), &lsf_scalefactor_bands[0][1]);
  h.decode_word(header_word(mpeg1, 1, 1, 4, 2, 0, 0));
  // MPEG-1 rates come from a separate table, indexed by the frequency code alone.
  EXPECT_EQ(&scalefactor_bands_of(h), &scalefactor_bands[2]);
}

}  // namespace
}  // namespace tembra
