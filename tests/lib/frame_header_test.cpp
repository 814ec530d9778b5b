// Frame header decoding: derived values and frame sizes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "frame/frame_header.h"
#include "support/header_text.h"
#include "support/param_names.h"

namespace tembra {
namespace {

using test::bitrate_text;
using test::frequency_text;
using test::header_word;
using test::layer_text;
using test::mode_text;

struct SizeCase {
  uint32_t layer_code, bitrate_index, frequency, padding, mode, protection;
  uint32_t body;
  int32_t main_data;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "layer_code " << c.layer_code << ", bitrate_index " << c.bitrate_index << ", frequency "
      << c.frequency << ", padding " << c.padding << ", mode " << c.mode;
}

class FrameSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameSizeTest, BodySizeAndMainData) {
  const SizeCase& c = GetParam();
  FrameHeader h;
  h.decode_word(header_word(mpeg1, c.layer_code, c.protection, c.bitrate_index, c.frequency, c.padding, c.mode));
  ASSERT_TRUE(h.has_frame_size());
  EXPECT_EQ(h.frame_body_size(), c.body);
  EXPECT_EQ(h.main_data_size(), c.main_data);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FrameSizeTest,
    ::testing::Values(SizeCase{2, 8, 0, 0, 0, 1, 413, 0},      // Layer II 128k 44.1
                      SizeCase{1, 9, 0, 1, 0, 1, 414, 382},    // Layer III 128k 44.1 padded
                      SizeCase{3, 12, 1, 0, 0, 1, 380, 0},     // Layer I 384k 48
                      SizeCase{3, 12, 1, 1, 0, 1, 380, 0},     // padding ignored at 48 kHz
                      SizeCase{3, 1, 0, 1, 3, 1, 32, 0},       // Layer I padding at 44.1
                      SizeCase{2, 14, 2, 1, 0, 1, 1725, 0},    // largest frame
                      SizeCase{1, 9, 0, 0, 3, 0, 413, 394}),   // mono, protected
    test::PrintedName());

// Free format: the measured length (without padding) gives the frame size,
// main data and the bit rate it implies; the Layer II table stays the one
// Table 3-B.2 gives free format (b at 44.1 and 32 kHz, a at 48 kHz).
struct FreeFormatCase {
  const char* name;
  uint32_t word;
  uint32_t length;
  uint32_t body;
  int32_t main_data;
  uint32_t bitrate;
  uint32_t sblimit;
};

void PrintTo(const FreeFormatCase& c, std::ostream* os) { *os << c.name; }

class FreeFormatHeaderTest : public ::testing::TestWithParam<FreeFormatCase> {};

TEST_P(FreeFormatHeaderTest, LengthGivesSizeAndRate) {
  const FreeFormatCase& c = GetParam();
  FrameHeader h;
  h.decode_word(c.word);
  ASSERT_EQ(h.bitrate_index, 0u);
  EXPECT_FALSE(h.has_frame_size());
  EXPECT_STREQ(bitrate_text(h), "free format");
  h.set_free_format_length(c.length);
  ASSERT_TRUE(h.has_frame_size());
  EXPECT_EQ(h.frame_body_size(), c.body);
  EXPECT_EQ(h.main_data_size(), c.main_data);
  EXPECT_EQ(h.bitrate(), c.bitrate);
  EXPECT_EQ(h.sblimit, c.sblimit);
  EXPECT_STREQ(bitrate_text(h), "free format");
  // A new header word forgets the length.
  h.decode_word(c.word);
  EXPECT_FALSE(h.has_frame_size());
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FreeFormatHeaderTest,
    ::testing::Values(
        FreeFormatCase{"layer2_44k_stereo", header_word(mpeg1, 2, 1, 0, 0, 0, 0), 626, 622, 0, 192000, 30},
        FreeFormatCase{"layer2_44k_mono_low_rate", header_word(mpeg1, 2, 1, 0, 0, 0, 3), 104, 100, 0, 32000, 30},
        FreeFormatCase{"layer2_32k_joint", header_word(mpeg1, 2, 1, 0, 2, 0, 1, 3), 864, 860, 0, 192000, 30},
        FreeFormatCase{"layer2_48k_stereo", header_word(mpeg1, 2, 1, 0, 1, 1, 0), 768, 765, 0, 256000, 27},
        FreeFormatCase{"layer3_44k_padded", header_word(mpeg1, 1, 1, 0, 0, 1, 1), 1306, 1303, 1271, 400000, 30},
        FreeFormatCase{"layer3_32k_mono_protected", header_word(mpeg1, 1, 0, 0, 2, 0, 3), 432, 428, 409, 96000, 30},
        FreeFormatCase{"layer3_24k_mono_mpeg2", header_word(mpeg2, 1, 1, 0, 1, 0, 3), 600, 596, 587,
                       200000, 30},
        FreeFormatCase{"layer1_44k_padded", header_word(mpeg1, 3, 0, 0, 0, 1, 1, 2), 416, 416, 0, 382000, 32},
        FreeFormatCase{"layer1_48k_padded", header_word(mpeg1, 3, 1, 0, 1, 1, 0), 96, 96, 0, 96000, 32}),
    [](const ::testing::TestParamInfo<FreeFormatCase>& param) { return std::string(param.param.name); });

// Mono and stereo frames share a measured length; one too short for a
// frame's own checksum and side information gives that frame no size.
TEST(FreeFormatHeaderTest, LengthShorterThanTheSideInformationIsNoFrame) {
  FrameHeader h;
  h.decode_word(header_word(mpeg1, 1, 1, 0, 0, 0, 3));  // Layer III mono: 4 + 17 bytes
  h.set_free_format_length(21);
  EXPECT_TRUE(h.has_frame_size());
  EXPECT_EQ(h.frame_body_size(), 17u);
  EXPECT_EQ(h.main_data_size(), 0);
  h.decode_word(header_word(mpeg1, 1, 1, 0, 0, 0, 0));  // stereo: 4 + 32
  h.set_free_format_length(21);
  EXPECT_FALSE(h.has_frame_size());
  h.set_free_format_length(36);
  EXPECT_TRUE(h.has_frame_size());
  h.decode_word(header_word(mpeg1, 1, 0, 0, 0, 0, 0));  // and a checksum
  h.set_free_format_length(36);
  EXPECT_FALSE(h.has_frame_size());
}

TEST(FrameHeaderTest, ReservedValuesHaveNoFrameSize) {
  FrameHeader h;
  h.decode_word(header_word(mpeg1, 0, 1, 8, 0, 0, 0));
  EXPECT_FALSE(h.has_frame_size());
  h.decode_word(header_word(mpeg1, 2, 1, 0, 0, 0, 0));
  EXPECT_FALSE(h.has_frame_size());
  h.decode_word(header_word(mpeg1, 2, 1, 15, 0, 0, 0));
  EXPECT_FALSE(h.has_frame_size());
  h.decode_word(header_word(mpeg1, 2, 1, 8, 3, 0, 0));
  EXPECT_FALSE(h.has_frame_size());
}

struct LimitCase {
  uint32_t bitrate_index, frequency, mode, extension;
  uint32_t sblimit, bound;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << "bitrate_index " << c.bitrate_index << ", frequency " << c.frequency << ", mode " << c.mode;
}

class SubbandLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SubbandLimitTest, LayerTwoLimitAndBound) {
  const LimitCase& c = GetParam();
  FrameHeader h;
  h.decode_word(header_word(mpeg1, 2, 1, c.bitrate_index, c.frequency, 0, c.mode, c.extension));
  EXPECT_EQ(h.sblimit, c.sblimit);
  EXPECT_EQ(h.bound, c.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SubbandLimitTest,
    ::testing::Values(LimitCase{7, 0, 1, 3, 27, 16},   // 56 kbit/s per channel, joint
                      LimitCase{6, 0, 1, 3, 8, 8},     // low rate: bound cut to sblimit
                      LimitCase{6, 2, 0, 0, 12, 0},    // low rate at 32 kHz
                      LimitCase{2, 0, 0, 0, 30, 0},    // index below 4 in stereo
                      LimitCase{2, 1, 0, 0, 27, 0},    // ... at 48 kHz
                      LimitCase{3, 0, 3, 0, 27, 0},    // mono 56 kbit/s
                      LimitCase{10, 1, 3, 0, 27, 0},   // 48 kHz
                      LimitCase{10, 0, 3, 0, 30, 0},   // mono 192 kbit/s
                      LimitCase{1, 0, 3, 0, 8, 0}),    // mono 32 kbit/s
    test::PrintedName());

TEST(FrameHeaderTest, Texts) {
  FrameHeader h;
  h.decode_word(header_word(mpeg1, 2, 1, 10, 0, 0, 1));
  EXPECT_STREQ(layer_text(h), "II");
  EXPECT_STREQ(mode_text(h), "joint stereo");
  EXPECT_STREQ(frequency_text(h), "44.1 kHz");
  EXPECT_STREQ(bitrate_text(h), "192 kbit/s");
  h.decode_word(header_word(mpeg1, 0, 1, 15, 3, 0, 0));
  EXPECT_EQ(layer_text(h), nullptr);
  EXPECT_EQ(frequency_text(h), nullptr);
}

}  // namespace
}  // namespace tembra
