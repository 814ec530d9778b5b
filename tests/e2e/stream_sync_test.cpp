// Streams as encoders and taggers leave them: tags before, between and after
// the frames, an information frame with the encoder delay and padding, junk
// between frames, files joined with cat, damaged frames. Each plays as
// mpg123 and ffmpeg play it by default (gapless), through the player and
// through the library in memory, in whole or in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tembra/tembra.h"

namespace tembra::test {
namespace {

constexpr size_t samples_per_frame = 1152;
const std::string junk_warning_start = "WARNING: stream contains junk! (skipped ";
const std::string too_short_warning = "WARNING: frame is too short for its contents! (throwing frame away)\n";

std::vector<int16_t> raw_samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return out;
}

// What the oracles write by default, gapless included: mpg123 -s, or
// ffmpeg to raw PCM. Empty when the tool is missing or fails.
std::vector<int16_t> mpg123_output(const std::string& path) {
  if (!have_program("mpg123")) return {};
  const RunResult r = run({"mpg123", "-q", "-s", path});
  return r.exit_code == 0 ? raw_samples(r.out) : std::vector<int16_t>{};
}

std::vector<int16_t> ffmpeg_output(const std::string& path) {
  if (!have_program("ffmpeg")) return {};
  const RunResult r = run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
  return r.exit_code == 0 ? raw_samples(r.out) : std::vector<int16_t>{};
}

struct Played {
  RunResult run;
  std::vector<int16_t> pcm;
};

Played play(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "-s");
  Played p;
  p.run = run_tembra(args, dir.path().string());
  p.pcm = read_pcm(dir.file("testout.raw"));
  return p;
}

// --- The library over memory ------------------------------------------------

struct LibraryOutput {
  std::vector<int16_t> pcm;
  std::vector<int> statuses;   // of calls that found a frame
  long junk_bytes = 0;
  long tag_bytes = 0;
};

// Decodes a whole stream handing the library at most `window` bytes per
// call, as a reader with a buffer of that size does; the end of input is
// set once the window reaches the end.
LibraryOutput decode_in_pieces(const std::vector<uint8_t>& stream, size_t window, bool gapless = true) {
  LibraryOutput out;
  tembra_decoder* decoder = tembra_decoder_new();
  if (decoder == nullptr) {
    ADD_FAILURE() << "no decoder";
    return out;
  }
  tembra_decoder_set_gapless(decoder, gapless ? 1 : 0);
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  size_t offset = 0;
  for (int calls = 0; calls < 1000000; ++calls) {
    const size_t size = std::min(window, stream.size() - offset);
    tembra_decoder_set_end_of_input(decoder, offset + size == stream.size() ? 1 : 0);
    tembra_frame_info info;
    const int samples = tembra_decode_frame(decoder, stream.data() + offset, size, pcm, &info);
    EXPECT_LE(static_cast<size_t>(info.frame_bytes), size);
    out.junk_bytes += info.junk_bytes;
    out.tag_bytes += info.tag_bytes;
    if (info.status != TEMBRA_NEED_MORE_DATA && info.status != TEMBRA_NO_FRAME) out.statuses.push_back(info.status);
    out.pcm.insert(out.pcm.end(), pcm, pcm + samples * info.channels);
    if (info.frame_bytes == 0) break;
    offset += static_cast<size_t>(info.frame_bytes);
  }
  tembra_decoder_free(decoder);
  return out;
}

// --- Encoded streams against the oracles ------------------------------------

struct Encoded {
  const char* name;
  const char* tool;                  // lame, ffmpeg or twolame
  std::vector<std::string> options;  // before the input (lame, twolame) or output (ffmpeg)
  int rate = 44100;
  int channels = 2;
  bool info_frame = true;            // the encoder writes one
};

void PrintTo(const Encoded& e, std::ostream* os) {
  *os << e.name << " (" << e.tool;
  for (const std::string& option : e.options) *os << " " << option;
  *os << ")";
}

// Encodes a 3.3-second test signal as the encoder writes it, tags and
// information frame included; empty when the encoder is missing.
std::string encode(const TempDir& dir, const Encoded& e, const std::string& name = "encoded") {
  if (!have_program(e.tool)) return {};
  const std::string wav = make_signal_wav("gapless-" + std::to_string(e.rate) + "-" + std::to_string(e.channels),
                                          e.rate, e.channels, 3.3, true);
  const std::string tool = e.tool;
  const std::string out = dir.file(name + (tool == "twolame" ? ".mp2" : ".mp3"));
  std::vector<std::string> argv{e.tool};
  if (tool == "ffmpeg") {
    for (const char* a : {"-v", "error", "-y", "-i"}) argv.push_back(a);
    argv.push_back(wav);
  } else {
    argv.push_back("--quiet");
  }
  argv.insert(argv.end(), e.options.begin(), e.options.end());
  if (tool != "ffmpeg") argv.push_back(wav);
  argv.push_back(out);
  const RunResult r = run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return out;
}

class EncodedStreamTest : public ::testing::TestWithParam<Encoded> {};

// The player's output has exactly mpg123's length (and ffmpeg's) and is
// within 2 steps of mpg123's, without a word on standard error; the library
// gives the same bytes in memory, in pieces, and without gapless trimming
// every frame of the stream.
TEST_P(EncodedStreamTest, PlaysAsTheOraclesDo) {
  const Encoded& e = GetParam();
  TempDir dir(e.name);
  const std::string path = encode(dir, e);
  if (path.empty()) GTEST_SKIP() << e.tool << " is not installed";
  const std::vector<int16_t> expected = mpg123_output(path);
  if (expected.empty()) GTEST_SKIP() << "mpg123 is not installed";

  const Played p = play(dir, {path});
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  EXPECT_EQ(p.run.err, "");
  ASSERT_EQ(p.pcm.size(), expected.size());
  EXPECT_LE(compare_pcm(p.pcm, expected).max_abs, 2);
  if (const std::vector<int16_t> ffmpeg = ffmpeg_output(path); !ffmpeg.empty()) {
    EXPECT_EQ(p.pcm.size(), ffmpeg.size());
  }

  const std::vector<uint8_t> bytes = read_file(path);
  for (const size_t window : {size_t{3000}, size_t{65536}, bytes.size()}) {
    SCOPED_TRACE("window " + std::to_string(window));
    const LibraryOutput whole = decode_in_pieces(bytes, window);
    EXPECT_EQ(whole.pcm, p.pcm);
    EXPECT_EQ(whole.junk_bytes, 0);
    ASSERT_FALSE(whole.statuses.empty());
    EXPECT_EQ(whole.statuses.front() == TEMBRA_INFO_FRAME, e.info_frame);
  }
  const LibraryOutput untrimmed = decode_in_pieces(bytes, bytes.size(), false);
  const size_t frames = untrimmed.statuses.size() - (e.info_frame ? 1 : 0);
  EXPECT_EQ(untrimmed.pcm.size(), frames * samples_per_frame * static_cast<size_t>(e.channels));
}

const Encoded lame_default{"lame_default", "lame", {}};
const Encoded ffmpeg_default{"ffmpeg_default", "ffmpeg", {}};

INSTANTIATE_TEST_SUITE_P(
    Sync, EncodedStreamTest,
    ::testing::Values(lame_default, ffmpeg_default,
                      Encoded{"lame_id3v2", "lame", {"--tt", "A title", "--ta", "An artist"}},
                      Encoded{"lame_id3v1_and_v2", "lame", {"--add-id3v2", "--pad-id3v2", "--tt", "T", "--ta", "A"}},
                      Encoded{"lame_vbr_v2", "lame", {"-V2"}},
                      Encoded{"lame_abr_mono", "lame", {"--abr", "64", "-m", "m"}, 44100, 1},
                      Encoded{"lame_vbr_48k", "lame", {"-V2"}, 48000},
                      Encoded{"lame_no_info_frame", "lame", {"-t"}, 44100, 2, false},
                      Encoded{"twolame", "twolame", {}, 44100, 2, false},
                      Encoded{"twolame_crc", "twolame", {"-p"}, 44100, 2, false}),
    [](const ::testing::TestParamInfo<Encoded>& param_info) { return std::string(param_info.param.name); });

// With -v the description is of the first audio frame (not of the
// information frame, which lame writes at another bit rate) and the play
// time counts the samples output.
TEST(Sync, VerboseDescribesTheFirstAudioFrame) {
  TempDir dir("verbose");
  const std::string path = encode(dir, Encoded{"vbr", "lame", {"-V2", "--tt", "x"}});
  if (path.empty()) GTEST_SKIP() << "lame is not installed";
  const Played p = play(dir, {"-v", path});
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  const std::vector<uint8_t> bytes = read_file(path);
  const LibraryOutput untrimmed = decode_in_pieces(bytes, bytes.size(), false);
  const size_t samples = p.pcm.size() / 2;
  const double t = static_cast<double>(samples) / 44100;
  const int m = static_cast<int>(t / 60);
  const int s = static_cast<int>(t) - 60 * m;
  const int h = static_cast<int>((t - 60 * m - s) * 100);
  char line[64];
  std::snprintf(line, sizeof line, "end of stream, playtime: %02d:%02d:%02d\n", m, s, h);
  EXPECT_NE(p.run.err.find(line), std::string::npos) << p.run.err;
  EXPECT_EQ(p.run.err.find("free format"), std::string::npos);
  EXPECT_NE(p.run.err.find("encoded.mp3 is a layer III joint stereo MPEG audio stream"), std::string::npos)
      << p.run.err;
  EXPECT_LT(samples, untrimmed.pcm.size() / 2);
}

// Two tagged files joined with cat play as one: the first file's padding
// and the second's delay are cut at the seam, so the output is the two
// files' outputs one after the other, and not more than 5 % shorter than
// mpg123's.
TEST(Sync, FilesJoinedWithCatPlayAsOne) {
  TempDir dir("joined");
  const std::string a = encode(dir, Encoded{"a", "lame", {"--tt", "First", "--ta", "Someone", "--add-id3v2"}}, "a");
  const std::string b = encode(dir, ffmpeg_default, "b");
  if (a.empty() || b.empty()) GTEST_SKIP() << "lame or ffmpeg is not installed";
  const std::string joined = dir.file("joined.mp3");
  write_file(joined, concat(read_file(a), read_file(b)));

  const std::vector<int16_t> alone_a = play(dir, {a}).pcm;
  const std::vector<int16_t> alone_b = play(dir, {b}).pcm;
  const Played p = play(dir, {joined});
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  EXPECT_EQ(p.run.err, "");
  ASSERT_EQ(p.pcm.size(), alone_a.size() + alone_b.size());
  EXPECT_TRUE(std::equal(alone_a.begin(), alone_a.end(), p.pcm.begin()));
  EXPECT_LE(compare_pcm(std::vector<int16_t>(p.pcm.begin() + static_cast<long>(alone_a.size()), p.pcm.end()), alone_b)
                .max_abs,
            2);
  const std::vector<int16_t> expected = mpg123_output(joined);
  if (expected.empty()) GTEST_SKIP() << "mpg123 is not installed";
  EXPECT_GE(p.pcm.size() * 100, expected.size() * 95);
  EXPECT_LE(p.pcm.size(), expected.size());
}

// Offsets of the frames of a stream that starts with a frame.
std::vector<size_t> frame_offsets(const std::vector<uint8_t>& stream) {
  std::vector<size_t> offsets;
  size_t pos = 0;
  while (pos + 4 <= stream.size()) {
    const size_t length = frame_length(header_word_at(stream, pos));
    if (length == 0 || pos + length > stream.size()) break;
    offsets.push_back(pos);
    pos += length;
  }
  return offsets;
}

std::vector<uint8_t> junk_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// 1000 bytes of junk between two frames: one warning naming them, and the
// output is the clean stream's, sample for sample (the junk hides no frame).
TEST(Sync, JunkBetweenFramesIsSkippedWithOneWarning) {
  TempDir dir("junk");
  const std::string path = encode(dir, lame_default);
  if (path.empty()) GTEST_SKIP() << "lame is not installed";
  const std::vector<uint8_t> clean = read_file(path);
  const std::vector<size_t> frames = frame_offsets(clean);
  ASSERT_GT(frames.size(), 60u);
  std::vector<uint8_t> damaged(clean.begin(), clean.begin() + static_cast<long>(frames[20]));
  damaged = concat(damaged, junk_bytes(1000, 7));
  damaged.insert(damaged.end(), clean.begin() + static_cast<long>(frames[20]), clean.begin() + static_cast<long>(frames[50]));
  damaged = concat(damaged, junk_bytes(333, 8));
  damaged.insert(damaged.end(), clean.begin() + static_cast<long>(frames[50]), clean.end());
  const std::string junky = dir.file("junky.mp3");
  write_file(junky, damaged);

  const std::vector<int16_t> expected = play(dir, {path}).pcm;
  const Played p = play(dir, {"-v", junky});
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  EXPECT_EQ(p.pcm, expected);
  const size_t first = p.run.err.find(junk_warning_start);
  ASSERT_NE(first, std::string::npos) << p.run.err;
  EXPECT_EQ(p.run.err.find(junk_warning_start, first + 1), std::string::npos) << "one line per file";
  EXPECT_NE(p.run.err.find(junk_warning_start + "1333 bytes)\n"), std::string::npos) << p.run.err;
  const LibraryOutput in_pieces = decode_in_pieces(damaged, 4096);
  EXPECT_EQ(in_pieces.pcm, expected);
  EXPECT_EQ(in_pieces.junk_bytes, 1333);

  const std::vector<int16_t> oracle = mpg123_output(junky);
  if (oracle.empty()) GTEST_SKIP() << "mpg123 is not installed";
  EXPECT_GE(p.pcm.size() * 100, oracle.size() * 95);
}

// Every kind of tag between and after frames is stepped over without a
// word, also where a tag is longer than the reader's buffer.
TEST(Sync, TagsBetweenFramesAreSilent) {
  TempDir dir("tags");
  const std::string path = encode(dir, Encoded{"plain", "lame", {"-t"}, 44100, 2, false});
  if (path.empty()) GTEST_SKIP() << "lame is not installed";
  const std::vector<uint8_t> clean = read_file(path);
  const std::vector<size_t> frames = frame_offsets(clean);
  ASSERT_GT(frames.size(), 40u);
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::vector<uint8_t> id3v2 = text("ID3");
  for (const int b : {4, 0, 0, 0x00, 0x0A, 0x00, 0x00}) id3v2.push_back(static_cast<uint8_t>(b));  // 160 kB
  id3v2.resize(10 + (10u << 14), 0xFF);   // a body full of 0xFF: no header may be taken from it
  std::vector<uint8_t> id3v1 = text("TAG");
  id3v1.resize(128, 'x');
  const std::vector<uint8_t> lyrics = text("LYRICSBEGINla la laLYRICSEND");
  std::vector<uint8_t> ape = text("APETAGEX");
  for (const int b : {0xD0, 7, 0, 0, 32 + 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0}) ape.push_back(static_cast<uint8_t>(b));
  ape.resize(32 + 8, 'a');
  ape = concat(ape, text("APETAGEX"));
  for (const int b : {0xD0, 7, 0, 0, 32 + 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}) ape.push_back(static_cast<uint8_t>(b));
  ape.resize(32 + 8 + 32, 0);

  std::vector<uint8_t> tagged = id3v2;
  tagged.insert(tagged.end(), clean.begin(), clean.begin() + static_cast<long>(frames[10]));
  tagged = concat(concat(concat(tagged, id3v1), lyrics), ape);
  tagged.insert(tagged.end(), clean.begin() + static_cast<long>(frames[10]), clean.begin() + static_cast<long>(frames[30]));
  tagged = concat(tagged, id3v2);
  tagged.insert(tagged.end(), clean.begin() + static_cast<long>(frames[30]), clean.end());
  tagged = concat(concat(tagged, ape), id3v1);
  const std::string path_tagged = dir.file("tagged.mp3");
  write_file(path_tagged, tagged);

  const std::vector<int16_t> expected = play(dir, {path}).pcm;
  const Played p = play(dir, {path_tagged});
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  EXPECT_EQ(p.run.err, "");
  EXPECT_EQ(p.pcm, expected);
  for (const size_t window : {size_t{4096}, size_t{65536}}) {
    const LibraryOutput in_pieces = decode_in_pieces(tagged, window);
    EXPECT_EQ(in_pieces.pcm, expected);
    EXPECT_EQ(in_pieces.junk_bytes, 0);
    // The tags after the last frame end the stream: no frame follows them.
    EXPECT_EQ(static_cast<size_t>(in_pieces.tag_bytes), tagged.size() - clean.size() - ape.size() - id3v1.size());
  }
}

// --- Damaged frames ----------------------------------------------------------

// Layer II frames whose allocations ask for more bits than the frame holds
// are dropped with a warning each; the next file of the play list plays,
// and the run ends with exit code 0.
TEST(Sync, DamagedLayer2FramesThenAGoodFileBothPlay) {
  TempDir dir("damaged-l2");
  const std::string path = encode(dir, Encoded{"l2", "twolame", {}, 44100, 2, false});
  if (path.empty()) GTEST_SKIP() << "twolame is not installed";
  std::vector<uint8_t> bytes = read_file(path);
  const std::vector<size_t> frames = frame_offsets(bytes);
  ASSERT_GT(frames.size(), 40u);
  size_t damaged_frames = 0;
  for (size_t f = 5; f < frames.size(); f += 9) {
    for (size_t i = 4; i < 20; ++i) bytes[frames[f] + i] = 0xEE;   // the highest allocations
    ++damaged_frames;
  }
  write_file(dir.file("damaged.mp2"), bytes);
  write_text(dir.file("list"), "damaged.mp2\n" + path + "\n");

  const std::vector<int16_t> good = play(dir, {path}).pcm;
  const Played p = play(dir, {"-q", "-@", "list"});
  EXPECT_EQ(p.run.exit_code, 0) << p.run.err;
  size_t warnings = 0;
  for (size_t at = p.run.err.find(too_short_warning); at != std::string::npos;
       at = p.run.err.find(too_short_warning, at + 1))
    ++warnings;
  EXPECT_EQ(warnings, damaged_frames) << p.run.err;
  ASSERT_EQ(p.pcm.size(), 2 * good.size() - damaged_frames * 2 * samples_per_frame);
  EXPECT_TRUE(std::equal(good.begin(), good.end(), p.pcm.end() - static_cast<long>(good.size())));
}

size_t full_scale_samples(const std::vector<int16_t>& pcm) {
  return static_cast<size_t>(
      std::count_if(pcm.begin(), pcm.end(), [](int16_t s) { return s >= 32767 || s <= -32767; }));
}

// Main data scrambled in every eighth frame: granules whose Huffman data
// cannot be valid come out silent, not as noise at full scale. No more
// full-scale samples than mpg123 writes for the same file.
TEST(Sync, ScrambledLayer3MainDataIsNoFullScaleNoise) {
  TempDir dir("scrambled");
  const std::string path = encode(dir, Encoded{"l3", "lame", {"-t", "-b", "192"}, 44100, 2, false});
  if (path.empty()) GTEST_SKIP() << "lame is not installed";
  std::vector<uint8_t> bytes = read_file(path);
  const std::vector<size_t> frames = frame_offsets(bytes);
  ASSERT_GT(frames.size(), 40u);
  std::mt19937 random(99);
  for (size_t f = 3; f < frames.size(); f += 8) {
    const size_t end = f + 1 < frames.size() ? frames[f + 1] : bytes.size();
    for (size_t i = frames[f] + 4 + 32; i < end; ++i) bytes[i] = static_cast<uint8_t>(random());
  }
  const std::string scrambled = dir.file("scrambled.mp3");
  write_file(scrambled, bytes);

  const Played p = play(dir, {scrambled});
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  const std::vector<int16_t> oracle = mpg123_output(scrambled);
  if (oracle.empty()) GTEST_SKIP() << "mpg123 is not installed";
  EXPECT_LE(full_scale_samples(p.pcm), full_scale_samples(oracle));
  EXPECT_GE(p.pcm.size() * 100, oracle.size() * 95);
}

// --- Play lists ---------------------------------------------------------------

// Entries that cannot be opened or hold no MPEG audio are skipped after
// their messages; the others play, and the run ends with exit code 1.
// Names not found from the current directory are found beside the list.
TEST(Sync, PlayListGoesOnPastBadEntries) {
  TempDir dir("list");
  fs::create_directories(dir.path() / "music" / "sub");
  std::vector<uint8_t> good = read_file(vector("l2-fl12.bit"));
  good.resize(576 * 3);
  write_file(dir.file("music/a.mp2"), good);
  write_file(dir.file("music/sub/b.mp2"), good);
  write_file(dir.file("music/text.mp2"), std::vector<uint8_t>(5000, 'x'));
  write_text(dir.file("music/list"), "a.mp2\nmissing.mp2\ntext.mp2\nsub/b.mp2\n");
  const Played p = play(dir, {"-@", "music/list"});
  EXPECT_EQ(p.run.exit_code, 1);
  EXPECT_EQ(p.run.err,
            "Playing 4 files...\na.mp2\ncan't open file 'missing.mp2' for reading!\nNo such file or directory\n"
            "no header found! (in file text.mp2)\nb.mp2\n");
  EXPECT_EQ(p.pcm.size(), 2 * 3 * samples_per_frame * 2);

  // All entries good: exit code 0.
  write_text(dir.file("music/list"), "a.mp2\nsub/b.mp2\n");
  EXPECT_EQ(play(dir, {"-q", "-@", "music/list"}).run.exit_code, 0);
}

// One file alone behaves as ever: its message and exit code 1.
TEST(Sync, SingleBadFileEndsWithItsMessage) {
  TempDir dir("single");
  write_text(dir.file("list"), "missing.mp2\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"missing.mp2"},
                                               std::vector<std::string>{"-@", "list"}}) {
    const Played p = play(dir, args);
    EXPECT_EQ(p.run.exit_code, 1);
    EXPECT_EQ(p.run.err, "can't open file 'missing.mp2' for reading!\nNo such file or directory\n");
  }
}

}  // namespace
}  // namespace tembra::test
