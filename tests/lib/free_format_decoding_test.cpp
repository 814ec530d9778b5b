// Free format in the decoder library: fixed-rate streams relabelled as free
// format (bit rate index 0, every frame as it was) decode to the same PCM;
// the statuses while the frame length is not known yet; the bound on the
// frame length; and a reset forgets the length.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "support/param_names.h"
#include "support/test_support.h"
#include "tembra/tembra.h"

namespace tembra::test {
namespace {

const std::string golden_streams = std::string(TEMBRA_SOURCE_DIR) + "/tests/golden/streams/";

struct Decoded {
  std::vector<int16_t> pcm;
  std::vector<int> statuses;
  std::vector<int> frame_bytes;
  std::vector<int> bitrates;
};

// Decodes data[0..size) with an existing decoder until a call takes no bytes;
// the decoder is told where the stream ends when size reaches it.
Decoded decode_with(Decoder& decoder, const std::vector<uint8_t>& stream, size_t size) {
  decoder.set_end_of_input(size == stream.size());
  Decoded d;
  int16_t pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  size_t at = 0;
  for (;;) {
    FrameInfo info;
    const int samples = decoder.decode_frame(stream.data() + at, size - at, pcm, info);
    d.statuses.push_back(info.status);
    if (info.frame_bytes == 0) break;
    d.frame_bytes.push_back(info.frame_bytes);
    d.bitrates.push_back(info.bitrate_kbps);
    d.pcm.insert(d.pcm.end(), pcm, pcm + samples * info.channels);
    at += static_cast<size_t>(info.frame_bytes);
  }
  return d;
}

Decoded decode(const std::vector<uint8_t>& stream, size_t size) {
  const auto decoder = std::make_unique<Decoder>();
  return decode_with(*decoder, stream, size);
}

Decoded decode(const std::vector<uint8_t>& stream) { return decode(stream, stream.size()); }

std::vector<uint8_t> relabelled(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames = split_frames(stream);
  for (auto& frame : frames) frame[2] &= 0x0F;
  return join_frames(frames);
}

struct RelabelCase {
  const char* name;
  std::string path;
  int kbps;  // implied by the unpadded length
};

void PrintTo(const RelabelCase& c, std::ostream* os) { *os << c.name; }

class FreeFormatRelabelTest : public ::testing::TestWithParam<RelabelCase> {};

TEST_P(FreeFormatRelabelTest, DecodesLikeTheFixedRateStream) {
  const RelabelCase& c = GetParam();
  const std::vector<uint8_t> source = read_file(c.path);
  ASSERT_FALSE(source.empty());
  const std::vector<uint8_t> free_format = relabelled(source);
  ASSERT_EQ(free_format.size(), source.size());
  ASSERT_EQ(free_format[2] >> 4, 0);
  const Decoded expected = decode(source);
  const Decoded decoded = decode(free_format);
  ASSERT_GT(expected.frame_bytes.size(), 10u);
  EXPECT_EQ(decoded.frame_bytes, expected.frame_bytes);
  EXPECT_EQ(decoded.statuses, expected.statuses);
  EXPECT_EQ(decoded.pcm, expected.pcm);
  EXPECT_EQ(decoded.bitrates, std::vector<int>(decoded.bitrates.size(), c.kbps));
}

// Layer II keeps its table where Table 3-B.2 gives free format the same
// one: table b at 44.1 kHz (96 kbit/s per channel and more), table a at
// 48 kHz.
INSTANTIATE_TEST_SUITE_P(
    Streams, FreeFormatRelabelTest,
    ::testing::Values(RelabelCase{"layer1_32k_mono", vector("l1-fl4.bit"), 32},
                      RelabelCase{"layer2_44k_stereo_192", golden_streams + "l2-44k-stereo-192.mp2", 192},
                      RelabelCase{"layer2_44k_mono_96", golden_streams + "l2-44k-mono-96.mp2", 96},
                      RelabelCase{"layer2_48k_dual_192", golden_streams + "l2-48k-dual-192.mp2", 192},
                      RelabelCase{"layer3_44k_mono_64_padded", vector("l3-si.bit"), 64},
                      RelabelCase{"layer3_44k_stereo_320", golden_streams + "l3-44k-stereo-320.mp3", 320},
                      RelabelCase{"layer3_32k_joint_48", golden_streams + "l3-32k-joint-48.mp3", 48},
                      RelabelCase{"layer3_24k_mono_mpeg2", vector("M2L3_compl24.bit"), 128}),
    [](const ::testing::TestParamInfo<RelabelCase>& param) { return std::string(param.param.name); });

// The first frame is measured from the headers after it: until the data
// reaches the header two frames on it needs more. Later frames need only
// their own bytes.
TEST(FreeFormatDecoding, EveryCutNeedsMoreData) {
  const std::vector<uint8_t> stream = relabelled(read_file(vector("l3-si.bit")));
  const Decoded whole = decode(stream);
  ASSERT_GT(whole.frame_bytes.size(), 3u);
  const auto first = static_cast<size_t>(whole.frame_bytes[0]);
  const auto second = static_cast<size_t>(whole.frame_bytes[1]);
  for (size_t cut = 0; cut <= first + second + 8; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    const Decoded d = decode(stream, cut);
    ASSERT_EQ(d.statuses.back(), TEMBRA_NEED_MORE_DATA);
    const size_t frames = cut < first + second + 4 ? 0 : 2;
    ASSERT_EQ(d.frame_bytes.size(), frames);
  }
}

void put_word(std::vector<uint8_t>& s, uint32_t w) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(w >> shift));
}

// Layer III frames of zeros, 32 kHz stereo, all of one length: silence.
std::vector<uint8_t> silent_free_format(size_t length, int frames) {
  std::vector<uint8_t> s;
  for (int i = 0; i < frames; ++i) {
    put_word(s, 0xFFFB0800u);
    s.resize(s.size() + length - 4, 0);
  }
  return s;
}

struct LengthCase {
  size_t length;
  int status;  // of the first call
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << "length " << c.length; }

class FreeFormatBoundTest : public ::testing::TestWithParam<LengthCase> {};

// Every frame of the stream, padded or not, must fit in max_frame_bytes.
TEST_P(FreeFormatBoundTest, LongestFramesFitTheBound) {
  const LengthCase& c = GetParam();
  const std::vector<uint8_t> s = silent_free_format(c.length, 4);
  const Decoded d = decode(s);
  if (c.status == TEMBRA_OK) {
    EXPECT_EQ(d.statuses.front(), c.status);
    EXPECT_EQ(d.frame_bytes, std::vector<int>(4, static_cast<int>(c.length)));
    EXPECT_EQ(d.pcm, std::vector<int16_t>(4 * 2304, 0));
  } else {
    // No frame: the bytes are junk, settled before the stream ends.
    EXPECT_EQ(d.statuses, (std::vector<int>{TEMBRA_NEED_MORE_DATA, TEMBRA_NO_FRAME}));
    EXPECT_EQ(d.frame_bytes, std::vector<int>{static_cast<int>(s.size())});
    EXPECT_TRUE(d.pcm.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FreeFormatBoundTest,
                         ::testing::Values(LengthCase{2880, TEMBRA_OK}, LengthCase{2881, TEMBRA_NO_FRAME},
                                           LengthCase{2882, TEMBRA_NO_FRAME}, LengthCase{3000, TEMBRA_NO_FRAME},
                                           LengthCase{40, TEMBRA_OK}),
                         test::PrintedName());

// Short of the bound the next header may still come with more data; with
// the bound in reach, or at the end of the input, the header has no frame.
TEST(FreeFormatDecoding, HeaderWithoutAFollowerIsNoFrameOnceTheBoundIsInReach) {
  std::vector<uint8_t> s;
  put_word(s, 0xFFFB0800u);
  s.resize(Decoder::max_frame_bytes + 3, 0);
  const auto decoder = std::make_unique<Decoder>();
  int16_t pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  FrameInfo info;
  decoder->decode_frame(s.data(), s.size(), pcm, info);
  EXPECT_EQ(info.status, TEMBRA_NEED_MORE_DATA);
  EXPECT_EQ(info.frame_bytes, 0);
  const std::vector<int> junk_then_end{TEMBRA_NEED_MORE_DATA, TEMBRA_NO_FRAME};
  EXPECT_EQ(decode(s).statuses, junk_then_end);
  s.push_back(0);
  decoder->decode_frame(s.data(), s.size(), pcm, info);
  EXPECT_EQ(info.status, TEMBRA_NEED_MORE_DATA);
  EXPECT_EQ(info.junk_bytes, static_cast<int>(s.size()));
  EXPECT_EQ(decode(s).statuses, junk_then_end);
}

TEST(FreeFormatDecoding, ResetForgetsTheLength) {
  // Both 44.1 kHz Layer III without checksums: the same header pattern,
  // other lengths.
  const std::vector<uint8_t> first = relabelled(read_file(vector("l3-si.bit")));
  const std::vector<uint8_t> second = relabelled(read_file(golden_streams + "l3-44k-joint-128.mp3"));
  const auto decoder = std::make_unique<Decoder>();
  const Decoded a = decode_with(*decoder, first, first.size());
  ASSERT_FALSE(a.pcm.empty());
  decoder->reset();
  const Decoded b = decode_with(*decoder, second, second.size());
  EXPECT_EQ(b.pcm, decode(second).pcm);
  EXPECT_EQ(b.bitrates.front(), 128);
}

}  // namespace
}  // namespace tembra::test
