// Measuring the frame length of a free-format stream from the distance
// between its headers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "frame/free_format.h"
#include "support/test_support.h"

namespace tembra {
namespace {

// Header words with bit rate index 0.
constexpr uint32_t layer3_44k_stereo = 0xFFFB0000u;
constexpr uint32_t layer3_24k_mono_lsf = 0xFFF304C0u;
constexpr uint32_t layer2_48k_protected = 0xFFFC0400u;
constexpr uint32_t layer1_32k = 0xFFFF0800u;
constexpr uint32_t padding = 1u << 9;

void put_word(std::vector<uint8_t>& s, uint32_t w) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(w >> shift));
}

// Frames of the given header with a body of varying bytes that hold no
// 0xFF; frames marked padded are one slot longer.
std::vector<uint8_t> stream_of(uint32_t header, uint32_t length, const std::vector<bool>& padded) {
  const uint32_t slot = ((header >> 17) & 3) == 3 ? 4 : 1;
  std::vector<uint8_t> s;
  for (bool pad : padded) {
    put_word(s, header | (pad ? padding : 0));
    const uint32_t body = length - 4 + (pad ? slot : 0);
    for (uint32_t i = 0; i < body; ++i) s.push_back(static_cast<uint8_t>((i * 7 + s.size()) % 200));
  }
  return s;
}

struct MeasureCase {
  const char* name;
  uint32_t header;
  uint32_t length;
  std::vector<bool> padded;
};

void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class FreeFormatTest : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(FreeFormatTest, LengthIsTheDistanceLessTheFirstPadding) {
  const MeasureCase& c = GetParam();
  const std::vector<uint8_t> s = stream_of(c.header, c.length, c.padded);
  EXPECT_EQ(measure_free_format_length(s.data(), s.size(), 2880), c.length);
  EXPECT_EQ(free_format_frame_size(c.length, c.header), c.length);
  EXPECT_EQ(free_format_frame_size(c.length, c.header | padding),
            c.length + (((c.header >> 17) & 3) == 3 ? 4 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FreeFormatTest,
    ::testing::Values(MeasureCase{"layer3_plain", layer3_44k_stereo, 1306, {false, true, false, false}},
                      MeasureCase{"layer3_first_padded", layer3_44k_stereo, 1306, {true, false, true}},
                      MeasureCase{"layer3_lsf_mono", layer3_24k_mono_lsf, 200, {false, false, false}},
                      MeasureCase{"layer2_protected", layer2_48k_protected, 1440, {true, true}},
                      MeasureCase{"layer1_first_padded", layer1_32k, 480, {true, false, false}},
                      MeasureCase{"two_frames_only", layer3_44k_stereo, 700, {false, false}}),
    [](const ::testing::TestParamInfo<MeasureCase>& param) { return std::string(param.param.name); });

TEST(FreeFormatSearchTest, HeaderPatternInsideTheDataIsPassedOver) {
  std::vector<uint8_t> s = stream_of(layer3_44k_stereo, 900, {false, false, false});
  // A copy of the header in the middle of the first frame: the frame after
  // it would start at 500 + 900, where no header stands.
  for (int i = 0; i < 4; ++i) s[500 + i] = s[i];
  EXPECT_EQ(measure_free_format_length(s.data(), s.size(), 2880), 900u);
}

TEST(FreeFormatSearchTest, OnlyMatchingHeadersCount) {
  std::vector<uint8_t> s = stream_of(layer3_44k_stereo, 600, {false, false, false});
  // The next headers at another sampling frequency, or with a bit rate.
  for (uint32_t other : {layer3_44k_stereo | 1u << 10, layer3_44k_stereo | 9u << 12}) {
    std::vector<uint8_t> t = s;
    for (size_t at : {size_t{600}, size_t{1200}})
      for (int i = 0; i < 4; ++i) t[at + i] = static_cast<uint8_t>(other >> (24 - 8 * i));
    EXPECT_EQ(measure_free_format_length(t.data(), t.size(), 2880), 0u);
  }
  // Mode and padding may change from frame to frame.
  std::vector<uint8_t> t = s;
  t[603] = static_cast<uint8_t>(t[603] | 0x40);
  EXPECT_EQ(measure_free_format_length(t.data(), t.size(), 2880), 600u);
}

TEST(FreeFormatSearchTest, NoLengthWithoutAFreeFormatHeaderOrASecondHeader) {
  const std::vector<uint8_t> s = stream_of(layer3_44k_stereo, 1306, {false, false});
  EXPECT_EQ(measure_free_format_length(s.data(), 1306, 2880), 0u);  // no second header
  EXPECT_EQ(measure_free_format_length(s.data(), s.size(), 1305), 0u);  // longer than allowed
  EXPECT_EQ(measure_free_format_length(s.data(), 3, 2880), 0u);
  std::vector<uint8_t> t = s;
  t[2] = 0x90;  // a bit rate: not free format
  t[1308] = 0x90;
  EXPECT_EQ(measure_free_format_length(t.data(), t.size(), 2880), 0u);
  EXPECT_FALSE(is_free_format_header(0xFFF90000u));  // reserved layer
  EXPECT_FALSE(is_free_format_header(0xFFEB0000u));  // reserved version
  EXPECT_FALSE(is_free_format_header(0xFFFB0C00u));  // reserved frequency
  EXPECT_TRUE(is_free_format_header(0xFFE30000u));   // MPEG-2.5
}

TEST(FreeFormatSearchTest, NoLengthShorterThanHeaderAndChecksum) {
  // A padded Layer I frame followed by a matching header 5 bytes on would
  // leave its unpadded frames a single byte long.
  std::vector<uint8_t> s;
  put_word(s, layer1_32k | padding);
  s.push_back(0);
  put_word(s, layer1_32k);
  s.resize(40, 0);
  EXPECT_EQ(measure_free_format_length(s.data(), s.size(), 2880), 0u);
  // Protected Layer II: header and checksum, 6 bytes, is the least.
  std::vector<uint8_t> t;
  put_word(t, layer2_48k_protected | padding);
  t.resize(6, 0);
  put_word(t, layer2_48k_protected);
  t.resize(40, 0);
  EXPECT_EQ(measure_free_format_length(t.data(), t.size(), 2880), 0u);
  std::vector<uint8_t> u;
  put_word(u, layer2_48k_protected | padding);
  u.resize(7, 0);
  put_word(u, layer2_48k_protected);
  u.resize(13, 0);
  put_word(u, layer2_48k_protected);
  EXPECT_EQ(measure_free_format_length(u.data(), u.size(), 2880), 6u);
}

TEST(FreeFormatSearchTest, LameFreeFormatStream) {
  if (!test::have_program("lame")) GTEST_SKIP() << "lame is not installed";
  test::TempDir dir("free-format");
  const std::string wav = test::make_signal_wav("free-format-44100-2", 44100, 2, 1.0, false);
  const test::RunResult r =
      test::run({"lame", "--quiet", "-t", "--freeformat", "-b", "400", wav, dir.file("ff.mp3")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<uint8_t> s = test::read_file(dir.file("ff.mp3"));
  // 144 x 400000 / 44100 bytes, padded now and then.
  ASSERT_GT(s.size(), 4000u);
  EXPECT_EQ(measure_free_format_length(s.data(), s.size(), 2880), 1306u);
}

}  // namespace
}  // namespace tembra
