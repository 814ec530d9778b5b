// Layer II streams made with twolame from synthetic signals decode to within
// 2 steps of an independent decoder: every mode, every sampling frequency,
// low and high bit rates (so that all four allocation tables are used), with
// and without checksums; channel selection with -l, -r and -m; and a frame
// whose checksum no longer matches is dropped.
//
// No Layer I encoder is available as a package (twolame and ffmpeg write
// Layer II only), so Layer I is covered by the compliance streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "layer12/layer12_tables.h"
#include "frame/frame_header.h"
#include "support/test_support.h"

namespace tembra::test {
namespace {

constexpr size_t samples_per_frame = 1152;
constexpr double stream_seconds = 1.6;
const std::string crc_warning = "WARNING: frame contains wrong crc checksum! (throwing frame away)\n";

struct Encoding {
  const char* name;
  int rate;        // Hz
  char mode;       // twolame's -m: s(tereo), j(oint), d(ual), m(ono)
  int kbps;        // total bit rate
  bool crc;        // twolame -p: protected frames
  char table;      // allocation table the frames must use: 'a' .. 'd' (ISO/IEC 11172-3, 3-B.2)
};

void PrintTo(const Encoding& e, std::ostream* os) {
  *os << e.name << " (" << e.kbps << " kbit/s, table " << e.table << ")";
}

int channels_of(char mode) { return mode == 'm' ? 1 : 2; }

uint8_t header_mode(char mode) {
  switch (mode) {
    case 's': return stereo;
    case 'j': return joint_stereo;
    case 'd': return dual_channel;
    default: return single_channel;
  }
}

// Tables a and b serve the higher rates per channel (sblimit 27 or 30), c
// and d the low rates of 32 and 48 kbit/s per channel (sblimit 8 at 44.1
// and 48 kHz, 12 at 32 kHz).
char allocation_table(const FrameHeader& header) {
  if (layer2_low_rate(header)) return header.sblimit == 12 ? 'd' : 'c';
  return header.sblimit == 30 ? 'b' : 'a';
}

struct Layout {
  FrameHeader first;
  std::vector<size_t> frame_offsets;  // every complete frame, from byte 0
  std::set<uint8_t> modes;            // modes of all frames
  std::set<uint32_t> joint_bounds;    // bounds of the joint stereo frames
};

Layout read_layout(const std::vector<uint8_t>& stream) {
  Layout layout;
  size_t offset = 0;
  while (offset + 4 <= stream.size()) {
    const uint32_t word = static_cast<uint32_t>(stream[offset]) << 24 |
                          static_cast<uint32_t>(stream[offset + 1]) << 16 |
                          static_cast<uint32_t>(stream[offset + 2]) << 8 | stream[offset + 3];
    FrameHeader header;
    header.decode_word(word);
    if ((word >> 21) != 0x7FF || !header.has_frame_size()) break;
    const size_t size = 4 + header.frame_body_size();
    if (offset + size > stream.size()) break;
    if (layout.frame_offsets.empty()) layout.first.decode_word(word);
    layout.frame_offsets.push_back(offset);
    layout.modes.insert(header.mode);
    if (header.mode == joint_stereo) layout.joint_bounds.insert(header.bound);
    offset += size;
  }
  return layout;
}

// Encodes the synthetic signal for rate and mode with twolame; the stream,
// with any tag removed, is written to dir as name.mp2. Empty on failure.
std::string encode(const TempDir& dir, const std::string& name, int rate, char mode, int kbps,
                   bool crc) {
  const int channels = channels_of(mode);
  const std::string wav = make_signal_wav(
      "twolame-" + std::to_string(rate) + "-" + std::to_string(channels), rate, channels,
      stream_seconds, false);
  const std::string encoded = dir.file(name + ".twolame");
  std::vector<std::string> argv{"twolame", "--quiet", "-m", std::string(1, mode), "-b",
                                std::to_string(kbps)};
  if (crc) argv.push_back("-p");
  argv.push_back(wav);
  argv.push_back(encoded);
  const RunResult r = run(argv);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "twolame failed: " << r.err;
    return {};
  }
  const std::string stream = dir.file(name + ".mp2");
  write_file(stream, strip_tags(read_file(encoded)));
  return stream;
}

struct Decoded {
  RunResult run;
  std::vector<int16_t> pcm;
};

Decoded decode(const TempDir& dir, const std::string& stream,
               const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = options;
  for (const char* a : {"-s", "-q"}) args.push_back(a);
  args.push_back(stream);
  Decoded d;
  d.run = run_tembra(args, dir.path());
  d.pcm = read_pcm(dir.file("testout.raw"));
  return d;
}

// The oracle may emit a different number of frames at the end, but never
// part of a frame.
void expect_lengths_agree(size_t decoded, size_t reference, size_t frame_samples) {
  const size_t difference = std::max(decoded, reference) - std::min(decoded, reference);
  EXPECT_EQ(difference % frame_samples, 0u) << decoded << " vs " << reference;
  EXPECT_LE(difference, 2 * frame_samples) << decoded << " vs " << reference;
}

bool have_tools(std::string& missing) {
  if (!have_program("twolame")) missing = "twolame is not installed";
  else if (!have_program("mpg123") && !have_program("ffmpeg"))
    missing = "neither mpg123 nor ffmpeg is installed";
  return missing.empty();
}

std::string case_name(const ::testing::TestParamInfo<Encoding>& info) { return info.param.name; }

// ---------------------------------------------------------------------------

const Encoding encodings[] = {
    // Low rates per channel: tables c (44.1 and 48 kHz) and d (32 kHz).
    {"mono_44k_32k", 44100, 'm', 32, false, 'c'},
    {"mono_48k_48k_crc", 48000, 'm', 48, true, 'c'},
    {"mono_32k_32k", 32000, 'm', 32, false, 'd'},
    {"mono_32k_48k_crc", 32000, 'm', 48, true, 'd'},
    {"stereo_44k_96k_crc", 44100, 's', 96, true, 'c'},
    {"stereo_32k_64k", 32000, 's', 64, false, 'd'},
    {"joint_48k_64k", 48000, 'j', 64, false, 'c'},
    {"joint_32k_96k_crc", 32000, 'j', 96, true, 'd'},
    {"dual_44k_64k_crc", 44100, 'd', 64, true, 'c'},
    {"dual_32k_96k", 32000, 'd', 96, false, 'd'},
    // Higher rates: table a (48 kHz, or 56 to 80 kbit/s per channel) and
    // table b (44.1 and 32 kHz from 96 kbit/s per channel).
    {"mono_48k_64k", 48000, 'm', 64, false, 'a'},
    {"mono_32k_160k_crc", 32000, 'm', 160, true, 'b'},
    {"stereo_48k_192k_crc", 48000, 's', 192, true, 'a'},
    {"stereo_44k_192k", 44100, 's', 192, false, 'b'},
    {"joint_32k_112k_crc", 32000, 'j', 112, true, 'a'},
    {"joint_44k_192k", 44100, 'j', 192, false, 'b'},
    {"dual_44k_128k", 44100, 'd', 128, false, 'a'},
    {"dual_44k_384k_crc", 44100, 'd', 384, true, 'b'},
};

class TwolameMatrixTest : public ::testing::TestWithParam<Encoding> {};

TEST_P(TwolameMatrixTest, DecodesWithinTwoStepsOfOracle) {
  std::string missing;
  if (!have_tools(missing)) GTEST_SKIP() << missing;
  const Encoding& e = GetParam();
  TempDir dir(e.name);
  const std::string stream = encode(dir, e.name, e.rate, e.mode, e.kbps, e.crc);
  ASSERT_FALSE(stream.empty());

  // The stream is what this case claims to test.
  const Layout layout = read_layout(read_file(stream));
  ASSERT_GT(layout.frame_offsets.size(), 30u);
  const FrameHeader& h = layout.first;
  EXPECT_EQ(h.layer, 2u);
  // twolame writes a joint stereo frame only where intensity coding pays;
  // the other frames of such a stream are plain stereo.
  if (e.mode == 'j') {
    EXPECT_TRUE(layout.modes.count(joint_stereo)) << "no joint stereo frame";
    EXPECT_EQ(layout.modes.size() - layout.modes.count(stereo), 1u);
    // Some subbands are intensity coded.
    ASSERT_FALSE(layout.joint_bounds.empty());
    EXPECT_LT(*layout.joint_bounds.begin(), h.sblimit);
  } else {
    EXPECT_EQ(layout.modes, std::set<uint8_t>{header_mode(e.mode)});
  }
  EXPECT_EQ(h.sample_rate(), static_cast<uint32_t>(e.rate));
  EXPECT_EQ(h.bitrate(), static_cast<uint32_t>(e.kbps) * 1000u);
  EXPECT_EQ(h.protection_bit, e.crc ? 0u : 1u);
  EXPECT_EQ(allocation_table(h), e.table) << "sblimit " << h.sblimit;

  const Decoded decoded = decode(dir, stream);
  ASSERT_EQ(decoded.run.exit_code, 0) << decoded.run.err;
  EXPECT_EQ(decoded.run.err, "");
  const size_t channels = static_cast<size_t>(channels_of(e.mode));
  const size_t frame_samples = samples_per_frame * channels;
  EXPECT_EQ(decoded.pcm.size(), layout.frame_offsets.size() * frame_samples);

  const std::vector<int16_t> reference = oracle_decode(stream);
  if (reference.empty()) GTEST_SKIP() << "the oracle decoder failed";
  expect_lengths_agree(decoded.pcm.size(), reference.size(), frame_samples);
  const PcmDiff diff = compare_pcm(decoded.pcm, reference);
  EXPECT_GE(diff.compared, static_cast<size_t>(0.9 * stream_seconds * e.rate) * channels);
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
  // Both decoders must have produced the signal, not silence.
  const auto loudest = std::minmax_element(reference.begin(), reference.end());
  EXPECT_GT(std::max(-*loudest.first, static_cast<int>(*loudest.second)), 5000);
}

INSTANTIATE_TEST_SUITE_P(LayerII, TwolameMatrixTest, ::testing::ValuesIn(encodings), case_name);

// Together with the header checks above, this makes sure the matrix really
// uses every allocation table, mode and sampling frequency, with and without
// checksums.
TEST(TwolameMatrixCoverage, UsesEveryTableModeFrequencyAndChecksumSetting) {
  std::set<char> tables, modes;
  std::set<int> rates;
  std::set<bool> crcs;
  std::set<std::pair<char, bool>> table_crc;
  for (const Encoding& e : encodings) {
    tables.insert(e.table);
    modes.insert(e.mode);
    rates.insert(e.rate);
    crcs.insert(e.crc);
    table_crc.insert({e.table, e.crc});
  }
  EXPECT_EQ(tables, (std::set<char>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(modes, (std::set<char>{'s', 'j', 'd', 'm'}));
  EXPECT_EQ(rates, (std::set<int>{32000, 44100, 48000}));
  EXPECT_EQ(crcs, (std::set<bool>{false, true}));
  EXPECT_EQ(table_crc.size(), 8u);
}

// ---------------------------------------------------------------------------
// -l, -r and -m against the oracle's stereo decode.

struct Selection {
  const char* name;
  char mode;          // stream mode
  int kbps;
  const char* option;
};

void PrintTo(const Selection& s, std::ostream* os) { *os << s.name << " " << s.option; }

class Layer2ChannelSelectionTest : public ::testing::TestWithParam<Selection> {};

TEST_P(Layer2ChannelSelectionTest, MatchesOracleChannels) {
  std::string missing;
  if (!have_tools(missing)) GTEST_SKIP() << missing;
  const Selection& s = GetParam();
  TempDir dir(s.name);
  const std::string stream = encode(dir, s.name, 44100, s.mode, s.kbps, false);
  ASSERT_FALSE(stream.empty());
  const size_t frames = read_layout(read_file(stream)).frame_offsets.size();

  const Decoded decoded = decode(dir, stream, {s.option});
  ASSERT_EQ(decoded.run.exit_code, 0) << decoded.run.err;
  EXPECT_EQ(decoded.pcm.size(), frames * samples_per_frame);

  const std::vector<int16_t> stereo_reference = oracle_decode(stream);
  if (stereo_reference.empty()) GTEST_SKIP() << "the oracle decoder failed";
  const size_t reference_frames = stereo_reference.size() / 2;
  expect_lengths_agree(decoded.pcm.size(), reference_frames, samples_per_frame);
  const size_t common = std::min(decoded.pcm.size(), reference_frames);
  ASSERT_GE(common, static_cast<size_t>(0.9 * stream_seconds * 44100));

  // -l and -r run one filter on one channel's subband samples: within 2
  // steps of the oracle's channel, as for stereo output. -m synthesises
  // (L + R) / 2 of the subband samples once, which equals the mean of the
  // exact left and right outputs up to float rounding. Each oracle channel
  // is within half a step of its exact output (rounding), so their mean is
  // too; tembra's truncation adds less than one step. The difference is
  // therefore below 1.5 steps, and 2 leaves room for float rounding.
  const std::string option = s.option;
  double max_abs = 0.0;
  for (size_t i = 0; i < common; ++i) {
    const double left = stereo_reference[2 * i];
    const double right = stereo_reference[2 * i + 1];
    const double expected = option == "-l" ? left : option == "-r" ? right : (left + right) / 2;
    max_abs = std::max(max_abs, std::abs(decoded.pcm[i] - expected));
  }
  EXPECT_LE(max_abs, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    LayerII, Layer2ChannelSelectionTest,
    ::testing::Values(Selection{"stereo_left", 's', 192, "-l"},
                      Selection{"stereo_right", 's', 192, "-r"},
                      Selection{"stereo_mix", 's', 192, "-m"},
                      Selection{"joint_left", 'j', 112, "-l"},
                      Selection{"joint_right", 'j', 112, "-r"},
                      Selection{"joint_mix", 'j', 112, "-m"}),
    [](const ::testing::TestParamInfo<Selection>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------

TEST(TwolameChecksum, FrameWithFlippedAllocationBitIsDropped) {
  if (!have_program("twolame")) GTEST_SKIP() << "twolame is not installed";
  TempDir dir("crc-flip");
  const std::string intact = encode(dir, "intact", 44100, 's', 192, true);
  ASSERT_FALSE(intact.empty());
  std::vector<uint8_t> bytes = read_file(intact);
  const Layout layout = read_layout(bytes);
  constexpr size_t damaged_frame = 10;
  ASSERT_GT(layout.frame_offsets.size(), damaged_frame + 10);
  ASSERT_EQ(layout.first.protection_bit, 0u);
  // After the 4 header bytes and the 2 checksum bytes, the first bit is the
  // most significant bit of subband 0's left allocation.
  bytes[layout.frame_offsets[damaged_frame] + 6] ^= 0x80;
  const std::string damaged = dir.file("damaged.mp2");
  write_file(damaged, bytes);

  const Decoded good = decode(dir, intact);
  ASSERT_EQ(good.run.exit_code, 0) << good.run.err;
  EXPECT_EQ(good.run.err, "");
  const Decoded bad = decode(dir, damaged);
  ASSERT_EQ(bad.run.exit_code, 0) << bad.run.err;
  EXPECT_EQ(bad.run.err, crc_warning);

  constexpr size_t frame_samples = 2 * samples_per_frame;
  ASSERT_EQ(bad.pcm.size() + frame_samples, good.pcm.size());
  // Up to the damaged frame the output is the same; then the next frame
  // follows at once. Once the filter history no longer holds slots from
  // before the gap (15 slots of 32 samples), the outputs agree again, up to
  // the order in which the window sums are accumulated.
  const size_t gap = damaged_frame * frame_samples;
  EXPECT_TRUE(std::equal(bad.pcm.begin(), bad.pcm.begin() + static_cast<long>(gap),
                         good.pcm.begin()));
  const size_t settled = gap + 2 * 15 * 32;
  const std::vector<int16_t> bad_after(bad.pcm.begin() + static_cast<long>(settled),
                                       bad.pcm.end());
  const std::vector<int16_t> good_after(
      good.pcm.begin() + static_cast<long>(settled + frame_samples), good.pcm.end());
  ASSERT_EQ(bad_after.size(), good_after.size());
  EXPECT_LE(compare_pcm(bad_after, good_after).max_abs, 1);
}

}  // namespace
}  // namespace tembra::test
