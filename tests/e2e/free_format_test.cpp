// Free-format streams (bit rate index 0) end to end, through the player and
// in-process through the C API: Layer III from lame at several rates and
// versions, Layer II from twolame, and a Layer I compliance stream rebuilt
// as free format.
//
// ffmpeg does not decode free format, so mpg123 is the oracle. For Layer II
// it always uses allocation table a, while encoders and this decoder follow
// Table 3-B.2 (table b at 44.1 and 32 kHz, table a at 48 kHz): at 48 kHz
// mpg123 is compared directly, at 32 kHz the twolame stream is rebuilt as
// the fixed-rate stream of the same frame length and bits.
#include <gtest/gtest.h>

#include <cstring>

#include <ostream>
#include <string>
#include <vector>

#include "frame/frame_header.h"
#include "support/encoded_streams.h"
#include "support/test_support.h"
#include "tembra/tembra.h"

namespace tembra::test {
namespace {

struct LibraryRun {
  std::vector<int16_t> pcm;
  std::vector<int> bitrates;  // bitrate_kbps of every decoded frame
  int last_status = TEMBRA_OK;
};

// Decodes through the C API from one buffer of the whole stream, or, with
// a window, from no more than that many bytes at a time as a reader of
// chunks would offer them.
LibraryRun decode_in_process(const std::vector<uint8_t>& stream, size_t window = 0) {
  LibraryRun run;
  tembra_decoder* decoder = tembra_decoder_new();
  EXPECT_NE(decoder, nullptr);
  if (decoder == nullptr) return run;
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  size_t at = 0;
  for (;;) {
    tembra_frame_info info;
    const size_t left = stream.size() - at;
    const size_t size = window == 0 || window > left ? left : window;
    const int samples = tembra_decode_frame(decoder, stream.data() + at, size, pcm, &info);
    run.last_status = info.status;
    if (info.frame_bytes == 0) break;
    run.pcm.insert(run.pcm.end(), pcm, pcm + samples * info.channels);
    run.bitrates.push_back(info.bitrate_kbps);
    at += static_cast<size_t>(info.frame_bytes);
  }
  tembra_decoder_free(decoder);
  return run;
}

void expect_near_oracle(const std::vector<int16_t>& decoded, const std::string& oracle_stream) {
  const std::vector<int16_t> expected = oracle_decode(oracle_stream);
  ASSERT_FALSE(expected.empty()) << "mpg123 gave nothing";
  EXPECT_EQ(decoded.size(), expected.size());
  const PcmDiff diff = compare_pcm(decoded, expected);
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

// The player, the library from one buffer and the library from windows of
// the read-ahead all give the same PCM; the library names the rate.
void expect_library_agrees(const std::vector<uint8_t>& stream, const std::vector<int16_t>& played,
                           int kbps) {
  const LibraryRun whole = decode_in_process(stream);
  EXPECT_EQ(whole.pcm, played);
  EXPECT_TRUE(whole.last_status == TEMBRA_NO_FRAME || whole.last_status == TEMBRA_NEED_MORE_DATA);
  ASSERT_FALSE(whole.bitrates.empty());
  EXPECT_EQ(whole.bitrates, std::vector<int>(whole.bitrates.size(), kbps));
  EXPECT_EQ(decode_in_process(stream, TEMBRA_FREE_FORMAT_READ_AHEAD).pcm, played);
}

// ---------------------------------------------------------------------------
// Layer III from lame --freeformat

struct LameCase {
  const char* name;
  int rate;
  int channels;
  int kbps;
  std::vector<std::string> options;
};

void PrintTo(const LameCase& c, std::ostream* os) { *os << c.name; }

class FreeFormatLameTest : public ::testing::TestWithParam<LameCase> {};

TEST_P(FreeFormatLameTest, DecodesWithinTwoStepsOfOracle) {
  const LameCase& c = GetParam();
  if (!have_program("lame") || !have_program("mpg123")) GTEST_SKIP() << "needs lame and mpg123";
  TempDir dir(c.name);
  const TestSignal signal{"free-" + std::to_string(c.rate) + "-" + std::to_string(c.channels), c.rate,
                          c.channels, 1.5, true};
  std::vector<std::string> options{"-t", "--freeformat", "-b", std::to_string(c.kbps)};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const std::string stream = encode_with_lame(dir, signal, options);
  const std::vector<uint8_t> bytes = read_file(stream);
  ASSERT_GT(bytes.size(), 4000u);
  const FrameHeader first = header_at(bytes, 0);
  ASSERT_EQ(first.bitrate_index, 0u);
  EXPECT_EQ(first.layer, 3u);
  EXPECT_EQ(first.sample_rate(), static_cast<uint32_t>(c.rate));

  RunResult r;
  const std::vector<int16_t> played = player_decode(dir, stream, {"-q"}, &r);
  EXPECT_EQ(r.err, "");
  expect_near_oracle(played, stream);
  expect_library_agrees(bytes, played, c.kbps);
}

INSTANTIATE_TEST_SUITE_P(
    Lame, FreeFormatLameTest,
    ::testing::Values(LameCase{"stereo_32k_640kbit", 32000, 2, 640, {"-m", "s"}},  // the longest frames
                      LameCase{"joint_44k_400kbit_padded", 44100, 2, 400, {"-m", "j"}},
                      LameCase{"mono_48k_256kbit", 48000, 1, 256, {"-m", "m"}},
                      LameCase{"mono_32k_96kbit_crc", 32000, 1, 96, {"-m", "m", "-p"}},
                      LameCase{"joint_24k_200kbit_mpeg2", 24000, 2, 200, {"-m", "j"}},
                      LameCase{"mono_16k_40kbit_mpeg2", 16000, 1, 40, {"-m", "m"}},
                      LameCase{"mono_8k_64kbit_mpeg25", 8000, 1, 64, {"-m", "m"}}),
    [](const ::testing::TestParamInfo<LameCase>& param) { return std::string(param.param.name); });

TEST(FreeFormatStreamTest, DescriptionSaysFreeFormat) {
  if (!have_program("lame")) GTEST_SKIP() << "lame is not installed";
  TempDir dir("describe");
  const std::string stream = encode_signal(dir, {"lame", "--quiet", "-t", "--freeformat", "-m", "j", "-b", "400"},
                                           {"free-44100-2", 44100, 2, 1.5, true}, "encoded.mp3", "free.mp3");
  RunResult r;
  player_decode(dir, stream, {"-v"}, &r);
  EXPECT_EQ(r.err.substr(0, r.err.find("This stream")),
            "free.mp3 is a layer III joint stereo MPEG audio stream without checksums.\n"
            "The sample frequency is 44.1 kHz at a bitrate of free format.\n");
  EXPECT_NE(r.err.find("end of stream, playtime: 00:01:"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Layer II from twolame --freeformat

struct TwolameCase {
  const char* name;
  int rate;
  char mode;
  int kbps;
  bool crc;
  // For 32 kHz: the bit rate index of the same frame length, by which the
  // stream is rebuilt for the oracle (0: compare directly). Unprotected:
  // the checksum covers the index.
  uint32_t fixed_index;
};

void PrintTo(const TwolameCase& c, std::ostream* os) { *os << c.name; }

// Sets the bit rate index of every frame of a stream of frames of one length.
std::vector<uint8_t> with_bitrate_index(std::vector<uint8_t> s, size_t frame_bytes, uint32_t index) {
  for (size_t at = 0; at + 4 <= s.size(); at += frame_bytes)
    s[at + 2] = static_cast<uint8_t>((s[at + 2] & 0x0F) | index << 4);
  return s;
}

class FreeFormatTwolameTest : public ::testing::TestWithParam<TwolameCase> {};

TEST_P(FreeFormatTwolameTest, DecodesLikeTheOracle) {
  const TwolameCase& c = GetParam();
  if (!have_program("twolame") || !have_program("mpg123")) GTEST_SKIP() << "needs twolame and mpg123";
  TempDir dir(c.name);
  const int channels = c.mode == 'm' ? 1 : 2;
  std::vector<std::string> argv{"twolame", "--quiet", "--freeformat", "-m", std::string(1, c.mode),
                                "-b", std::to_string(c.kbps)};
  if (c.crc) argv.push_back("-p");
  const TestSignal signal{"free-l2-" + std::to_string(c.rate) + "-" + std::to_string(channels), c.rate, channels,
                          1.5, true};
  const std::string stream = encode_signal(dir, argv, signal, "encoded.mp2", "free.mp2");
  const std::vector<uint8_t> bytes = read_file(stream);
  ASSERT_GT(bytes.size(), 4000u);
  const FrameHeader first = header_at(bytes, 0);
  ASSERT_EQ(first.bitrate_index, 0u);
  EXPECT_EQ(first.layer, 2u);
  EXPECT_EQ(first.protection_bit, c.crc ? 0u : 1u);

  RunResult r;
  const std::vector<int16_t> played = player_decode(dir, stream, {}, &r);
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.size() % (1152u * static_cast<size_t>(channels)), 0u);
  expect_library_agrees(bytes, played, c.kbps);
  if (c.fixed_index == 0) {
    expect_near_oracle(played, stream);
    return;
  }
  const size_t frame_bytes = static_cast<size_t>(144 * c.kbps * 1000 / c.rate);
  const std::string fixed = dir.file("fixed.mp2");
  write_file(fixed, with_bitrate_index(bytes, frame_bytes, c.fixed_index));
  ASSERT_EQ(header_at(read_file(fixed), frame_bytes).bitrate_index, c.fixed_index);
  ASSERT_EQ(header_at(read_file(fixed), 0).bitrate() / 1000, static_cast<uint32_t>(c.kbps));
  EXPECT_EQ(player_decode(dir, fixed, {}), played);
  expect_near_oracle(played, fixed);
}

INSTANTIATE_TEST_SUITE_P(
    Twolame, FreeFormatTwolameTest,
    ::testing::Values(TwolameCase{"stereo_48k_256kbit", 48000, 's', 256, false, 0},
                      TwolameCase{"mono_48k_80kbit_crc", 48000, 'm', 80, true, 0},
                      TwolameCase{"joint_48k_100kbit", 48000, 'j', 100, false, 0},
                      TwolameCase{"joint_32k_192kbit", 32000, 'j', 192, false, 10},
                      TwolameCase{"mono_32k_112kbit", 32000, 'm', 112, false, 7},
                      TwolameCase{"dual_32k_384kbit", 32000, 'd', 384, false, 14},
                      TwolameCase{"joint_24k_96kbit_mpeg2", 24000, 'j', 96, false, 0},
                      TwolameCase{"mono_16k_32kbit_mpeg2", 16000, 'm', 32, true, 0}),
    [](const ::testing::TestParamInfo<TwolameCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Layer I: no encoder writes free format, so l1-fl2 (384 kbit/s at
// 44.1 kHz, padded now and then, protected) is rebuilt with bit rate index
// 0 in every header: the frames keep their bits and padding; the checksum,
// which covers the bit rate index, is computed anew. (mpg123 takes such
// frames for twice their length, so the source is the measure here.)

uint16_t crc16(const std::vector<uint8_t>& frame, size_t first_bit, size_t bits, uint16_t crc) {
  for (size_t i = first_bit; i < first_bit + bits; ++i) {
    const bool bit = ((frame[i / 8] >> (7 - i % 8)) & 1) != 0;
    const bool top = (crc & 0x8000) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (top != bit) crc ^= 0x8005;
  }
  return crc;
}

std::vector<uint8_t> as_free_format_layer1(const std::vector<uint8_t>& source) {
  std::vector<std::vector<uint8_t>> frames = split_frames(source);
  for (auto& frame : frames) {
    frame[2] &= 0x0F;
    const FrameHeader h = header_at(frame, 0);
    if (h.protection_bit != 0) continue;
    // Header bits 16..31, then the allocations after the checksum word.
    const size_t bound = h.mode == joint_stereo ? h.bound : 32;
    const size_t allocation_bits = h.single() ? 4 * 32 : 8 * bound + 4 * (32 - bound);
    const uint16_t crc = crc16(frame, 48, allocation_bits, crc16(frame, 16, 16, 0xFFFF));
    frame[4] = static_cast<uint8_t>(crc >> 8);
    frame[5] = static_cast<uint8_t>(crc);
  }
  return join_frames(frames);
}

TEST(FreeFormatStreamTest, LayerOneRebuiltAsFreeFormatDecodesLikeItsSource) {
  TempDir dir("layer1-free");
  const std::vector<uint8_t> source = read_file(vector("l1-fl2.bit"));
  const std::vector<uint8_t> rebuilt = as_free_format_layer1(source);
  ASSERT_EQ(rebuilt.size(), source.size());
  int padded = 0;
  for (const auto& frame : split_frames(source)) padded += static_cast<int>(header_at(frame, 0).padding_bit);
  ASSERT_GT(padded, 5);
  const std::string stream = dir.file("l1-free.bit");
  write_file(stream, rebuilt);

  const std::vector<int16_t> original = player_decode(dir, vector("l1-fl2.bit"), {"-q"});
  ASSERT_FALSE(original.empty());
  RunResult r;
  EXPECT_EQ(player_decode(dir, stream, {"-v"}, &r), original);
  EXPECT_NE(r.err.find(" MPEG audio stream with checksums.\n"
                       "The sample frequency is 44.1 kHz at a bitrate of free format.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  // 416 bytes unpadded: 416 x 44100 / 48 bit/s.
  expect_library_agrees(rebuilt, original, 382);
}

}  // namespace
}  // namespace tembra::test

namespace tembra::test {
namespace {

// As lame leaves a free-format file by default: ID3v2 and ID3v1 tags around
// an information frame and the stream. The length is measured after the
// tag, the information frame gives no sound, and the output has the
// original's length, as mpg123 plays it.
TEST(FreeFormatStreamTest, TaggedFileWithInformationFramePlaysGapless) {
  if (!have_program("lame") || !have_program("mpg123")) GTEST_SKIP() << "needs lame and mpg123";
  TempDir dir("free-tagged");
  const std::string wav = make_signal_wav("free-tagged", 44100, 2, 1.5, true);
  const std::string stream = dir.file("tagged.mp3");
  const RunResult encode = run({"lame", "--quiet", "--freeformat", "-b", "200", "--tt", "Title", "--add-id3v2",
                                wav, stream});
  ASSERT_EQ(encode.exit_code, 0) << encode.err;
  const std::vector<uint8_t> bytes = read_file(stream);
  ASSERT_GT(bytes.size(), 3u);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
  RunResult r;
  const std::vector<int16_t> played = player_decode(dir, stream, {"-q"}, &r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(played.size(), 2u * 66150u);  // 1.5 s at 44.1 kHz
  // mpg123 -s plays gapless by default.
  const RunResult oracle = run({"mpg123", "-q", "-s", stream});
  ASSERT_EQ(oracle.exit_code, 0);
  std::vector<int16_t> expected(oracle.out.size() / 2);
  std::memcpy(expected.data(), oracle.out.data(), 2 * expected.size());
  EXPECT_EQ(played.size(), expected.size());
  EXPECT_LE(compare_pcm(played, expected).max_abs, 2);
}

}  // namespace
}  // namespace tembra::test
