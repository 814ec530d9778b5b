// Layer III streams end to end: the compliance streams, streams made with
// lame across modes, rates and bit rates, channel selection, layer
// switches, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/encoded_streams.h"
#include "support/test_support.h"

namespace tembra::test {
namespace {

constexpr size_t samples_per_frame = 1152;

// ---------------------------------------------------------------------------
// Stream inspection

struct Frame {
  size_t offset = 0;
  size_t size = 0;
  uint32_t header = 0;
  // The two layer bits count backwards: 01 is Layer III, 10 Layer II and 11 Layer I, so code 1
  // gives 4 - 1 = 3.
  uint32_t layer() const { return 4 - ((header >> 17) & 3); }
  // The protection bit is inverted: 0 means that a 16-bit CRC follows the header.
  bool protected_frame() const { return ((header >> 16) & 1) == 0; }
  uint32_t mode() const { return (header >> 6) & 3; }
  uint32_t mode_extension() const { return (header >> 4) & 3; }
  uint32_t channels() const { return mode() == 3 ? 1 : 2; }
  // Byte offset of the side information (Layer III).
  size_t side_info() const { return offset + 4 + (protected_frame() ? 2 : 0); }
};

// The complete frames of a stream that starts with a frame header; stops
// at the first header that describes no frame or a frame cut short.
std::vector<Frame> split_frames(const std::vector<uint8_t>& s) {
  std::vector<Frame> frames;
  size_t offset = 0;
  while (offset + 4 <= s.size()) {
    Frame f;
    f.offset = offset;
    f.header = header_word_at(s, offset);
    f.size = frame_length(f.header);
    // A length of 0 must end the loop, since offset would otherwise never advance. The second test
    // keeps every returned frame wholly inside the buffer, which the callers rely on when they
    // read side information.
    if (f.size == 0 || offset + f.size > s.size()) break;
    frames.push_back(f);
    offset += f.size;
  }
  return frames;
}

// Reads n bits, most significant first, starting bit bits after the given byte. With bit = 6 and n
// = 4 the result is the two low bits of s[byte] followed by the two high bits of s[byte + 1]. The
// range is not checked, so the caller must stay inside s, and n must not exceed 32.
uint32_t bits_at(const std::vector<uint8_t>& s, size_t byte, uint32_t bit, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = bit; i < bit + n; ++i) v = v << 1 | ((s[byte + i / 8] >> (7 - i % 8)) & 1);
  return v;
}

// Bit offset, within the side information, of a granule's part2_3_length.
uint32_t granule_bit(const Frame& f, uint32_t gr, uint32_t ch) {
  // Before the granules come 9 bits of main_data_begin, 5 private bits for mono or 3 for two
  // channels, and 4 scfsi bits per channel: 9 + 5 + 4 = 18 and 9 + 3 + 8 = 20. Each granule then
  // takes 59 bits per channel, so granule 1, channel 0 of a two-channel frame starts at 20 + 59 *
  // 2 = 138.
  const uint32_t header_bits = f.channels() == 1 ? 18 : 20;
  return header_bits + 59 * (gr * f.channels() + ch);
}

// Tallies of granules per channel, not of frames: a two-channel frame adds four to the sum of the
// counters.
struct BlockCounts {
  int long_blocks = 0, short_blocks = 0, mixed_blocks = 0, start_stop = 0;
};

BlockCounts count_blocks(const std::vector<uint8_t>& s) {
  BlockCounts counts;
  for (const Frame& f : split_frames(s)) {
    if (f.layer() != 3) continue;
    for (uint32_t gr = 0; gr < 2; ++gr)
      for (uint32_t ch = 0; ch < f.channels(); ++ch) {
        const uint32_t p = granule_bit(f, gr, ch);
        // The window switching flag follows part2_3_length, big_values, global_gain and
        // scalefac_compress, 12 + 9 + 8 + 4 = 33 bits. Only when it is set do the next bits hold
        // block_type (two bits at 34) and the mixed flag (at 36); for a long block the same bits
        // mean something else.
        if (bits_at(s, f.side_info(), p + 33, 1) == 0) {
          ++counts.long_blocks;
          continue;
        }
        const uint32_t block_type = bits_at(s, f.side_info(), p + 34, 2);
        const bool mixed = bits_at(s, f.side_info(), p + 36, 1) != 0;
        // Type 2 is the short window, and only there does the mixed flag decide the counter. Any
        // other type lands in start_stop, whatever its mixed flag says.
        if (block_type == 2)
          ++(mixed ? counts.mixed_blocks : counts.short_blocks);
        else
          ++counts.start_stop;
      }
  }
  return counts;
}

// The bytes of frames first up to but not including end. The range must hold at least one frame,
// because the last byte is found through frames[end - 1].
std::vector<uint8_t> cut(const std::vector<uint8_t>& s, const std::vector<Frame>& frames,
                         size_t first, size_t end) {
  return {s.begin() + static_cast<long>(frames[first].offset),
          s.begin() + static_cast<long>(frames[end - 1].offset + frames[end - 1].size)};
}

// Both limits count single samples, not sample pairs, and are clamped to the data, so a decode
// that came out short gives a short or empty slice instead of reading past its end. begin must not
// exceed end.
std::vector<int16_t> slice(const std::vector<int16_t>& pcm, size_t begin, size_t end) {
  begin = std::min(begin, pcm.size());
  end = std::min(end, pcm.size());
  return {pcm.begin() + static_cast<long>(begin), pcm.begin() + static_cast<long>(end)};
}

struct EncodeCase {
  const char* name;
  int rate;
  int channels;
  // Asks for a signal with sharp onsets, which drive the encoder to short blocks; LameMatrixTest
  // insists on finding some when this is set.
  bool attacks;
  std::vector<std::string> lame_options;
};

// gtest finds PrintTo by argument-dependent lookup and uses it to describe the parameter when a
// test fails; without it the struct would show up as raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name << " (lame";
  for (const std::string& option : c.lame_options) *os << " " << option;
  *os << ")";
}

// Encodes a 2-second test signal; returns the tag-stripped stream's path,
// or an empty string when lame is missing.
std::string lame_stream(const TempDir& dir, const EncodeCase& c) {
  return encode_with_lame(dir, named_signal("l3", c.rate, c.channels, 2.0, c.attacks), c.lame_options);
}

// ---------------------------------------------------------------------------
// Compliance streams

struct ComplianceCase {
  const char* name;
  bool tuned;
  // What the stream must hold for its decode to test what it is here for.
  bool last_frame_cut = false;   // a cut frame at its end ends the stream
  bool block_switching = false;  // short, mixed and start/stop blocks
};

void PrintTo(const ComplianceCase& c, std::ostream* os) { *os << c.name << (c.tuned ? " tuned" : ""); }

class Layer3ComplianceTest : public ::testing::TestWithParam<ComplianceCase> {};

TEST_P(Layer3ComplianceTest, DecodesWithinTwoStepsOfReference) {
  const ComplianceCase& c = GetParam();
  TempDir dir(c.name);
  const std::string stream = vector(std::string(c.name) + ".bit");
  if (c.tuned) {
    if (const std::string why = tuned_build_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  const std::vector<uint8_t> bytes = read_file(stream);
  const std::vector<Frame> frames = split_frames(bytes);
  ASSERT_FALSE(frames.empty());
  if (c.last_frame_cut) {
    // split_frames leaves out a frame that is cut short, so bytes left over behind the last
    // complete frame show that the stream still has its cut end.
    ASSERT_LT(frames.back().offset + frames.back().size, bytes.size()) << "the last frame should be cut";
  }
  if (c.block_switching) {
    const BlockCounts counts = count_blocks(bytes);
    // These are assertions about the input, not the decoder: without all three block kinds in the
    // stream a good match would say nothing about block switching.
    ASSERT_GT(counts.short_blocks, 0);
    ASSERT_GT(counts.mixed_blocks, 0);
    ASSERT_GT(counts.start_stop, 0);
  }

  const RunResult r = run_tembra({"-s", "-q", stream}, dir.path().string(), c.tuned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<int16_t> decoded = read_pcm(dir.file("testout.raw"));
  const std::vector<int16_t> reference = read_pcm(vector(std::string(c.name) + ".pcm"));
  // Every complete frame yields its 1152 samples; these streams are mono
  // and none reaches back before its first frame.
  EXPECT_EQ(decoded.size(), frames.size() * samples_per_frame);
  const PcmDiff diff = compare_pcm(decoded, reference);
  // The decode may fall short of the reference by one frame at most. The subtraction is unsigned,
  // so an empty reference turns the bound into a huge number and fails here, rather than passing
  // with nothing compared.
  EXPECT_GE(diff.compared, reference.size() - samples_per_frame);
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Layer3ComplianceTest,
    ::testing::Values(ComplianceCase{"l3-compl", false, true}, ComplianceCase{"l3-si", false},
                      ComplianceCase{"l3-si_block", false, false, true},
                      ComplianceCase{"l3-compl", true, true},
                      ComplianceCase{"l3-si_block", true, false, true}),
    [](const ::testing::TestParamInfo<ComplianceCase>& param) {
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      // The same stream appears both with and without tuned, so the suffix keeps the two test
      // names apart. The hyphens had to go because gtest names allow only letters, digits and
      // underscores.
      return name + (param.param.tuned ? "_tuned" : "");
    });

TEST(Layer3StreamTest, SwitchToTwoChannelsStopsAfterTenFrames) {
  TempDir dir("he-mode");
  const RunResult r = run_tembra({"-s", "-q", vector("l3-he_mode.bit")}, dir.path().string());
  // The switch ends the run with an error, yet the ten mono frames decoded before it must still
  // reach testout.raw in full.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "illegal switch from single channel to stereo or vice versa!\n");
  const std::vector<int16_t> decoded = read_pcm(dir.file("testout.raw"));
  ASSERT_EQ(decoded.size(), 10 * samples_per_frame);
  const std::vector<int16_t> reference = read_pcm(vector("l3-he_mode.pcm"));
  const PcmDiff diff = compare_pcm(decoded, slice(reference, 0, 10 * samples_per_frame));
  EXPECT_EQ(diff.compared, decoded.size());
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

// Frames 11 to 110 of l3-he_mode are two-channel (dual channel, stereo,
// joint stereo with intensity and mid/side). Cut out, they decode on their
// own once the reservoir holds enough data for main_data_begin.
TEST(Layer3StreamTest, TwoChannelPartOfSwitchingStreamMatchesReference) {
  const std::vector<uint8_t> s = read_file(vector("l3-he_mode.bit"));
  const std::vector<Frame> frames = split_frames(s);
  ASSERT_GE(frames.size(), 110u);
  bool intensity = false, mid_side = false;
  // Indexes count from 0, so 10 to 109 are the frames 11 to 110, one hundred in all.
  for (size_t i = 10; i < 110; ++i) {
    ASSERT_EQ(frames[i].channels(), 2u) << "frame " << i;
    if (frames[i].mode() == 1) {
      // The mode extension has this meaning only in joint stereo, mode 1: its low bit turns on
      // intensity stereo and its high bit mid/side. Both must occur somewhere in the range for the
      // comparison to cover them.
      intensity |= (frames[i].mode_extension() & 1) != 0;
      mid_side |= (frames[i].mode_extension() & 2) != 0;
    }
  }
  EXPECT_TRUE(intensity);
  EXPECT_TRUE(mid_side);

  TempDir dir("he-mode-stereo");
  const std::string part = dir.file("two_channels.bit");
  write_file(part, cut(s, frames, 10, 110));
  const std::vector<int16_t> decoded = player_decode(dir, part, {"-q"});
  const size_t stereo_frame = 2 * samples_per_frame;
  ASSERT_EQ(decoded.size() % stereo_frame, 0u);
  const size_t output_frames = decoded.size() / stereo_frame;
  // The first frames reach back before the cut and give no output.
  ASSERT_GE(output_frames, 95u);
  // All missing output is taken to belong to the first frames of the cut, and the reference is
  // shifted by that much. A frame lost later on would leave the earlier samples misaligned and
  // show up as a large difference.
  const size_t silent_frames = 100 - output_frames;

  // The reference holds 10 mono frames, then the two-channel frames.
  const std::vector<int16_t> reference = read_pcm(vector("l3-he_mode.pcm"));
  // With 98 frames of output, for example, 2 are silent and the start is 10 * 1152 + 2 * 2304 =
  // 16128. The mono part counts 1152 values per frame, the two-channel part 2304.
  const size_t reference_start = 10 * samples_per_frame + silent_frames * stereo_frame;
  // Our filters and overlap start from silence: skip one frame to settle.
  const PcmDiff diff = compare_pcm(slice(decoded, stereo_frame, decoded.size()),
                                   slice(reference, reference_start + stereo_frame,
                                         reference_start + decoded.size()));
  EXPECT_EQ(diff.compared, decoded.size() - stereo_frame);
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

class NonstandardStreamTest : public ::testing::TestWithParam<const char*> {};

// The messages keep their newline because expect_known_messages compares whole lines with it
// included, so a message cut off before its newline counts as unknown.
const std::vector<std::string>& known_messages() {
  static const std::vector<std::string> messages{
      "WARNING: frame is too short for its contents! (throwing frame away)\n",
      "illegal switch from single channel to stereo or vice versa!\n",
      "sorry, can't switch the sample frequency in the middle of the stream!\n",
      "WARNING: frame contains wrong crc checksum! (throwing frame away)\n",
      "WARNING: stream contains an illegal allocation!\n",
  };
  return messages;
}

// Every line of standard error is one of the program's messages.
void expect_known_messages(const RunResult& r, const std::string& stream) {
  size_t begin = 0;
  while (begin < r.err.size()) {
    const size_t end = r.err.find('\n', begin);
    // Without a further newline, end is npos and substr takes the rest of the text; otherwise the
    // + 1 keeps the newline in the line.
    const std::string line = r.err.substr(begin, end == std::string::npos ? end : end - begin + 1);
    // The number of skipped bytes varies, so this message is matched by its beginning and its end
    // only.
    const std::string junk = "WARNING: stream contains junk! (skipped ";
    const bool known = std::find(known_messages().begin(), known_messages().end(), line) !=
                           known_messages().end() ||
                       line == "no header found! (in file " + stream + ")\n" ||
                       (line.rfind(junk, 0) == 0 && line.ends_with(" bytes)\n"));
    EXPECT_TRUE(known) << "unexpected message: " << line;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
}

TEST_P(NonstandardStreamTest, EndsCleanly) {
  TempDir dir("nonstandard");
  const std::string stream = vector(std::string(GetParam()) + ".bit");
  const RunResult r = run_tembra({"-s", "-q", stream}, dir.path().string());
  // What a nonstandard stream decodes to is left open. Either exit code will do, but an exit code
  // of 1 has to come with a message.
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit " << r.exit_code << ": " << r.err;
  if (r.exit_code == 1) {
    EXPECT_FALSE(r.err.empty());
  }
  expect_known_messages(r, stream);
}

INSTANTIATE_TEST_SUITE_P(Streams, NonstandardStreamTest,
                         ::testing::Values("l3-nonstandard-big-iscf",
                                           "l3-nonstandard-sideinfo-size",
                                           "l3-nonstandard-small"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// A switched granule with block_type 0 cannot be decoded: the frame becomes
// silence, and its main data stays in the reservoir for the next frames.

struct IllegalCase {
  const char* name;
  bool lame;  // a protected joint stereo stream made with lame, else l3-si
  // The mono source has only channel 0. A channel of 1 there would make granule_bit point into the
  // next granule, or past the last one.
  uint32_t granule, channel;
};

void PrintTo(const IllegalCase& c, std::ostream* os) { *os << c.name; }

class IllegalBlockTypeTest : public ::testing::TestWithParam<IllegalCase> {};

TEST_P(IllegalBlockTypeTest, FrameIsSilentAndFollowingFramesDecode) {
  const IllegalCase& c = GetParam();
  TempDir dir(c.name);
  std::string source = vector("l3-si.bit");
  if (c.lame) {
    source = lame_stream(dir, {c.name, 44100, 2, true, {"-m", "j", "-b", "128", "-p"}});
    if (source.empty()) GTEST_SKIP() << "lame is not installed";
  }
  std::vector<uint8_t> s = read_file(source);
  const std::vector<Frame> frames = split_frames(s);
  // A frame after which the next frame's data begins inside this frame's
  // main data: the reservoir must hold it at its proper place.
  size_t bad = 30;
  while (bad + 10 < frames.size() && bits_at(s, frames[bad + 1].side_info(), 0, 9) == 0) ++bad;
  // The search stops ten frames before the end, so failing here means that no frame from 30 on
  // fits. Passing leaves at least ten frames after the bad one, which the final comparison needs.
  ASSERT_LT(bad + 10, frames.size());
  const Frame& f = frames[bad];
  // Only the lame stream is made with -p, so the two sources cover the side information both with
  // and without a CRC in front of it.
  ASSERT_EQ(f.protected_frame(), c.lame);
  const size_t channels = f.channels();

  // Reference: the stream's own reference PCM, or the undamaged stream.
  std::vector<int16_t> reference;
  if (c.lame)
    reference = player_decode(dir, source, {"-q"});
  else
    reference = read_pcm(vector("l3-si.pcm"));

  const uint32_t flag = granule_bit(f, c.granule, c.channel) + 33;
  // Three bits in a row become 1, 0, 0. In mono, granule 0, the flag is bit 18 + 33 = 51, which is
  // byte 6 of the side information, and the masks are 0x10, 0x08 and 0x04. The byte is looked up
  // anew for each bit because the three may straddle a byte boundary.
  for (uint32_t bit = flag; bit < flag + 3; ++bit) {
    uint8_t& byte = s[f.side_info() + bit / 8];
    const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    byte = static_cast<uint8_t>(bit == flag ? byte | mask : byte & ~mask);  // 1, then block_type 00
  }
  const std::string stream = dir.file("bad.bit");
  write_file(stream, s);
  RunResult r;
  const std::vector<int16_t> decoded = player_decode(dir, stream, {"-q"}, &r);
  EXPECT_EQ(r.err, "");
  const size_t frame = samples_per_frame * channels;
  // The bad frame still has to take up a full frame of output; only then do the samples after it
  // line up with the reference.
  ASSERT_EQ(decoded.size(), frames.size() * frame);

  const size_t bad_begin = bad * frame;
  const size_t bad_end = bad_begin + frame;
  EXPECT_LE(compare_pcm(slice(decoded, 0, bad_begin), reference).max_abs, 2);
  for (size_t i = bad_begin; i < bad_end; ++i) ASSERT_EQ(decoded[i], 0) << "sample " << i;
  // One frame later the overlap and filter history are the stream's own again.
  const size_t settled = bad_end + frame;
  const PcmDiff after = compare_pcm(slice(decoded, settled, decoded.size()),
                                    slice(reference, settled, reference.size()));
  // Guards against a comparison of next to nothing, which would pass. At least ten frames follow
  // the bad one and one of them is skipped, so nine should remain.
  EXPECT_GT(after.compared, 5 * frame);
  EXPECT_LE(after.max_abs, 2) << "rms " << after.rms;
}

INSTANTIATE_TEST_SUITE_P(Granules, IllegalBlockTypeTest,
                         ::testing::Values(IllegalCase{"mono_granule0", false, 0, 0},
                                           IllegalCase{"mono_granule1", false, 1, 0},
                                           IllegalCase{"protected_joint_granule0_right", true, 0, 1},
                                           IllegalCase{"protected_joint_granule1_right", true, 1, 1}),
                         [](const ::testing::TestParamInfo<IllegalCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Streams made with lame, compared with an oracle decoder.

class LameMatrixTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(LameMatrixTest, DecodesWithinTwoStepsOfOracle) {
  const EncodeCase& c = GetParam();
  TempDir dir(c.name);
  const std::string stream = lame_stream(dir, c);
  if (stream.empty()) GTEST_SKIP() << "lame is not installed";
  const std::vector<int16_t> expected = oracle_decode(stream);
  // An empty result stands for a missing tool, so the test is skipped rather than failed, just as
  // when lame itself is absent.
  if (expected.empty()) GTEST_SKIP() << "no oracle decoder (mpg123 or ffmpeg)";

  const std::vector<uint8_t> bytes = read_file(stream);
  const std::vector<Frame> frames = split_frames(bytes);
  // Two seconds at the lowest rate used, 32000 Hz, are 64000 / 1152, or about 55 frames, so the
  // limit holds for every case in the matrix.
  ASSERT_GT(frames.size(), 50u);
  EXPECT_EQ(frames.front().layer(), 3u);
  // Bit 19 of the header is the ID bit, which is 1 for MPEG-1. The lower sampling rates of MPEG-2
  // have 576 samples per Layer III frame and would break the size check below.
  EXPECT_EQ((frames.front().header >> 19) & 1, 1u) << "not MPEG-1";
  EXPECT_EQ(frames.front().channels(), static_cast<uint32_t>(c.channels));
  if (c.attacks) {
    EXPECT_GT(count_blocks(bytes).short_blocks, 0) << "no short blocks";
  }

  const std::vector<int16_t> decoded = player_decode(dir, stream, {"-q"});
  EXPECT_EQ(decoded.size(), frames.size() * samples_per_frame * static_cast<size_t>(c.channels));
  const PcmDiff diff = compare_pcm(decoded, expected);
  // Up to two frames may have no counterpart in the oracle's output, which is 4608 values for two
  // channels; the decode itself must still match the frame count exactly.
  EXPECT_GE(diff.compared, decoded.size() - 2 * samples_per_frame * static_cast<size_t>(c.channels));
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

std::string encode_case_name(const ::testing::TestParamInfo<EncodeCase>& param) {
  return param.param.name;
}

// For lame, -m picks mono (m), plain stereo (s), joint stereo (j) or forced mid/side (f); -b sets
// the bit rate, -V a variable bit rate quality, and -p adds the CRC. The case names double as test
// names, so they must be unique and free of hyphens.
INSTANTIATE_TEST_SUITE_P(
    Lame, LameMatrixTest,
    ::testing::Values(
        EncodeCase{"mono_32k_32kbit", 32000, 1, true, {"-m", "m", "-b", "32"}},
        EncodeCase{"mono_44k_64kbit_crc", 44100, 1, false, {"-m", "m", "-b", "64", "-p"}},
        EncodeCase{"mono_48k_vbr4", 48000, 1, true, {"-m", "m", "-V", "4"}},
        EncodeCase{"stereo_44k_128kbit", 44100, 2, true, {"-m", "s", "-b", "128"}},
        EncodeCase{"stereo_32k_96kbit_crc", 32000, 2, false, {"-m", "s", "-b", "96", "-p"}},
        EncodeCase{"joint_44k_vbr2", 44100, 2, true, {"-m", "j", "-V", "2"}},
        EncodeCase{"joint_48k_320kbit", 48000, 2, false, {"-m", "j", "-b", "320"}},
        EncodeCase{"joint_48k_160kbit_crc", 48000, 2, true, {"-m", "j", "-b", "160", "-p"}},
        EncodeCase{"mid_side_32k_64kbit", 32000, 2, true, {"-m", "f", "-b", "64"}},
        EncodeCase{"joint_44k_vbr6_crc", 44100, 2, false, {"-m", "j", "-V", "6", "-p"}}),
    encode_case_name);

// ---------------------------------------------------------------------------
// Channel selection on two-channel streams.

struct SelectionCase {
  const char* name;
  const char* option;
  // True encodes with forced mid/side, so that left and right must first be rebuilt from the sum
  // and difference before a channel can be picked.
  bool joint;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name << " " << c.option; }

class Layer3ChannelSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Layer3ChannelSelectionTest, GivesTheChannelOrMix) {
  const SelectionCase& c = GetParam();
  TempDir dir(c.name);
  const EncodeCase encoding{c.name, 44100, 2, true,
                            c.joint ? std::vector<std::string>{"-m", "f", "-b", "128"}
                                    : std::vector<std::string>{"-m", "s", "-b", "128"}};
  const std::string stream = lame_stream(dir, encoding);
  if (stream.empty()) GTEST_SKIP() << "lame is not installed";
  if (c.joint) {
    bool mid_side = false;
    for (const Frame& f : split_frames(read_file(stream)))
      mid_side |= f.mode() == 1 && (f.mode_extension() & 2) != 0;
    ASSERT_TRUE(mid_side);
  }

  const std::vector<int16_t> stereo = player_decode(dir, stream, {"-q"});
  const std::vector<int16_t> selected = player_decode(dir, stream, {"-q", c.option});
  // Each option leaves one channel of the two, so half as many samples come out. The loop below
  // depends on this when it pairs selected[i / 2] with the stereo samples i and i + 1.
  ASSERT_EQ(selected.size() * 2, stereo.size());
  const std::string option = c.option;
  if (option == "-m") {
    // The mix is formed before synthesis, so it is compared where neither
    // stereo channel was clipped (the test signal's clicks clip now and then).
    std::vector<int16_t> mix, mixed_selected;
    // The two extremes of the 16-bit range count as clipped, because the value before the limit
    // can no longer be known from them.
    auto clipped = [](int16_t v) { return v == 32767 || v == -32768; };
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
      if (clipped(stereo[i]) || clipped(stereo[i + 1])) continue;
      // The sum is computed as int, so it cannot overflow, and the division rounds toward zero: 5
      // and -2 give 1. That rounding is one reason why the mix gets a tolerance while a single
      // channel does not.
      mix.push_back(static_cast<int16_t>((stereo[i] + stereo[i + 1]) / 2));
      mixed_selected.push_back(selected[i / 2]);
    }
    // Leaving out clipped samples must not hollow out the test: more than 99 percent of them have
    // to remain.
    EXPECT_GT(mix.size(), selected.size() * 99 / 100);
    EXPECT_LE(compare_pcm(mixed_selected, mix).max_abs, 2);
  } else {
    // The selected channel runs through the same stages as in the stereo
    // decode, so it comes out sample for sample the same.
    const std::vector<int16_t> channel = channel_of(stereo, option == "-l" ? 0 : 1);
    EXPECT_EQ(compare_pcm(selected, channel).max_abs, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, Layer3ChannelSelectionTest,
                         ::testing::Values(SelectionCase{"left_stereo", "-l", false},
                                           SelectionCase{"right_stereo", "-r", false},
                                           SelectionCase{"mix_stereo", "-m", false},
                                           SelectionCase{"left_mid_side", "-l", true},
                                           SelectionCase{"right_mid_side", "-r", true},
                                           SelectionCase{"mix_mid_side", "-m", true}),
                         [](const ::testing::TestParamInfo<SelectionCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Layer II, then Layer III, then Layer II again in one stream.

TEST(Layer3StreamTest, SwitchesBetweenLayerTwoAndThree) {
  if (!have_program("twolame")) GTEST_SKIP() << "twolame is not installed";
  TempDir dir("layer-switch");
  const std::string layer3 = lame_stream(dir, {"switch", 44100, 2, false, {"-m", "j", "-b", "128"}});
  if (layer3.empty()) GTEST_SKIP() << "lame is not installed";
  const std::string wav = make_signal_wav("l3-44100-2", 44100, 2, 2.0, false);
  const std::string layer2 = dir.file("layer2.mp2");
  const RunResult encoded = run({"twolame", "--quiet", "-m", "s", "-b", "192", wav, layer2});
  ASSERT_EQ(encoded.exit_code, 0) << encoded.err;

  const std::vector<uint8_t> two = read_file(layer2);
  const std::vector<uint8_t> three = read_file(layer3);
  const std::vector<Frame> two_frames = split_frames(two);
  const std::vector<Frame> three_frames = split_frames(three);
  const size_t frames2 = two_frames.size();
  const size_t frames3 = three_frames.size();
  ASSERT_GT(frames2, 10u);
  ASSERT_GT(frames3, 10u);
  EXPECT_EQ(two_frames[0].layer(), 2u);
  // The Layer III part needs no data from before its first frame.
  ASSERT_EQ(bits_at(three, three_frames[0].side_info(), 0, 9), 0u);
  // Even the whole streams go through cut, which drops any bytes behind the last complete frame,
  // so that each part starts right where the one before it ends.
  std::vector<uint8_t> mixed = cut(two, two_frames, 0, frames2);
  const std::vector<uint8_t> middle = cut(three, three_frames, 0, frames3);
  mixed.insert(mixed.end(), middle.begin(), middle.end());
  const std::vector<uint8_t> last = cut(two, two_frames, 0, frames2);
  mixed.insert(mixed.end(), last.begin(), last.end());
  const std::string stream = dir.file("mixed.mpa");
  write_file(stream, mixed);

  const std::vector<int16_t> alone2 = player_decode(dir, layer2, {"-q"});
  const std::vector<int16_t> alone3 = player_decode(dir, layer3, {"-q"});
  RunResult r;
  const std::vector<int16_t> decoded = player_decode(dir, stream, {"-v"}, &r);
  const size_t to3 = r.err.find("switching to layer III.\n");
  const size_t to2 = r.err.find("switching to layer II.\n");
  ASSERT_NE(to3, std::string::npos) << r.err;
  ASSERT_NE(to2, std::string::npos) << r.err;
  EXPECT_LT(to3, to2);

  const size_t frame = 2 * samples_per_frame;
  // No frame may be lost at either seam. The Layer II part counts twice, and both layers give 1152
  // samples per channel and frame, so one frame size serves the whole stream.
  ASSERT_EQ(decoded.size(), (2 * frames2 + frames3) * frame);
  const size_t begin3 = frames2 * frame;
  const size_t begin2 = begin3 + frames3 * frame;
  // Up to the first switch the decoder has seen the same frames as in the run of layer2 alone, so
  // here the samples must be identical, not merely close.
  EXPECT_EQ(compare_pcm(slice(decoded, 0, begin3), alone2).max_abs, 0);
  // After a switch the filters still hold the other layer's last slots:
  // compare from the second frame on.
  EXPECT_LE(compare_pcm(slice(decoded, begin3 + frame, begin2), slice(alone3, frame, alone3.size()))
                .max_abs,
            2);
  EXPECT_LE(compare_pcm(slice(decoded, begin2 + frame, decoded.size()), slice(alone2, frame, alone2.size()))
                .max_abs,
            2);
}

// ---------------------------------------------------------------------------
// Damaged streams never crash or hang.

struct DamageCase {
  const char* name;
  bool two_channels;
  // Leaves the four header bytes of every frame alone, so frame lengths and modes stay valid and
  // the damage reaches the CRC, side information and main data. Without it, sync, layer, rate and
  // channel mode can change in mid-stream too.
  bool keep_headers;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedStreamTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStreamTest, EndsCleanly) {
  const DamageCase& c = GetParam();
  TempDir dir(c.name);
  std::string source = vector("l3-si_block.bit");
  if (c.two_channels) {
    source = lame_stream(dir, {c.name, 44100, 2, true, {"-m", "j", "-b", "96", "-p"}});
    if (source.empty()) GTEST_SKIP() << "lame is not installed";
  }
  const std::vector<uint8_t> original = read_file(source);
  const std::vector<Frame> frames = split_frames(original);
  std::vector<bool> header_byte(original.size(), false);
  for (const Frame& f : frames)
    for (size_t i = 0; i < 4; ++i) header_byte[f.offset + i] = true;

  // Fixed seeds make a failure repeatable from the seed in its message, though only with the same
  // standard library, as the standard leaves the algorithm of uniform_int_distribution open.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> damaged = original;
    // Positions start at 4, so the first frame header survives in every case, even when the other
    // headers may be hit.
    std::uniform_int_distribution<size_t> position(4, damaged.size() - 1);
    for (int n = 0; n < 60; ++n) {
      const size_t p = position(random);
      // A protected position uses up one of the 60 tries without a replacement, so 60 is an upper
      // limit on the bytes changed.
      if (c.keep_headers && header_byte[p]) continue;
      damaged[p] = static_cast<uint8_t>(random());
    }
    const std::string stream = dir.file("damaged.bit");
    write_file(stream, damaged);
    const RunResult r = run_tembra({"-s", "-q", stream}, dir.path().string());
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1)
        << "seed " << seed << " exit " << r.exit_code << ": " << r.err;
    expect_known_messages(r, stream);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedStreamTest,
                         ::testing::Values(DamageCase{"mono_main_data", false, true},
                                           DamageCase{"mono_anywhere", false, false},
                                           DamageCase{"joint_main_data", true, true},
                                           DamageCase{"joint_anywhere", true, false}),
                         [](const ::testing::TestParamInfo<DamageCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tembra::test
