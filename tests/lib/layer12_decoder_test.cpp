// Layer I and II frames decoded from hand-made bodies: the sections in
// bitstream order, the requantisation and the routing of the channels.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "layer12/layer12_decoder.h"
#include "layer12/layer12_tables.h"
#include "support/bit_writer.h"
#include "support/param_names.h"
#include "support/test_support.h"
#include "frame/output_channels.h"

namespace tembra {
namespace {

using test::BitWriter;

uint32_t header_word(uint32_t layer, uint32_t bitrate_index, uint32_t frequency, uint32_t mode,
                     uint32_t extension = 0, bool protect = false) {
  return 0xFFF80000u | (4 - layer) << 17 | (protect ? 0u : 1u) << 16 | bitrate_index << 12 |
         frequency << 10 | mode << 6 | extension << 4;
}

// One frame in memory, decoded as the frame driver decodes it: for a
// protected frame the checksum word is read and the checksum started with
// the header. Samples start out as noise, so that silence must be written.
class FrameFixture : public ::testing::Test {
 protected:
  void begin(uint32_t word) { header.decode_word(word); }

  // The allocation section: codes by subband, two per subband below the
  // bound of a two-channel frame; subbands not given are 0.
  void put_allocations(BitWriter& body, const std::vector<uint32_t>& codes) {
    size_t next = 0;
    const bool two = header.mode != single_channel;
    const uint32_t bound = header.mode == joint_stereo ? header.bound : header.sblimit;
    for (uint32_t sb = 0; sb < header.sblimit; ++sb) {
      const uint32_t bits = header.layer == 1 ? 4 : layer2_allocation_bits(sb, layer2_table(header));
      for (uint32_t ch = 0; ch < (two && sb < bound ? 2u : 1u); ++ch) {
        const uint32_t code = next < codes.size() ? codes[next++] : 0;
        body.put(code, bits);
        allocation_fields.emplace_back(code, bits);
      }
    }
  }

  Layer12Decoder::Result decode(const BitWriter& body) {
    body_bytes = body.finish(header.frame_body_size());
    bitstream = std::make_unique<FrameBitReader>();
    bitstream->load(body_bytes.data(), static_cast<uint32_t>(body_bytes.size()));
    FrameCrc* crc = nullptr;
    if (header.protection_bit == 0) {
      header.crc_check = static_cast<uint16_t>(bitstream->get_bits(16));
      frame_crc.reset();
      frame_crc.feed(header.word() & 0xFFFF, 16);
      crc = &frame_crc;
    }
    for (auto& channel : samples->value)
      for (auto& slot : channel)
        for (float& v : slot) v = 9.0f;
    return decoder->decode_frame(*bitstream, header, crc, *samples);
  }

  float value(uint32_t channel, uint32_t slot, uint32_t sb) const { return samples->value[channel][slot][sb]; }

  FrameHeader header;
  std::vector<std::pair<uint32_t, uint32_t>> allocation_fields;  // as fed to the checksum
  std::vector<uint8_t> body_bytes;
  std::unique_ptr<FrameBitReader> bitstream;
  FrameCrc frame_crc;
  std::unique_ptr<Layer12Decoder> decoder = std::make_unique<Layer12Decoder>();
  std::unique_ptr<SubbandSamples> samples = std::make_unique<SubbandSamples>();
};

TEST_F(FrameFixture, LayerOneRequantisesCodes) {
  begin(header_word(1, 1, 2, 3));  // mono
  BitWriter body;
  put_allocations(body, {1});   // subband 0: 2-bit codes
  body.put(3, 6);               // scale factor 1.0
  for (uint32_t code : {0u, 1u, 2u}) body.put(code, 2);
  const Layer12Decoder::Result result = decode(body);
  EXPECT_EQ(result.status, TEMBRA_OK);
  EXPECT_EQ(result.slots, 12u);
  const float expected[3] = {-0.6666667f, 0.0f, 0.6666667f};
  for (uint32_t s = 0; s < 12; ++s) EXPECT_FLOAT_EQ(value(0, s, 0), s < 3 ? expected[s] : expected[0]) << s;
  EXPECT_EQ(bitstream->bits_read(), 32u * 4 + 6 + 12 * 2);
}

TEST(Layer12TablesTest, LayerOneTablesHaveTheirCheckValues) {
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

TEST_F(FrameFixture, UnallocatedSubbandsReadNothingAndAreSilent) {
  begin(header_word(1, 1, 2, 3));
  BitWriter body;
  put_allocations(body, {});
  const Layer12Decoder::Result result = decode(body);
  EXPECT_EQ(result.status, TEMBRA_OK);
  EXPECT_EQ(result.slots, 12u);
  for (uint32_t s = 0; s < 12; ++s)
    for (uint32_t sb = 0; sb < 32; ++sb) ASSERT_EQ(value(0, s, sb), 0.0f) << s << " " << sb;
  EXPECT_EQ(bitstream->bits_read(), 32u * 4);
}

TEST_F(FrameFixture, IllegalLayerOneAllocationIsReportedAndSilent) {
  begin(header_word(1, 1, 2, 3));
  BitWriter body;
  put_allocations(body, {15});
  body.put(0, 6);
  for (int s = 0; s < 12; ++s) body.put(0xFFFF, 16);
  const Layer12Decoder::Result result = decode(body);
  EXPECT_EQ(result.illegal_allocations, 1u);
  for (uint32_t s = 0; s < 12; ++s) EXPECT_EQ(value(0, s, 0), 0.0f);
  EXPECT_EQ(bitstream->bits_read(), 32u * 4 + 6 + 12 * 16);
}

TEST_F(FrameFixture, JointStereoBoundDecidesTheAllocationFields) {
  // Layer I joint stereo, mode extension 1: bound 8.
  begin(header_word(1, 14, 1, 1, 1));
  ASSERT_EQ(header.bound, 8u);
  decode(BitWriter{});
  EXPECT_EQ(bitstream->bits_read(), 8u * 8 + 24 * 4);
}

TEST_F(FrameFixture, IntensitySubbandsSplitOneSampleByTwoScaleFactors) {
  begin(header_word(1, 14, 1, 1, 0));  // bound 4
  std::vector<uint32_t> codes(4 * 2 + 16, 0);
  codes.push_back(1);   // subband 20, one allocation for both channels
  BitWriter body;
  put_allocations(body, codes);
  body.put(3, 6);   // left 1.0
  body.put(9, 6);   // right 0.25
  body.put(2, 2);
  decode(body);
  struct Case {
    OutputChannels channels;
    float first, second;
  };
  for (const Case c : {Case{both_channels, 0.6666667f, 0.1666667f},
                       Case{left_only, 0.6666667f, 0.0f}, Case{right_only, 0.1666667f, 0.0f},
                       Case{mix_to_mono, 0.4166667f, 0.0f}}) {
    float first[32] = {}, second[32] = {};
    select_channels(c.channels, samples->value[0][0], samples->value[1][0], first, second);
    EXPECT_FLOAT_EQ(first[20], c.first) << int(c.channels);
    EXPECT_FLOAT_EQ(second[20], c.second) << int(c.channels);
  }
}

TEST_F(FrameFixture, StereoMixCountsAMissingChannelAsZero) {
  begin(header_word(1, 14, 1, 0));
  BitWriter body;
  put_allocations(body, {0, 0, 0, 0, 1, 0});   // subband 2: left only
  body.put(3, 6);
  body.put(2, 2);
  decode(body);
  EXPECT_EQ(value(1, 0, 2), 0.0f);
  float mix[32] = {}, unused[32] = {};
  select_channels(mix_to_mono, samples->value[0][0], samples->value[1][0], mix, unused);
  EXPECT_FLOAT_EQ(mix[2], 0.3333333f);
}

TEST_F(FrameFixture, GroupedCodewordsDegroupByLookup) {
  // Layer II mono 192 kbit/s at 48 kHz: subband 0 code 1 is the 3-step class.
  begin(header_word(2, 10, 1, 3));
  BitWriter body;
  put_allocations(body, {1});
  body.put(2, 2);    // scfsi 2: one scale factor
  body.put(3, 6);    // 1.0
  body.put(0, 5);    // codeword 0
  body.put(26, 5);   // codeword 26
  body.put(1, 5);    // codeword 1
  body.put(31, 5);   // invalid codeword: silence
  const Layer12Decoder::Result result = decode(body);
  EXPECT_EQ(result.slots, 36u);
  const float expected[4][3] = {{-0.6666667f, -0.6666667f, -0.6666667f},
                                {0.6666667f, 0.6666667f, 0.6666667f},
                                {0.0f, -0.6666667f, -0.6666667f},
                                {0.0f, 0.0f, 0.0f}};
  for (uint32_t g = 0; g < 4; ++g)
    for (uint32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(value(0, 3 * g + i, 0), expected[g][i]) << g << " " << i;
  for (uint32_t s = 0; s < 36; ++s)
    for (uint32_t sb = 1; sb < 32; ++sb) ASSERT_EQ(value(0, s, sb), 0.0f);
}

TEST_F(FrameFixture, ScaleFactorSelectionSharesFactorsAcrossThirds) {
  // scfsi 1 with indexes 3 and 9: groups 1-8 use 1.0, groups 9-12 use 0.25.
  begin(header_word(2, 10, 1, 3));
  BitWriter body;
  put_allocations(body, {1});
  body.put(1, 2);
  body.put(3, 6);
  body.put(9, 6);
  for (int g = 0; g < 12; ++g) body.put(26, 5);
  decode(body);
  for (uint32_t s = 0; s < 36; ++s) EXPECT_FLOAT_EQ(value(0, s, 0), s < 24 ? 0.6666667f : 0.1666667f) << s;
}

TEST_F(FrameFixture, UngroupedCodesUseTheClassConstants) {
  // Subband 0 code 2 (high-rate table): 7 steps, 3-bit codes.
  begin(header_word(2, 10, 1, 3));
  BitWriter body;
  put_allocations(body, {2});
  body.put(2, 2);
  body.put(3, 6);
  for (uint32_t code : {0u, 3u, 6u}) body.put(code, 3);
  decode(body);
  // (code * 0.25 - 1 + 0.25) * 8/7
  const float expected[3] = {-0.8571429f, 0.0f, 0.8571429f};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(value(0, i, 0), expected[i], 1e-6f);
}

struct AllocationCase {
  uint32_t bitrate_index, frequency, mode;
  bool low_rate;
  uint32_t sblimit;
  uint32_t bits[4];   // allocation bits of subbands 0, 2, 11, 23
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << "bitrate_index " << c.bitrate_index << " frequency " << c.frequency << " mode " << c.mode;
}

class AllocationTableTest : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationTableTest, WidthsFollowTheRatePerChannel) {
  const AllocationCase& c = GetParam();
  FrameHeader header;
  header.decode_word(header_word(2, c.bitrate_index, c.frequency, c.mode));
  EXPECT_EQ(layer2_low_rate(header), c.low_rate);
  EXPECT_EQ(header.sblimit, c.sblimit);
  const uint32_t subbands[4] = {0, 2, 11, 23};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(layer2_allocation_bits(subbands[i], c.low_rate), c.bits[i]) << subbands[i];
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AllocationTableTest,
    ::testing::Values(AllocationCase{6, 0, 0, true, 8, {4, 3, 3, 3}},     // stereo 96k
                      AllocationCase{6, 2, 0, true, 12, {4, 3, 3, 3}},    // ... at 32 kHz
                      AllocationCase{3, 0, 3, false, 27, {4, 4, 3, 2}},   // mono 56k
                      AllocationCase{2, 1, 3, true, 8, {4, 3, 3, 3}},     // mono 48k
                      AllocationCase{10, 0, 1, false, 30, {4, 4, 3, 2}}),
    test::PrintedName());

// Joint stereo 192 kbit/s at 48 kHz, bound 4: subbands below the bound
// send two allocations, two selections and two scale factor sets; subband 4
// one allocation, yet two selections and two scale factor sets. The
// checksum covers the header's low half, the allocations and the selections.
TEST_F(FrameFixture, LayerTwoIntensityReadsTwoSelectionsAndTwoScaleFactorSets) {
  const uint32_t word = header_word(2, 10, 1, 1, 0, true);
  begin(word);
  ASSERT_EQ(header.bound, 4u);
  const auto put_protected_fields = [this](BitWriter& body) {
    allocation_fields.clear();
    put_allocations(body, {1, 1, 1, 1, 1, 1, 1, 1, 1});
    for (int i = 0; i < 10; ++i) body.put(2, 2);   // scfsi 2: one scale factor per channel
  };
  BitWriter unused;
  put_protected_fields(unused);
  FrameCrc expected;
  expected.feed(word & 0xFFFF, 16);
  for (const auto& [code, bits] : allocation_fields) expected.feed(code, bits);
  for (int i = 0; i < 10; ++i) expected.feed(2, 2);
  for (const bool intact : {true, false}) {
    BitWriter body;
    body.put(intact ? expected.value() : expected.value() ^ 1u, 16);
    put_protected_fields(body);
    for (int ch = 0; ch < 8; ++ch) body.put(3, 6);   // subbands 0-3: 1.0
    body.put(3, 6);   // subband 4, left: 1.0
    body.put(9, 6);   // subband 4, right: 0.25
    for (int sb = 0; sb < 9; ++sb) body.put(26, 5);
    const Layer12Decoder::Result result = decode(body);
    if (!intact) {
      EXPECT_EQ(result.status, TEMBRA_CRC_MISMATCH);
      continue;
    }
    ASSERT_EQ(result.status, TEMBRA_OK);
    for (uint32_t sb = 0; sb < 4; ++sb) {
      EXPECT_FLOAT_EQ(value(0, 0, sb), 0.6666667f);
      EXPECT_FLOAT_EQ(value(1, 0, sb), 0.6666667f);
    }
    EXPECT_FLOAT_EQ(value(0, 2, 4), 0.6666667f);
    EXPECT_FLOAT_EQ(value(1, 2, 4), 0.1666667f);
    EXPECT_EQ(value(0, 0, 5), 0.0f);
    EXPECT_EQ(value(1, 0, 5), 0.0f);
  }
}

}  // namespace
}  // namespace tembra
