// Bad input never crashes or hangs the player: every damaged stream, odd
// file and broken play list ends the run with its message and exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>

#include "support/test_support.h"
#include "tembra/tembra.h"

namespace tembra::test {
namespace {

std::vector<uint8_t> header_bytes(uint32_t word) {
  return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
          static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The decoder library over a whole stream in memory, as the player drives
// it: frame after frame until a call takes nothing.
struct LibraryRun {
  std::vector<int16_t> pcm;
  int last_status = TEMBRA_OK;
  size_t frames = 0;
};

LibraryRun decode_in_process(const std::vector<uint8_t>& stream, tembra_channels channels = TEMBRA_CHANNELS_BOTH,
                             float gain = 32768.0f) {
  LibraryRun run;
  tembra_decoder* decoder = tembra_decoder_new();
  if (decoder == nullptr) {
    ADD_FAILURE() << "no decoder";
    return run;
  }
  tembra_decoder_set_channels(decoder, channels);
  tembra_decoder_set_gain(decoder, gain);
  tembra_decoder_set_end_of_input(decoder, 1);
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  size_t offset = 0;
  for (;;) {
    tembra_frame_info info;
    const int samples = tembra_decode_frame(decoder, stream.data() + offset, stream.size() - offset, pcm, &info);
    run.last_status = info.status;
    if (info.frame_bytes == 0) break;
    EXPECT_LE(offset + static_cast<size_t>(info.frame_bytes), stream.size());
    EXPECT_LE(samples * info.channels, TEMBRA_MAX_SAMPLES_PER_FRAME);
    run.pcm.insert(run.pcm.end(), pcm, pcm + samples * info.channels);
    offset += static_cast<size_t>(info.frame_bytes);
    ++run.frames;
  }
  tembra_decoder_free(decoder);
  return run;
}

bool ends_stream(int status) { return status == TEMBRA_NO_FRAME || status == TEMBRA_NEED_MORE_DATA; }

// Test names and printed parameters of the tables below: each case's name.
template <typename Case>
std::string param_name(const ::testing::TestParamInfo<Case>& param_info) {
  std::string name = param_info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string no_header(const std::string& name) { return "no header found! (in file " + name + ")\n"; }

// A protected Layer I joint stereo frame at 384 kbit/s and 48 kHz (384 bytes),
// and a protected Layer II stereo frame at 192 kbit/s and 48 kHz (576 bytes).
constexpr size_t layer1_frame_size = 384;
constexpr size_t layer2_frame_size = 576;

// Mono frames small enough to play a thousand of: Layer I at 32 kbit/s and
// 32 kHz is 48 bytes.
std::vector<uint8_t> tiny_stream() { return first_bytes(vector("l1-fl4.bit"), 48); }

// --- Files too short to hold a frame -------------------------------------

struct ShortFile {
  const char* name;
  std::vector<uint8_t> bytes;
};

class ShortFileTest : public ::testing::TestWithParam<ShortFile> {};

TEST_P(ShortFileTest, ReportsNoHeader) {
  TempDir dir("short");
  write_file(dir.file("in.bit"), GetParam().bytes);
  const RunResult r = run_tembra({"-s", "in.bit"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, no_header("in.bit"));
  EXPECT_FALSE(fs::exists(dir.file("testout.raw")));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, ShortFileTest,
    ::testing::Values(ShortFile{"empty", {}}, ShortFile{"one_byte", {0xFF}},
                      ShortFile{"three_bytes", {0xFF, 0xFC, 0xA4}},
                      // A whole header word and not one byte of the body.
                      ShortFile{"header_only", {0xFF, 0xFC, 0xA4, 0x00}},
                      ShortFile{"four_zero_bytes", {0, 0, 0, 0}}),
    param_name<ShortFile>);

// --- Headers with reserved values -----------------------------------------

struct ReservedHeader {
  const char* name;
  uint32_t word;
};

class ReservedHeaderTest : public ::testing::TestWithParam<ReservedHeader> {};

// Such a header describes no frame: as the first header of a file it means
// the file has none; later it ends the stream after the frames before it.
TEST_P(ReservedHeaderTest, IsNoFrameForTheLibrary) {
  const LibraryRun first = decode_in_process(concat(header_bytes(GetParam().word), std::vector<uint8_t>(4000, 0x55)));
  EXPECT_EQ(first.frames, 0u);
  EXPECT_EQ(first.last_status, TEMBRA_NO_FRAME);

  const std::vector<uint8_t> frame = first_bytes(vector("l2-fl12.bit"), layer2_frame_size);
  const LibraryRun later =
      decode_in_process(concat(concat(frame, header_bytes(GetParam().word)), std::vector<uint8_t>(4000, 0x55)));
  EXPECT_EQ(later.frames, 1u);
  EXPECT_EQ(later.last_status, TEMBRA_NO_FRAME);
  EXPECT_EQ(later.pcm, decode_in_process(frame).pcm);
  EXPECT_EQ(later.pcm.size(), 2304u);
}

// The player's messages for two of them; the library decides for all.
TEST(BadInput, FirstHeaderReportsNoHeader) {
  for (const uint32_t word : {0xFFF9A400u, 0x00000000u}) {
    SCOPED_TRACE(word);
    TempDir dir("reserved");
    write_file(dir.file("in.bit"), concat(header_bytes(word), std::vector<uint8_t>(4000, 0x55)));
    const RunResult r = run_tembra({"-s", "in.bit"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, no_header("in.bit"));
  }
}

TEST(BadInput, LaterHeaderEndsTheStream) {
  const uint32_t word = 0xFFFDAC00;  // reserved sampling frequency
  TempDir dir("reserved");
  const std::vector<uint8_t> frame = first_bytes(vector("l2-fl12.bit"), layer2_frame_size);
  write_file(dir.file("one.bit"), frame);
  write_file(dir.file("in.bit"),
             concat(concat(frame, header_bytes(word)), std::vector<uint8_t>(4000, 0x55)));
  ASSERT_EQ(run_tembra({"-s", "one.bit"}, dir.path()).exit_code, 0);
  const std::vector<uint8_t> expected = read_file(dir.file("testout.raw"));
  ASSERT_EQ(expected.size(), 4608u);

  const RunResult r = run_tembra({"-s", "in.bit"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("testout.raw")), expected);
}

// Bit rate 192 kbit/s at 48 kHz, stereo, unprotected, with one field changed.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ReservedHeaderTest,
    ::testing::Values(ReservedHeader{"layer_code_0", 0xFFF9A400},
                      ReservedHeader{"bitrate_index_0", 0xFFFD0400},
                      ReservedHeader{"bitrate_index_15", 0xFFFDF400},
                      ReservedHeader{"sampling_frequency_3", 0xFFFDAC00},
                      ReservedHeader{"layer3_sampling_frequency_3", 0xFFFBAC00},
                      ReservedHeader{"all_zero", 0x00000000},
                      ReservedHeader{"all_ones", 0xFFFFFFFF}),
    param_name<ReservedHeader>);

// --- Frames cut at every byte --------------------------------------------

struct CutFrame {
  const char* name;
  const char* vector_name;
  size_t frame_size;
};

class CutFrameTest : public ::testing::TestWithParam<CutFrame> {};

// A stream that ends inside its second frame plays its first frame only,
// without a word; one that ends inside its first frame has no header.
TEST_P(CutFrameTest, CutFrameIsDroppedSilently) {
  const CutFrame& c = GetParam();
  TempDir dir("cut");
  const std::vector<uint8_t> two_frames = first_bytes(vector(c.vector_name), 2 * c.frame_size);
  ASSERT_EQ(two_frames.size(), 2 * c.frame_size);
  write_file(dir.file("one.bit"), first_bytes(vector(c.vector_name), c.frame_size));
  ASSERT_EQ(run_tembra({"-s", "one.bit"}, dir.path()).exit_code, 0);
  const std::vector<uint8_t> expected = read_file(dir.file("testout.raw"));
  ASSERT_FALSE(expected.empty());

  // One run plays every cut stream through one play list: each must give
  // the first frame's PCM and nothing else.
  std::string list;
  for (size_t cut = c.frame_size; cut < 2 * c.frame_size; ++cut) {
    const std::string name = "cut" + std::to_string(cut) + ".bit";
    write_file(dir.file(name), std::vector<uint8_t>(two_frames.begin(), two_frames.begin() + static_cast<long>(cut)));
    list += name;
    list += '\n';
  }
  write_text(dir.file("cuts.list"), list);
  fs::remove(dir.file("testout.raw"));
  const RunResult r = run_tembra({"-s", "-q", "-@", "cuts.list"}, dir.path());
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.err, "");
  const std::vector<uint8_t> output = read_file(dir.file("testout.raw"));
  ASSERT_EQ(output.size(), c.frame_size * expected.size());
  for (size_t i = 0; i < c.frame_size; ++i) {
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), output.begin() + static_cast<long>(i * expected.size())))
        << "stream cut after " << c.frame_size + i << " bytes";
  }
}

// In-process, every cut position of both frames, also under the sanitizers.
TEST_P(CutFrameTest, LibraryNeedsMoreDataAtEveryCut) {
  const CutFrame& c = GetParam();
  const std::vector<uint8_t> two_frames = first_bytes(vector(c.vector_name), 2 * c.frame_size);
  ASSERT_EQ(two_frames.size(), 2 * c.frame_size);
  const std::vector<int16_t> expected =
      decode_in_process(std::vector<uint8_t>(two_frames.begin(), two_frames.begin() + static_cast<long>(c.frame_size))).pcm;
  ASSERT_FALSE(expected.empty());
  for (size_t cut = 0; cut < 2 * c.frame_size; ++cut) {
    if (cut == c.frame_size) continue;
    SCOPED_TRACE("stream cut after " + std::to_string(cut) + " bytes");
    const LibraryRun r = decode_in_process(std::vector<uint8_t>(two_frames.begin(), two_frames.begin() + static_cast<long>(cut)));
    ASSERT_EQ(r.last_status, TEMBRA_NEED_MORE_DATA);
    ASSERT_EQ(r.frames, cut < c.frame_size ? 0u : 1u);
    if (cut > c.frame_size) {
      ASSERT_EQ(r.pcm, expected);
    }
  }
}

// The player's message for a few of those cuts: each run ends the program,
// so each is a process of its own.
TEST_P(CutFrameTest, CutFirstFrameHasNoHeader) {
  const CutFrame& c = GetParam();
  TempDir dir("cut");
  const std::vector<uint8_t> frame = first_bytes(vector(c.vector_name), c.frame_size);
  for (const size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, c.frame_size / 2, c.frame_size - 1}) {
    SCOPED_TRACE("stream cut after " + std::to_string(cut) + " bytes");
    write_file(dir.file("in.bit"), std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(cut)));
    const RunResult r = run_tembra({"-s", "in.bit"}, dir.path());
    ASSERT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err, no_header("in.bit"));
    ASSERT_FALSE(fs::exists(dir.file("testout.raw")));
  }
}

INSTANTIATE_TEST_SUITE_P(BadInput, CutFrameTest,
                         ::testing::Values(CutFrame{"layer1", "l1-fl3.bit", layer1_frame_size},
                                           CutFrame{"layer2", "l2-fl12.bit", layer2_frame_size}),
                         param_name<CutFrame>);

// --- Files that are not readable streams ---------------------------------

// fopen() succeeds on a directory; reading it fails. It is reported as a
// file that cannot be opened, with the reason.
TEST(BadInput, DirectoryAsStream) {
  TempDir dir("directory");
  fs::create_directory(dir.file("sub.bit"));
  const RunResult r = run_tembra({"-s", "sub.bit"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "can't open file 'sub.bit' for reading!\nIs a directory\n");
  EXPECT_FALSE(fs::exists(dir.file("testout.raw")));
}

TEST(BadInput, MissingStream) {
  TempDir dir("missing");
  const RunResult r = run_tembra({"-s", "nothing.bit"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "can't open file 'nothing.bit' for reading!\nNo such file or directory\n");
}

// Runs the player without the right to read files of mode 000: directly for
// an ordinary user; as root, whom permissions do not stop, under the
// unprivileged user 65534 through setpriv. Empty when neither is possible.
std::optional<RunResult> run_unprivileged(const std::vector<std::string>& args, const TempDir& dir) {
  if (geteuid() != 0) return run_tembra(args, dir.path().string());
  if (!have_program("setpriv")) return std::nullopt;
  // The user must reach the binary and the directory, but not the file.
  std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                TEMBRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.work_dir = dir.path().string();
  RunResult r = run(argv, options);
  check_sanitizer_report(r);
  if (r.exit_code == 127 || r.err.find("setpriv:") != std::string::npos) return std::nullopt;
  return r;
}

TEST(BadInput, UnreadableStream) {
  TempDir dir("unreadable");
  write_file(dir.file("locked.bit"), tiny_stream());
  fs::permissions(dir.file("locked.bit"), fs::perms::none);
  const std::optional<RunResult> r = run_unprivileged({"locked.bit"}, dir);
  if (!r) GTEST_SKIP() << "running as root without setpriv: permissions do not block reads";
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err, "can't open file 'locked.bit' for reading!\nPermission denied\n");
}

TEST(BadInput, UnreadablePlayList) {
  TempDir dir("unreadable");
  write_text(dir.file("locked.lst"), "a.bit\n");
  fs::permissions(dir.file("locked.lst"), fs::perms::none);
  const std::optional<RunResult> r = run_unprivileged({"-@", "locked.lst"}, dir);
  if (!r) GTEST_SKIP() << "running as root without setpriv: permissions do not block reads";
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err, "Error opening playlist file 'locked.lst'!\nPermission denied\n");
}

struct RandomStream {
  const char* name;
  size_t size;
  uint32_t seed;
};

class RandomStreamTest : public ::testing::TestWithParam<RandomStream> {};

// Random bytes decode as whatever headers they happen to hold; the run ends
// cleanly with one of the player's own outcomes.
TEST_P(RandomStreamTest, EndsCleanly) {
  const RandomStream& p = GetParam();
  const std::vector<uint8_t> bytes = random_bytes(p.size, p.seed);
  for (int channels = TEMBRA_CHANNELS_BOTH; channels <= TEMBRA_CHANNELS_MONO_MIX; ++channels) {
    const LibraryRun r = decode_in_process(bytes, static_cast<tembra_channels>(channels));
    ASSERT_TRUE(ends_stream(r.last_status) || r.last_status == TEMBRA_CHANNELS_CHANGED ||
                r.last_status == TEMBRA_RATE_CHANGED)
        << r.last_status;
  }
}

// The player on one of them, for its outcome.
TEST(BadInput, RandomStreamPlayerEndsCleanly) {
  TempDir dir("random");
  write_file(dir.file("in.bit"), random_bytes(20000, 2));
  for (const char* channels : {"-q", "-l", "-r", "-m"}) {
    const RunResult r = run_tembra({"-s", "-v", channels, "in.bit"}, dir.path());
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(BadInput, RandomStreamTest,
                         ::testing::Values(RandomStream{"small", 100, 1}, RandomStream{"seed2", 20000, 2},
                                           RandomStream{"seed3", 20000, 3}, RandomStream{"seed4", 100000, 4},
                                           RandomStream{"seed5", 100000, 5}, RandomStream{"seed6", 300000, 6},
                                           RandomStream{"tiny7", 7, 7}, RandomStream{"seed8", 50000, 8}),
                         param_name<RandomStream>);

// Random bytes after a valid first frame: the frame plays, then the garbage
// is read as headers until one fails or breaks a rule of the stream.
TEST(BadInput, RandomBytesAfterValidFrameInProcess) {
  const std::vector<uint8_t> frame = first_bytes(vector("l2-fl12.bit"), layer2_frame_size);
  const std::vector<int16_t> first_frame = decode_in_process(frame).pcm;
  for (uint32_t seed = 10; seed < 50; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const LibraryRun r = decode_in_process(concat(frame, random_bytes(30000, seed)));
    ASSERT_GE(r.frames, 1u);
    ASSERT_TRUE(std::equal(first_frame.begin(), first_frame.end(), r.pcm.begin()));
  }
}

TEST(BadInput, RandomBytesAfterValidFrame) {
  TempDir dir("random");
  for (uint32_t seed = 10; seed < 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    write_file(dir.file("in.bit"),
               concat(first_bytes(vector("l2-fl12.bit"), layer2_frame_size), random_bytes(30000, seed)));
    const RunResult r = run_tembra({"-s", "-v", "in.bit"}, dir.path());
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
    ASSERT_GE(read_file(dir.file("testout.raw")).size(), 4608u);
  }
}

// A valid frame followed by a sparse hole of several GiB of zeros: a zero
// word is no header (reserved layer code), so the stream ends right after
// the frame, without reading the hole.
TEST(BadInput, HugeSparseFileEndsAfterItsFrames) {
  TempDir dir("huge");
  const std::string path = dir.file("huge.bit");
  write_file(path, first_bytes(vector("l2-fl12.bit"), 2 * layer2_frame_size));
  std::error_code error;
  fs::resize_file(path, (uint64_t{6} << 30) + 3, error);
  if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
  const RunResult r = run_tembra({"-s", "-v", "huge.bit"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("end of stream, playtime: 00:00:04\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("testout.raw")).size(), 2 * 4608u);
}

// After the last frame the header holds the word that ended the stream,
// here one with the reserved sampling frequency: the play time still uses
// the stream's frequency. (Found by fuzzing: it divided by zero.)
TEST(BadInput, PlayTimeAfterReservedFrequency) {
  TempDir dir("playtime");
  write_file(dir.file("in.bit"), concat(first_bytes(vector("l2-fl12.bit"), layer2_frame_size),
                                        header_bytes(0xFFFBAC00)));
  const RunResult r = run_tembra({"-s", "-v", "in.bit"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("end of stream, playtime: 00:00:02\n"), std::string::npos) << r.err;
}

// --- Damaged test streams ------------------------------------------------

struct DamagedVector {
  const char* name;
  int exit_code;
  const char* message;  // the last line on standard error, or "" for none
};

class DamagedVectorTest : public ::testing::TestWithParam<DamagedVector> {};

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const size_t start = text.rfind('\n', text.size() - 2);
  return start == std::string::npos ? text : text.substr(start + 1);
}

TEST_P(DamagedVectorTest, EndsWithItsOutcome) {
  const DamagedVector& v = GetParam();
  TempDir dir("damaged");
  for (const char* channels : {"-q", "-l", "-r", "-m"}) {
    SCOPED_TRACE(channels);
    const RunResult r = run_tembra({"-s", channels, vector(std::string(v.name) + ".bit")}, dir.path());
    ASSERT_EQ(r.exit_code, v.exit_code) << r.err;
    if (*v.message != '\0') {
      EXPECT_EQ(last_line(r.err), v.message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, DamagedVectorTest,
    ::testing::Values(DamagedVector{"ILL2_dynx22", 0, ""}, DamagedVector{"ILL2_layer1", 0, ""},
                      DamagedVector{"ILL2_layer3", 0, ""},
                      DamagedVector{"ILL2_mono", 0, ""}, DamagedVector{"ILL2_overalloc1", 0, ""},
                      DamagedVector{"ILL2_overalloc2", 0, ""}, DamagedVector{"ILL2_scf63", 0, ""},
                      DamagedVector{"ILL2_wrongcrc", 0, ""}, DamagedVector{"ILL4_sync", 0, ""},
                      DamagedVector{"ILL4_wrong_length1", 0, ""},
                      DamagedVector{"l3-nonstandard-big-iscf", 1, ""},
                      DamagedVector{"l3-nonstandard-sideinfo-size", 1, ""},
                      DamagedVector{"l3-nonstandard-small", 1, ""}),
    param_name<DamagedVector>);

// Every input that once made a fuzz target fail is played again.
TEST(BadInput, StreamRegressions) {
  const fs::path dir_path = fs::path(TEMBRA_SOURCE_DIR) / "tests" / "regressions" / "stream";
  TempDir dir("regression");
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir_path)) {
    SCOPED_TRACE(entry.path().filename().string());
    for (const char* channels : {"-q", "-l", "-r", "-m"}) {
      const RunResult r = run_tembra({"-s", "-v", "-c", channels, entry.path().string()}, dir.path());
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
    }
    ++count;
  }
  EXPECT_GT(count, 0);
}

// Hostile play lists (unclosed quotes, control bytes, over-long lines, an
// overflowing text store) and every list that once made a fuzz target fail.
TEST(BadInput, PlayListRegressions) {
  const fs::path dir_path = fs::path(TEMBRA_SOURCE_DIR) / "tests" / "regressions" / "play_list";
  TempDir dir("regression");
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir_path)) {
    SCOPED_TRACE(entry.path().filename().string());
    const RunResult r = run_tembra({"-s", "-@", entry.path().string()}, dir.path());
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
    ++count;
  }
  EXPECT_GT(count, 0);
}

// --- Play lists ----------------------------------------------------------

std::string numbered_list(int entries, const std::string& name) {
  std::string text;
  for (int i = 0; i < entries; ++i) text += name + "\n";
  return text;
}

TEST(BadInput, PlayListOf1024EntriesPlays) {
  TempDir dir("list");
  write_file(dir.file("t.bit"), tiny_stream());
  write_text(dir.file("list"), numbered_list(1024, "t.bit"));
  const RunResult r = run_tembra({"-s", "-q", "-@", "list"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("testout.raw")).size(), 1024u * 768u);
}

TEST(BadInput, PlayListOf1025EntriesIsTooLong) {
  TempDir dir("list");
  write_file(dir.file("t.bit"), tiny_stream());
  write_text(dir.file("list"), numbered_list(1025, "t.bit"));
  const RunResult r = run_tembra({"-s", "-@", "list"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Too many files! Maximum is 1024\n");
  EXPECT_FALSE(fs::exists(dir.file("testout.raw")));
}

TEST(BadInput, PlayListWithUnclosedQuote) {
  TempDir dir("list");
  write_file(dir.file("a.bit"), tiny_stream());
  write_text(dir.file("list"), "a.bit\n  \"open name.bit comment\nb.bit\n");
  const RunResult r = run_tembra({"-s", "-@", "list"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "No closing quote found!\n  \"open name.bit comment\n\n");
  EXPECT_FALSE(fs::exists(dir.file("testout.raw")));
}

// A line is one entry however long it is, as long as its name and comment
// fit into the 81920-byte text store.
TEST(BadInput, LongPlayListLineIsOneEntry) {
  TempDir dir("list");
  write_file(dir.file("a.bit"), tiny_stream());
  write_file(dir.file("b.bit"), tiny_stream());
  const std::string comment(5000, 'c');
  write_text(dir.file("list"), "a.bit " + comment + "\n   b.bit\n");
  RunResult r = run_tembra({"-s", "-@", "list"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Playing 2 files...\na.bit " + comment + "\nb.bit\n");
  EXPECT_EQ(read_file(dir.file("testout.raw")).size(), 2u * 768u);

  // A line of the store's size fills it; one byte more overflows it.
  const std::string filling(81920 - 7, 'c');
  for (const std::string& line : {"a.bit " + filling + "\n", "   a.bit " + filling + "\n", "a.bit " + filling}) {
    write_text(dir.file("list"), line);
    r = run_tembra({"-s", "-@", "list"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("testout.raw")).size(), 768u);
  }
  for (const std::string& line : {"a.bit " + filling + "c\n", "a.bit " + filling + "c", "a.bit " + filling + "\nb.bit\n"}) {
    write_text(dir.file("list"), line);
    r = run_tembra({"-s", "-@", "list"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Buffer overflow!\nDecrease number of files or size of comments.\n");
  }
}

TEST(BadInput, PlayListTextStoreOverflow) {
  TempDir dir("list");
  std::string text;
  for (int i = 0; i < 100; ++i) text += "x.bit " + std::string(1000, 'c') + "\n";
  write_text(dir.file("list"), text);
  const RunResult r = run_tembra({"-s", "-@", "list"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Buffer overflow!\nDecrease number of files or size of comments.\n");
}

TEST(BadInput, PlayListOfBinaryGarbage) {
  TempDir dir("list");
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    write_file(dir.file("list"), random_bytes(5000 * seed, seed));
    const RunResult r = run_tembra({"-s", "-@", "list"}, dir.path());
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
    ASSERT_FALSE(r.err.empty());
    ASSERT_FALSE(fs::exists(dir.file("testout.raw")));
  }
}

TEST(BadInput, MissingPlayList) {
  TempDir dir("list");
  const RunResult r = run_tembra({"-s", "-@", "nothing.lst"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error opening playlist file 'nothing.lst'!\nNo such file or directory\n");
}

// A directory opens but cannot be read: reported as a play list that cannot
// be opened (reading it would otherwise never reach its end).
TEST(BadInput, DirectoryAsPlayList) {
  TempDir dir("list");
  fs::create_directory(dir.file("lists"));
  const RunResult r = run_tembra({"-s", "-@", "lists"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error opening playlist file 'lists'!\nIs a directory\n");
}

TEST(BadInput, DirectoryInPlayList) {
  TempDir dir("list");
  write_file(dir.file("t.bit"), tiny_stream());
  fs::create_directory(dir.file("sub"));
  write_text(dir.file("list"), "t.bit\nsub\nt.bit\n");
  const RunResult r = run_tembra({"-s", "-q", "-@", "list"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "can't open file 'sub' for reading!\nIs a directory\n");
}

}  // namespace
}  // namespace tembra::test
