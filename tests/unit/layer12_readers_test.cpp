// Layer I and II band readers on hand-made frames.
#include <gtest/gtest.h>

#include <memory>

#include "layer12/band_reader.h"
#include "layer12/layer1_readers.h"
#include "layer12/layer2_readers.h"
#include "support/bit_writer.h"
#include "support/test_support.h"
#include "support/param_names.h"
#include "synthesis/output_channels.h"

namespace tembra {
namespace {

using test::BitWriter;

uint32_t header_word(uint32_t layer, uint32_t bitrate_index, uint32_t frequency, uint32_t mode,
                     uint32_t extension = 0, bool protect = false) {
  return 0xFFF80000u | (4 - layer) << 17 | (protect ? 0u : 1u) << 16 | bitrate_index << 12 |
         frequency << 10 | mode << 6 | extension << 4;
}

// One time slot of subband values of both channels, as the readers fill it.
struct Slot {
  // One element per subband; a reader writes at its own subband number, so tests look at left[n]
  // for a reader built with n.
  float left[32] = {};
  float right[32] = {};
  // Tests clear between samples so that a value left from the previous sample cannot pass for a
  // fresh one.
  void clear() { *this = Slot{}; }
};

// One frame in memory, loaded and ready for its readers, as the frame
// driver loads it: for a protected frame the checksum word is read and the
// checksum started with the header.
class FrameFixture : public ::testing::Test {
 protected:
  // The header has to be decoded first, because the length passed to finish() comes from it.
  void load(uint32_t word, BitWriter body) {
    header.decode_word(word);
    body_bytes = body.finish(header.frame_body_size());
    reload();
  }
  // Starts the same body again from its first bit, so one frame can be parsed several times.
  // body_bytes stays in the fixture and outlives the stream loaded from it.
  void reload() {
    bitstream = std::make_unique<Ibitstream>();
    bitstream->load(body_bytes.data(), static_cast<uint32_t>(body_bytes.size()));
    crc = nullptr;
    // A protection bit of 0 means a checksum word follows the header. Reading it here makes
    // bits_read() start at 16 for protected frames.
    if (header.protection_bit == 0) {
      header.crc_check = static_cast<uint16_t>(bitstream->get_bits(16));
      frame_crc.reset();
      // The checksum takes in the low 16 bits of the header before any allocation field, so this
      // feed must precede the readers' feeds.
      frame_crc.feed(header.word() & 0xFFFF, 16);
      crc = &frame_crc;
    }
  }

  std::vector<uint8_t> body_bytes;
  std::unique_ptr<Ibitstream> bitstream;
  FrameHeader header;
  FrameCrc frame_crc;
  // Points at frame_crc for a protected frame and is null otherwise; readers are handed it as is.
  FrameCrc* crc = nullptr;
  Slot slot;
};

// A sample is (code * factor + offset) * scale factor. With allocation 1 the factor is 2/3 and the
// offset -2/3, so codes 0, 1 and 2 give -2/3, 0 and 2/3 at scale 1.0.
TEST_F(FrameFixture, LayerOneRequantisesCodes) {
  BitWriter body;
  body.put(1, 4);   // allocation 1: 2-bit codes
  body.put(3, 6);   // scale factor 1.0
  for (uint32_t code : {0u, 1u, 2u}) body.put(code, 2);
  load(header_word(1, 1, 2, 3), body);
  Layer1SingleReader reader(0);
  reader.parse_allocation(*bitstream, header, nullptr);
  reader.parse_scale_factors(*bitstream, header);
  for (float expected : {-0.6666667f, 0.0f, 0.6666667f}) {
    reader.parse_sample_group(*bitstream);
    EXPECT_TRUE(reader.feed_next_sample(slot.left, slot.right));
    EXPECT_FLOAT_EQ(slot.left[0], expected);
    slot.clear();
  }
  EXPECT_EQ(bitstream->bits_read(), 4u + 6 + 6);
}

// For allocation n the factor is 2 / (2^(n+1) - 1), and the offset places the middle code at zero:
// for n = 2, 3 * 2/7 - 6/7 = 0. Scale factors fall by a cube root of 2 per index, from 2.0 at
// index 0 to 1.0 at index 3. Index 63 leaves that series and is exactly zero.
TEST_F(FrameFixture, LayerOneTablesHaveTheirCheckValues) {
  EXPECT_FLOAT_EQ(layer1_factor[1], 0.6666667f);
  EXPECT_FLOAT_EQ(layer1_offset[1], -0.6666667f);
  EXPECT_FLOAT_EQ(layer1_factor[2], 0.2857143f);
  EXPECT_FLOAT_EQ(layer1_offset[2], -0.8571429f);
  EXPECT_FLOAT_EQ(layer1_factor[14], 0.0000610370f);
  EXPECT_FLOAT_EQ(layer1_offset[14], -0.9999695f);
  EXPECT_FLOAT_EQ(scale_factor_table[0], 2.0f);
  EXPECT_FLOAT_EQ(scale_factor_table[1], 1.587401f);
  EXPECT_FLOAT_EQ(scale_factor_table[3], 1.0f);
  EXPECT_NEAR(scale_factor_table[62], 0.0000012016f, 1e-10f);
  EXPECT_EQ(scale_factor_table[63], 0.0f);
}

// Allocation 0 means that neither a scale factor nor samples are in the stream, so the count stays
// at the 4 allocation bits. The reader must still count groups, since the true result of the
// twelfth call marks the end of the frame.
TEST_F(FrameFixture, UnallocatedSubbandReadsNothingAndCountsTwelveGroups) {
  BitWriter body;
  body.put(0, 4);
  load(header_word(1, 1, 2, 3), body);
  Layer1SingleReader reader(3);
  reader.parse_allocation(*bitstream, header, nullptr);
  reader.parse_scale_factors(*bitstream, header);
  for (int group = 1; group <= 12; ++group) {
    EXPECT_EQ(reader.parse_sample_group(*bitstream), group == 12);
    reader.feed_next_sample(slot.left, slot.right);
    EXPECT_EQ(slot.left[3], 0.0f);
    EXPECT_EQ(slot.right[3], 0.0f);
  }
  EXPECT_EQ(bitstream->bits_read(), 4u);
}

// Allocation 15 is forbidden in Layer I, and parse_allocation() returns true to report it. The
// reader still consumes a 6-bit scale factor and a 16-bit code, which keeps later fields aligned.
// Scale factor index 0 is 2.0, so the silence does not come from the scale factor.
TEST_F(FrameFixture, IllegalLayerOneAllocationIsReportedAndSilent) {
  BitWriter body;
  body.put(15, 4);
  body.put(0, 6);
  body.put(0xFFFF, 16);
  load(header_word(1, 1, 2, 3), body);
  Layer1SingleReader reader(0);
  EXPECT_TRUE(reader.parse_allocation(*bitstream, header, nullptr));
  reader.parse_scale_factors(*bitstream, header);
  reader.parse_sample_group(*bitstream);
  reader.feed_next_sample(slot.left, slot.right);
  EXPECT_EQ(slot.left[0], 0.0f);
  EXPECT_EQ(bitstream->bits_read(), 4u + 6 + 16);
}

TEST_F(FrameFixture, JointStereoBoundDecidesTheAllocationFields) {
  // Layer I joint stereo, mode extension 1: bound 8.
  load(header_word(1, 14, 1, 1, 1), BitWriter{});
  ASSERT_EQ(header.bound, 8u);
  // create_band_reader() builds each reader inside a slot's storage, hence the explicit destructor
  // call below instead of delete.
  BandReaderSlot slots[32];
  for (uint32_t sb = 0; sb < 32; ++sb) {
    BandReader* r = create_band_reader(&slots[sb], 1, header, sb);
    r->parse_allocation(*bitstream, header, nullptr);
    r->~BandReader();
  }
  // Subbands 0 to 7 have one 4-bit allocation per channel (8 bits each); the 24 from the bound
  // upwards share one 4-bit field. That makes 64 + 96 = 160 bits.
  EXPECT_EQ(bitstream->bits_read(), 8u * 8 + 24 * 4);
}

// Above the bound the stream carries one allocation and one code but two scale factors. Code 2 is
// 2/3, so left is 2/3 * 1.0 and right is 2/3 * 0.25 = 1/6; the mono mix is their mean, 5/12.
TEST_F(FrameFixture, IntensitySubbandsSplitOneSampleByTwoScaleFactors) {
  BitWriter body;
  body.put(1, 4);
  body.put(3, 6);   // left 1.0
  body.put(9, 6);   // right 0.25
  body.put(2, 2);
  load(header_word(1, 14, 1, 1, 0), body);
  struct Case {
    OutputChannels channels;
    float first, second;
  };
  for (const Case c : {Case{both_channels, 0.6666667f, 0.1666667f},
                       Case{left_only, 0.6666667f, 0.0f}, Case{right_only, 0.1666667f, 0.0f},
                       Case{mix_to_mono, 0.4166667f, 0.0f}}) {
    // Each case consumes the body, so the stream is rewound before a new reader parses it.
    reload();
    Layer1IntensityReader reader(20);
    reader.parse_allocation(*bitstream, header, nullptr);
    reader.parse_scale_factors(*bitstream, header);
    reader.parse_sample_group(*bitstream);
    slot.clear();
    reader.feed_next_sample(slot.left, slot.right);
    // Zeroed because the single-channel selections are expected to leave the second output at 0.
    float first[32] = {}, second[32] = {};
    select_channels(c.channels, slot.left, slot.right, first, second);
    EXPECT_FLOAT_EQ(first[20], c.first) << int(c.channels);
    EXPECT_FLOAT_EQ(second[20], c.second) << int(c.channels);
  }
}

// Left has allocation 1 and right has 0, so the body holds one scale factor and one code, both for
// left. The mix still halves the sum: (2/3 + 0) / 2 = 1/3.
TEST_F(FrameFixture, StereoMixCountsAMissingChannelAsZero) {
  BitWriter body;
  body.put(1, 4);
  body.put(0, 4);
  body.put(3, 6);
  body.put(2, 2);
  load(header_word(1, 14, 1, 0), body);
  Layer1StereoReader reader(2);
  reader.parse_allocation(*bitstream, header, nullptr);
  reader.parse_scale_factors(*bitstream, header);
  reader.parse_sample_group(*bitstream);
  reader.feed_next_sample(slot.left, slot.right);
  float mix[32] = {}, unused[32] = {};
  select_channels(mix_to_mono, slot.left, slot.right, mix, unused);
  EXPECT_FLOAT_EQ(mix[2], 0.3333333f);
}

// A codeword packs three 3-step codes as c0 + 3 * c1 + 9 * c2, first sample in the lowest digit.
// Codeword 26 is 2, 2, 2; codeword 1 is 1, 0, 0, giving 0, -2/3, -2/3. Values 27 to 31 fit in 5
// bits but stand for no triple.
TEST_F(FrameFixture, GroupedCodewordsDegroupByLookup) {
  // Layer II mono 192 kbit/s at 48 kHz: subband 0 code 1 is the 3-step class.
  BitWriter body;
  body.put(1, 4);    // allocation
  body.put(2, 2);    // scfsi 2: one scale factor
  body.put(3, 6);    // 1.0
  body.put(0, 5);    // codeword 0
  body.put(26, 5);   // codeword 26
  body.put(1, 5);    // codeword 1
  body.put(31, 5);   // invalid codeword: silence
  load(header_word(2, 10, 1, 3), body);
  Layer2SingleReader reader(0);
  reader.parse_allocation(*bitstream, header, nullptr);
  reader.parse_scale_selection(*bitstream, nullptr);
  reader.parse_scale_factors(*bitstream, header);
  const float expected[4][3] = {{-0.6666667f, -0.6666667f, -0.6666667f},
                                {0.6666667f, 0.6666667f, 0.6666667f},
                                {0.0f, -0.6666667f, -0.6666667f},
                                {0.0f, 0.0f, 0.0f}};
  for (const auto& group : expected) {
    reader.parse_sample_group(*bitstream);
    for (int i = 0; i < 3; ++i) {
      slot.clear();
      // A Layer II group holds three samples per channel, so the third feed is the one that
      // returns true.
      EXPECT_EQ(reader.feed_next_sample(slot.left, slot.right), i == 2);
      EXPECT_FLOAT_EQ(slot.left[0], group[i]);
    }
  }
}

TEST_F(FrameFixture, ScaleFactorSelectionSharesFactorsAcrossThirds) {
  // scfsi 1 with indexes 3 and 9: groups 1-8 use 1.0, groups 9-12 use 0.25.
  BitWriter body;
  body.put(1, 4);
  body.put(1, 2);
  body.put(3, 6);
  body.put(9, 6);
  // Codeword 26 gives 2/3 for each sample, so any change in the output comes from the scale factor
  // alone.
  for (int g = 0; g < 12; ++g) body.put(26, 5);
  load(header_word(2, 10, 1, 3), body);
  Layer2SingleReader reader(0);
  reader.parse_allocation(*bitstream, header, nullptr);
  reader.parse_scale_selection(*bitstream, nullptr);
  reader.parse_scale_factors(*bitstream, header);
  for (int g = 1; g <= 12; ++g) {
    EXPECT_EQ(reader.parse_sample_group(*bitstream), g == 12);
    for (int i = 0; i < 3; ++i) {
      slot.clear();
      reader.feed_next_sample(slot.left, slot.right);
      // The frame's three parts are four groups each; selection 1 shares the first factor between
      // parts one and two. The switch therefore falls at group 9, where 2/3 * 0.25 = 1/6.
      EXPECT_FLOAT_EQ(slot.left[0], g <= 8 ? 0.6666667f : 0.1666667f) << g;
    }
  }
}

TEST_F(FrameFixture, UngroupedCodesUseTheClassConstants) {
  // Subband 0 code 2 (high-rate table): 7 steps, 3-bit codes.
  BitWriter body;
  body.put(2, 4);
  body.put(2, 2);
  body.put(3, 6);
  for (uint32_t code : {0u, 3u, 6u}) body.put(code, 3);
  load(header_word(2, 10, 1, 3), body);
  Layer2SingleReader reader(0);
  reader.parse_allocation(*bitstream, header, nullptr);
  reader.parse_scale_selection(*bitstream, nullptr);
  reader.parse_scale_factors(*bitstream, header);
  // One call fetches all three 3-bit codes; the feeds below hand them out one at a time. Code 6
  // gives (1.5 - 0.75) * 8/7 = 6/7.
  reader.parse_sample_group(*bitstream);
  // (code * 0.25 - 1 + 0.25) * 8/7
  for (float expected : {-0.8571429f, 0.0f, 0.8571429f}) {
    slot.clear();
    reader.feed_next_sample(slot.left, slot.right);
    EXPECT_NEAR(slot.left[0], expected, 1e-6f);
  }
}

struct AllocationCase {
  uint32_t bitrate_index, frequency, mode;
  bool low_rate;
  uint32_t sblimit;
  uint32_t bits[4];   // allocation bits of subbands 0, 2, 11, 23
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// AllocationCase.
void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << "bitrate_index " << c.bitrate_index << " frequency " << c.frequency << " mode " << c.mode;
}

class AllocationTableTest : public ::testing::TestWithParam<AllocationCase> {};

// The table depends on bitrate per channel, not on the total: 96 kbit/s stereo is 48 per channel
// and uses the low-rate table, while 56 kbit/s mono does not.
TEST_P(AllocationTableTest, WidthsFollowTheRatePerChannel) {
  const AllocationCase& c = GetParam();
  FrameHeader header;
  header.decode_word(header_word(2, c.bitrate_index, c.frequency, c.mode));
  EXPECT_EQ(layer2_low_rate(header), c.low_rate);
  EXPECT_EQ(header.sblimit, c.sblimit);
  // Widths are looked up by table alone, so subbands 11 and 23 have an answer even where sblimit
  // is 8.
  const uint32_t subbands[4] = {0, 2, 11, 23};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(layer2_allocation_bits(subbands[i], c.low_rate), c.bits[i]) << subbands[i];
}

// The mono rows at 48 and 56 kbit/s sit on either side of the switch between tables. The first two
// rows differ in sampling frequency alone, which moves sblimit from 8 to 12.
INSTANTIATE_TEST_SUITE_P(
    Rates, AllocationTableTest,
    ::testing::Values(AllocationCase{6, 0, 0, true, 8, {4, 3, 3, 3}},     // stereo 96k
                      AllocationCase{6, 2, 0, true, 12, {4, 3, 3, 3}},    // ... at 32 kHz
                      AllocationCase{3, 0, 3, false, 27, {4, 4, 3, 2}},   // mono 56k
                      AllocationCase{2, 1, 3, true, 8, {4, 3, 3, 3}},     // mono 48k
                      AllocationCase{10, 0, 1, false, 30, {4, 4, 3, 2}}),
    test::PrintedName());

// Above the bound the allocation is shared, but each channel keeps its own selection and scale
// factors.
TEST_F(FrameFixture, LayerTwoIntensityReadsTwoSelectionsAndTwoScaleFactorSets) {
  // Joint stereo 192 kbit/s at 48 kHz, bound 4.
  BitWriter body;
  body.put(0, 16);   // checksum word
  for (uint32_t sb = 0; sb < 4; ++sb) {
    body.put(1, 4);
    body.put(1, 4);
  }
  body.put(1, 4);   // subband 4: one allocation for both channels
  load(header_word(2, 10, 1, 1, 0, true), body);
  ASSERT_EQ(header.bound, 4u);
  ASSERT_NE(crc, nullptr);
  BandReaderSlot slots[5];
  BandReader* readers[5];
  for (uint32_t sb = 0; sb < 5; ++sb) readers[sb] = create_band_reader(&slots[sb], 2, header, sb);
  // Each pass runs over all subbands before the next begins, because the stream stores all
  // allocations ahead of the first selection.
  for (BandReader* r : readers) r->parse_allocation(*bitstream, header, crc);
  EXPECT_EQ(bitstream->bits_read(), 16u + 4 * 8 + 4);
  for (BandReader* r : readers) r->parse_scale_selection(*bitstream, crc);
  // Subbands 0 to 3 add two 2-bit selections each and subband 4 adds two more: 16 + 4 = 20 bits
  // after the 36 of allocation.
  EXPECT_EQ(bitstream->bits_read(), 16u + 36 + 4 * 4 + 4);
  // The checksum covers the header's low half, the allocations and the selections.
  FrameCrc expected;
  expected.feed(header_word(2, 10, 1, 1, 0, true) & 0xFFFF, 16);
  // Nine allocations of value 1 (two for each of four subbands, one shared) and ten zero
  // selections, in stream order; the checksum word itself is not fed.
  for (int i = 0; i < 9; ++i) expected.feed(1, 4);
  for (int i = 0; i < 10; ++i) expected.feed(0, 2);
  EXPECT_EQ(crc->value(), expected.value());
  for (BandReader* r : readers) r->~BandReader();
}

}  // namespace
}  // namespace tembra
