// Streams of the lower sampling frequencies end to end: MPEG-2 (16, 22.05,
// 24 kHz) and MPEG-2.5 (8, 11.025, 12 kHz). The two MPEG-2 compliance
// streams against their references, lame and twolame streams against an
// oracle decoder, a Layer I stream rebuilt at 16 kHz, the description the
// player prints, and a change of version within a stream.
//
// lame writes no intensity stereo; the lower-rate intensity stereo is
// covered by l3-test46 (where mpg123 is wrong, so only the reference counts)
// and by the unit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "frame/frame_header.h"
#include "support/encoded_streams.h"
#include "support/test_support.h"

namespace tembra::test {
namespace {

// A Layer III frame of the lower rates holds one granule of 576 samples per channel, where MPEG-1
// has two (1152). The length checks multiply this by frames and channels.
constexpr size_t granule_samples = 576;

// Counts the short-block granules of a Layer III stream of the lower rates
// (one granule per frame; 63 bits of side information per channel).
int short_granules(const std::vector<uint8_t>& s) {
  int count = 0;
  for (const auto& frame : split_frames(s)) {
    const FrameHeader h = header_at(frame, 0);
    const uint32_t channels = h.single() ? 1 : 2;
    // The side information starts after the 4 header bytes, or 2 bytes later when protection_bit
    // is 0, since a 16-bit checksum then lies between.
    const size_t side_info = 4 + (h.protection_bit == 0 ? 2 : 0);
    // Reads n bits, most significant first, counted from the start of the side information. Bit
    // 47, for example, is in byte 5 and is shifted by 7 - 7 = 0.
    auto bits = [&](uint32_t at, uint32_t n) {
      uint32_t v = 0;
      for (uint32_t i = at; i < at + n; ++i) v = v << 1 | ((frame[side_info + i / 8] >> (7 - i % 8)) & 1);
      return v;
    };
    for (uint32_t ch = 0; ch < channels; ++ch) {
      // Ahead of the channels stand the 8-bit main data pointer and one private bit for mono or
      // two for stereo, which makes 8 + channels. Mono thus starts at bit 9, the stereo channels
      // at bits 10 and 73.
      const uint32_t granule = 8 + channels + 63 * ch;
      // Length (12 bits), big values (9), global gain (8) and scalefactor compression (9) fill the
      // first 38 bits, so bit 38 is the window switching flag. The next two bits are the block
      // type only when that flag is set, which is why both are tested; type 2 is short. Channels
      // are counted separately, so a stereo frame can add two.
      if (bits(granule + 38, 1) == 1 && bits(granule + 39, 2) == 2) ++count;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------
// Compliance streams

struct ComplianceCase {
  const char* name;
  size_t channels;
  bool tuned;
};

// GoogleTest finds this by argument-dependent lookup and shows the name of the case in failures;
// otherwise it would dump the bytes of the struct.
void PrintTo(const ComplianceCase& c, std::ostream* os) { *os << c.name; }

class LsfComplianceTest : public ::testing::TestWithParam<ComplianceCase> {};

TEST_P(LsfComplianceTest, DecodesWithinTwoStepsOfReference) {
  const ComplianceCase& c = GetParam();
  if (c.tuned && !have_tuned_build()) GTEST_SKIP() << "the tuned build is not configured";
  TempDir dir(c.name);
  const std::string stream = vector(std::string(c.name) + ".bit");
  RunResult r;
  const std::vector<int16_t> decoded = player_decode(dir, stream, {"-q"}, &r, c.tuned);
  EXPECT_EQ(r.err, "");
  const std::vector<int16_t> reference = read_pcm(vector(std::string(c.name) + ".pcm"));
  EXPECT_EQ(decoded.size(), split_frames(read_file(stream)).size() * granule_samples * c.channels);
  const PcmDiff diff = compare_pcm(decoded, reference);
  // Up to one frame of the reference may stay uncompared. The subtraction is unsigned: a reference
  // shorter than a frame would wrap to a huge number and fail here.
  EXPECT_GE(diff.compared, reference.size() - granule_samples * c.channels);
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

INSTANTIATE_TEST_SUITE_P(Streams, LsfComplianceTest,
                         ::testing::Values(ComplianceCase{"M2L3_compl24", 1, false},
                                           ComplianceCase{"l3-test46", 2, false},
                                           ComplianceCase{"M2L3_compl24", 1, true},
                                           ComplianceCase{"l3-test46", 2, true}),
                         [](const ::testing::TestParamInfo<ComplianceCase>& param) {
                           // GoogleTest allows letters, digits and underscores in these names, so
                           // "l3-test46" becomes "l3_test46". The suffix is needed because each
                           // stream is listed twice and names must be unique.
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + (param.param.tuned ? "_tuned" : "");
                         });

// Guards what the compliance case of this stream relies on: decoding it exercises intensity stereo
// only if enough of its frames use it.
TEST(LsfStreamTest, IntensityComplianceStreamUsesIntensityStereo) {
  int intensity_frames = 0;
  for (const auto& frame : split_frames(read_file(vector("l3-test46.bit")))) {
    const FrameHeader h = header_at(frame, 0);
    ASSERT_EQ(h.version, mpeg2);
    // The mode extension counts only in joint stereo. In Layer III its low bit switches intensity
    // stereo and the other one mid/side stereo, so 1 and 3 are counted and 2 is not.
    if (h.mode == joint_stereo && (h.mode_extension & 1) != 0) ++intensity_frames;
  }
  EXPECT_GT(intensity_frames, 20);
}

// ---------------------------------------------------------------------------
// The description names the true rate; the play time counts 576 samples
// per Layer III frame.

struct DescriptionCase {
  // A name that begins with a slash is taken as a path; other names are looked up among the test
  // vectors.
  const char* stream;
  const char* expected;
};

void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.stream; }

class LsfDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(LsfDescriptionTest, NamesRateAndPlayTime) {
  const DescriptionCase& c = GetParam();
  TempDir dir("describe");
  RunResult r;
  player_decode(dir, c.stream[0] == '/' ? c.stream : vector(c.stream), {"-v"}, &r);
  EXPECT_EQ(r.err, c.expected);
}

// The last field of the play time is hundredths of a second. At 24 kHz a frame lasts 576 / 24000 =
// 24 ms, so 00:05:08 stands for about 212 frames; at 22.05 kHz, 250 frames give 6.53 s. Counting
// 1152 samples per frame would double both.
INSTANTIATE_TEST_SUITE_P(
    Streams, LsfDescriptionTest,
    ::testing::Values(
        DescriptionCase{"M2L3_compl24.bit",
                        "M2L3_compl24.bit is a layer III single channel MPEG audio stream without "
                        "checksums.\nThe sample frequency is 24 kHz at a bitrate of 128 kbit/s.\n"
                        "This stream is an original and is not copyright protected.\n"
                        "end of stream, playtime: 00:05:08\n"},
        DescriptionCase{"l3-test46.bit",
                        "l3-test46.bit is a layer III joint stereo MPEG audio stream without "
                        "checksums.\nThe sample frequency is 22.05 kHz at a bitrate of 160 kbit/s.\n"
                        "This stream is a copy and is not copyright protected.\n"
                        "end of stream, playtime: 00:06:53\n"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& param) {
      // Tells the two streams apart by their first letter. A third stream needs a further
      // distinction here, since GoogleTest refuses two cases of the same name.
      return std::string(param.param.stream[0] == 'M' ? "compl24" : "test46");
    });

// ---------------------------------------------------------------------------
// lame streams at every lower rate, compared with an oracle decoder.

struct LameCase {
  const char* name;
  int rate;
  int channels;
  bool attacks;  // clicks that make lame switch to short blocks
  std::vector<std::string> options;
};

// Encodes a 2-second test signal made at the given rate with lame, without
// an info frame (-t); empty when lame is missing.
std::string lame_stream(const TempDir& dir, const LameCase& c) {
  std::vector<std::string> options{"-t"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  return encode_with_lame(dir, named_signal("lsf", c.rate, c.channels, 2.0, c.attacks), options);
}

void PrintTo(const LameCase& c, std::ostream* os) { *os << c.name; }

class LsfLameTest : public ::testing::TestWithParam<LameCase> {};

// First checks that the stream has the properties the case is there to cover, then compares the
// samples. The checks on the stream come ahead of the oracle, so they count even where no oracle
// is installed.
TEST_P(LsfLameTest, DecodesWithinTwoStepsOfOracle) {
  const LameCase& c = GetParam();
  TempDir dir(c.name);
  const std::string stream = lame_stream(dir, c);
  if (stream.empty()) GTEST_SKIP() << "lame is not installed";
  const std::vector<uint8_t> bytes = read_file(stream);
  const auto frames = split_frames(bytes);
  // The lowest rate sets the bound: 2 s at 8 kHz are 16000 samples, or 27.8 frames of 576. At 24
  // kHz there are about 83.
  ASSERT_GT(frames.size(), 25u);
  const FrameHeader first = header_at(bytes, 0);
  EXPECT_EQ(first.layer, 3u);
  EXPECT_EQ(first.version, c.rate >= 16000 ? mpeg2 : mpeg25);
  // lame may choose another rate than that of its input, so this shows that the case really covers
  // the rate it names.
  EXPECT_EQ(first.sample_rate(), static_cast<uint32_t>(c.rate));
  // Without this check a case could pass with no short block decoded, if lame did not react to the
  // clicks.
  if (c.attacks) {
    EXPECT_GT(short_granules(bytes), 0) << "no short blocks";
  }

  const std::vector<int16_t> expected = oracle_decode(stream);
  if (expected.empty()) GTEST_SKIP() << "no oracle decoder (mpg123 or ffmpeg)";
  const std::vector<int16_t> decoded = player_decode(dir, stream, {"-q"});
  // The frame count fixes the length independently of the oracle, and the oracle must then agree
  // with it.
  EXPECT_EQ(decoded.size(), frames.size() * granule_samples * static_cast<size_t>(c.channels));
  EXPECT_EQ(decoded.size(), expected.size());
  const PcmDiff diff = compare_pcm(decoded, expected);
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

// The cases cover the six lower rates and, through -m, joint (j), plain (s), forced mid/side (f)
// and mono (m) coding, with constant (-b) and variable (-V) bit rate; -p adds checksums.
INSTANTIATE_TEST_SUITE_P(
    Lame, LsfLameTest,
    ::testing::Values(
        LameCase{"joint_22k_32kbit", 22050, 2, true, {"-m", "j", "-b", "32"}},
        LameCase{"stereo_24k_64kbit_crc", 24000, 2, true, {"-m", "s", "-b", "64", "-p"}},
        LameCase{"mid_side_16k_48kbit", 16000, 2, true, {"-m", "f", "-b", "48"}},
        LameCase{"mono_16k_vbr5", 16000, 1, true, {"-m", "m", "-V", "5"}},
        LameCase{"joint_24k_vbr2", 24000, 2, false, {"-m", "j", "-V", "2"}},
        LameCase{"mono_22k_8kbit", 22050, 1, false, {"-m", "m", "-b", "8"}},
        LameCase{"joint_11k_24kbit", 11025, 2, true, {"-m", "j", "-b", "24"}},
        LameCase{"mono_12k_vbr7", 12000, 1, true, {"-m", "m", "-V", "7"}},
        LameCase{"joint_8k_16kbit", 8000, 2, true, {"-m", "j", "-b", "16"}},
        LameCase{"mono_8k_vbr9_crc", 8000, 1, true, {"-m", "m", "-V", "9", "-p"}},
        LameCase{"stereo_12k_64kbit", 12000, 2, false, {"-m", "s", "-b", "64"}}),
    [](const ::testing::TestParamInfo<LameCase>& param) { return std::string(param.param.name); });

// One granule per frame: a channel chosen alone runs through the same stages
// as in the stereo decode.
TEST(LsfStreamTest, ChannelSelectionGivesTheStereoChannels) {
  TempDir dir("lsf-channels");
  const std::string stream = lame_stream(dir, {"channels", 22050, 2, true, {"-m", "j", "-b", "40"}});
  if (stream.empty()) GTEST_SKIP() << "lame is not installed";
  const std::vector<int16_t> stereo = player_decode(dir, stream, {"-q"});
  ASSERT_FALSE(stereo.empty());
  // A channel decoded alone must equal the one taken from the stereo decode bit for bit, so no
  // tolerance is given here.
  EXPECT_EQ(compare_pcm(player_decode(dir, stream, {"-q", "-l"}), channel_of(stereo, 0)).max_abs, 0);
  EXPECT_EQ(compare_pcm(player_decode(dir, stream, {"-q", "-r"}), channel_of(stereo, 1)).max_abs, 0);
  EXPECT_EQ(player_decode(dir, stream, {"-q", "-m"}).size(), stereo.size() / 2);
}

// Left to itself, lame resamples a 32 kHz signal and goes down to MPEG-2
// at 40 kbit/s (16 kHz) and with -V 9 (22.05 kHz), and to MPEG-2.5 at
// 8 kbit/s (8 kHz).
struct AutomaticCase {
  const char* name;
  std::vector<std::string> options;
  const char* description;
};

void PrintTo(const AutomaticCase& c, std::ostream* os) { *os << c.name; }

class LsfAutomaticRateTest : public ::testing::TestWithParam<AutomaticCase> {};

TEST_P(LsfAutomaticRateTest, DescribesTheTrueRateAndDecodes) {
  const AutomaticCase& c = GetParam();
  if (!have_program("lame")) GTEST_SKIP() << "lame is not installed";
  TempDir dir(c.name);
  std::vector<std::string> argv{"lame", "--quiet", "-t"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  // The signal is at 32 kHz in each case and no output rate is passed, so the rate of the stream
  // is lame's own choice.
  const std::string stream =
      encode_signal(dir, argv, {"lsf-32000-2", 32000, 2, 2.0, false}, "encoded.mp3", "stream.mp3");

  RunResult r;
  const std::vector<int16_t> decoded = player_decode(dir, stream, {"-v"}, &r);
  EXPECT_NE(r.err.find(c.description), std::string::npos) << r.err;
  const std::vector<int16_t> expected = oracle_decode(stream);
  if (expected.empty()) GTEST_SKIP() << "no oracle decoder (mpg123 or ffmpeg)";
  EXPECT_EQ(decoded.size(), expected.size());
  EXPECT_LE(compare_pcm(decoded, expected).max_abs, 2);
}

// With -V 9 the options do not fix the bit rate that is printed, so that text ends before the
// number. The leading line break ties each text to the start of a line.
INSTANTIATE_TEST_SUITE_P(
    Lame, LsfAutomaticRateTest,
    ::testing::Values(AutomaticCase{"joint_40kbit", {"-m", "j", "-b", "40"},
                                    "\nThe sample frequency is 16 kHz at a bitrate of 40 kbit/s.\n"},
                      AutomaticCase{"vbr9", {"-V", "9"}, "\nThe sample frequency is 22.05 kHz at a bitrate of "},
                      AutomaticCase{"mono_8kbit", {"-m", "m", "-b", "8"},
                                    "\nThe sample frequency is 8 kHz at a bitrate of 8 kbit/s.\n"}),
    [](const ::testing::TestParamInfo<AutomaticCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Layer II of the lower rates (ISO/IEC 13818-3, Table B.1), made with twolame.

struct TwolameCase {
  const char* name;
  int rate;
  char mode;
  int kbps;
  bool crc;
};

void PrintTo(const TwolameCase& c, std::ostream* os) { *os << c.name; }

class LsfTwolameTest : public ::testing::TestWithParam<TwolameCase> {};

TEST_P(LsfTwolameTest, DecodesWithinTwoStepsOfOracle) {
  const TwolameCase& c = GetParam();
  if (!have_program("twolame")) GTEST_SKIP() << "twolame is not installed";
  TempDir dir(c.name);
  const int channels = c.mode == 'm' ? 1 : 2;
  std::vector<std::string> argv{"twolame", "--quiet", "-m", std::string(1, c.mode), "-b", std::to_string(c.kbps)};
  if (c.crc) argv.push_back("-p");
  const TestSignal signal{"lsf-l2-" + std::to_string(c.rate) + "-" + std::to_string(channels), c.rate, channels,
                          1.6, true};
  const std::string stream = encode_signal(dir, argv, signal, "encoded.mp2", "stream.mp2");

  const std::vector<uint8_t> bytes = read_file(stream);
  const auto frames = split_frames(bytes);
  // At the lowest rate 1.6 s are 25600 samples, or 22.2 frames of 1152, so the bound holds for the
  // higher rates too.
  ASSERT_GT(frames.size(), 20u);
  const FrameHeader first = header_at(bytes, 0);
  EXPECT_EQ(first.layer, 2u);
  EXPECT_EQ(first.version, mpeg2);
  EXPECT_EQ(first.sample_rate(), static_cast<uint32_t>(c.rate));
  // Layer II of the lower rates has a single allocation table with 30 subbands, whatever the bit
  // rate and mode; MPEG-1 picks among several.
  EXPECT_EQ(first.sblimit, 30u);
  // The bit is inverted: 0 says that a checksum follows the header.
  EXPECT_EQ(first.protection_bit, c.crc ? 0u : 1u);

  const std::vector<int16_t> expected = oracle_decode(stream);
  if (expected.empty()) GTEST_SKIP() << "no oracle decoder (mpg123 or ffmpeg)";
  RunResult r;
  const std::vector<int16_t> decoded = player_decode(dir, stream, {}, &r);
  EXPECT_EQ(r.err, "");
  // Unlike Layer III, Layer II keeps 1152 samples per channel in a frame at the lower rates, so
  // granule_samples does not apply.
  EXPECT_EQ(decoded.size(), frames.size() * 1152 * static_cast<size_t>(channels));
  EXPECT_EQ(decoded.size(), expected.size());
  EXPECT_LE(compare_pcm(decoded, expected).max_abs, 2);
}

// Three rates and four modes, from 8 to 160 kbit/s, the lowest and highest Layer II bit rates of
// MPEG-2.
INSTANTIATE_TEST_SUITE_P(Twolame, LsfTwolameTest,
                         ::testing::Values(TwolameCase{"joint_16k_32kbit", 16000, 'j', 32, false},
                                           TwolameCase{"stereo_22k_64kbit_crc", 22050, 's', 64, true},
                                           TwolameCase{"mono_24k_48kbit", 24000, 'm', 48, false},
                                           TwolameCase{"joint_24k_160kbit_crc", 24000, 'j', 160, true},
                                           TwolameCase{"dual_22k_96kbit", 22050, 'd', 96, false},
                                           TwolameCase{"mono_16k_8kbit", 16000, 'm', 8, false}),
                         [](const ::testing::TestParamInfo<TwolameCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Layer I: no encoder is at hand, so l1-fl4 (32 kbit/s at 32 kHz, 48-byte
// frames) is rebuilt as MPEG-2 frames of 32 kbit/s at 16 kHz: the same bits
// with 48 bytes of ancillary data after them. The subband samples are the
// same, and so is the PCM.

TEST(LsfStreamTest, LayerOneAtSixteenKilohertzDecodesLikeItsSource) {
  TempDir dir("layer1-lsf");
  const std::vector<uint8_t> source = read_file(vector("l1-fl4.bit"));
  std::vector<uint8_t> rebuilt;
  size_t frames = 0;
  for (auto frame : split_frames(source)) {
    // 12 * 32000 / 32000 = 12 slots of 4 bytes. The resize to 96 counts on this size to add
    // exactly the ancillary bytes.
    ASSERT_EQ(frame.size(), 48u);
    frame[1] = static_cast<uint8_t>(frame[1] & ~0x08);              // ID 0: MPEG-2
    frame[2] = static_cast<uint8_t>((frame[2] & ~0x0C) | 2 << 2);   // 16 kHz
    // At half the sampling frequency the frame needs 12 * 32000 / 16000 = 24 slots, or 96 bytes.
    frame.resize(96, 0);
    rebuilt.insert(rebuilt.end(), frame.begin(), frame.end());
    ++frames;
  }
  ASSERT_GT(frames, 10u);
  const std::string stream = dir.file("l1-16k.bit");
  write_file(stream, rebuilt);
  EXPECT_EQ(split_frames(rebuilt).size(), frames);

  const std::vector<int16_t> original = player_decode(dir, vector("l1-fl4.bit"), {"-q"});
  RunResult r;
  const std::vector<int16_t> decoded = player_decode(dir, stream, {"-v"}, &r);
  // Exact equality, length included: the new rate changes how fast the samples play, not their
  // values.
  EXPECT_EQ(decoded, original);
  EXPECT_NE(r.err.find("is a layer I single channel MPEG audio stream without checksums.\n"
                       "The sample frequency is 16 kHz at a bitrate of 32 kbit/s.\n"),
            std::string::npos)
      << r.err;

  const std::vector<int16_t> expected = oracle_decode(stream);
  if (expected.empty()) GTEST_SKIP() << "no oracle decoder (mpg123 or ffmpeg)";
  EXPECT_EQ(decoded.size(), expected.size());
  EXPECT_LE(compare_pcm(decoded, expected).max_abs, 2);
}

// ---------------------------------------------------------------------------
// A change of MPEG version is a change of sampling frequency, also where
// the frequency field stays the same (22.05 and 11.025 kHz are both 0).

TEST(LsfStreamTest, VersionSwitchInTheStreamIsAFrequencySwitch) {
  TempDir dir("version-switch");
  // Both parts are mono at 32 kbit/s, so that a change of channel count cannot be what stops the
  // player.
  const std::string first = lame_stream(dir, {"mpeg2", 22050, 1, false, {"-m", "m", "-b", "32"}});
  if (first.empty()) GTEST_SKIP() << "lame is not installed";
  const std::vector<uint8_t> mpeg2_part = read_file(first);
  const std::string second = lame_stream(dir, {"mpeg25", 11025, 1, false, {"-m", "m", "-b", "32"}});
  const std::vector<uint8_t> mpeg25_part = read_file(second);
  // These two checks secure the case in question: the frequency fields are equal and the version
  // differs. A player comparing the field alone would play on.
  ASSERT_EQ(header_at(mpeg2_part, 0).sampling_frequency, header_at(mpeg25_part, 0).sampling_frequency);
  ASSERT_NE(header_at(mpeg2_part, 0).version, header_at(mpeg25_part, 0).version);

  write_file(dir.file("part.mp3"), mpeg2_part);
  const std::vector<int16_t> part = player_decode(dir, dir.file("part.mp3"), {"-q"});
  std::vector<uint8_t> joined = mpeg2_part;
  joined.insert(joined.end(), mpeg25_part.begin(), mpeg25_part.end());
  write_file(dir.file("joined.mp3"), joined);
  const RunResult r = run_tembra({"-s", "joined.mp3"}, dir.path().string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "sorry, can't switch the sample frequency in the middle of the stream!\n");
  // What came before the switch must be complete and unchanged, equal to the first part played
  // alone.
  EXPECT_EQ(read_pcm(dir.file("testout.raw")), part);

  // As two files of one run they play, each with a sink of its own: the
  // second sink starts testout.raw anew.
  write_file(dir.file("second.mp3"), mpeg25_part);
  const std::vector<int16_t> second_alone = player_decode(dir, dir.file("second.mp3"), {"-q"});
  ASSERT_FALSE(second_alone.empty());
  // part.mp3 travels in the option list and becomes another file of the same run; the result must
  // still hold the samples of second.mp3 alone.
  EXPECT_EQ(player_decode(dir, dir.file("second.mp3"), {"-q", dir.file("part.mp3")}), second_alone);
}

// MPEG-1 and MPEG-2 have no sampling frequency in common, so this join is a switch whichever
// MPEG-1 stream leads. The local mpeg2 hides the constant of that name used in the tests above.
TEST(LsfStreamTest, MpegOneFollowedByMpegTwoIsAFrequencySwitch) {
  TempDir dir("mpeg1-then-2");
  const std::vector<uint8_t> mpeg1 = read_file(vector("l3-si.bit"));
  const std::vector<uint8_t> mpeg2 = read_file(vector("M2L3_compl24.bit"));
  std::vector<uint8_t> joined = mpeg1;
  joined.insert(joined.end(), mpeg2.begin(), mpeg2.end());
  write_file(dir.file("joined.bit"), joined);
  const RunResult r = run_tembra({"-s", "joined.bit"}, dir.path().string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "sorry, can't switch the sample frequency in the middle of the stream!\n");
  // An MPEG-1 Layer III frame has two granules, 1152 samples, here for one channel. The product is
  // the whole first part with nothing of the second.
  EXPECT_EQ(read_pcm(dir.file("testout.raw")).size(), split_frames(mpeg1).size() * 1152);
}

}  // namespace
}  // namespace tembra::test
