// The stream interface (tembra_file) through the public C interface alone:
// reading gives what the frame decoder gives, every source gives the same
// PCM, seeking to any sample gives exactly the samples a read from the start
// gives there (gapless trimming, VBR, Layer I, II and III, the lower
// sampling frequencies), totals, settings, frame-by-frame reading and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "stream/stream_file.h"
#include "support/test_support.h"
#include "tembra/tembra.h"

namespace tembra::test {
namespace {

// Runs one set of checks over a table of streams: stream_of turns a StreamCase into a path, the
// fixture loads its bytes, and each test opens them as a tembra_file. The reference is the
// interleaved PCM of a read from the start, itself compared with a plain frame decoder loop;
// seeks, other sources, scans and settings are then compared with slices of it. Positions count
// samples per channel, so a position times the channel count gives the index into a PCM vector.
// Single tests after the table cover untrimmed output, frame-by-frame reading, bad arguments, a
// failing source and tags.
struct StreamCase {
  std::string name;
  // An encoder command line before the WAV and output paths, which made the
  // fixture tests/fixtures/NAME.mp3 (empty: the compliance stream
  // `vector_name`).
  std::vector<std::string> encoder;
  // Rate of the WAV to encode; the vector cases make no WAV and leave it at 0.
  int rate = 44100;
  // Channels of the WAV to encode, and what stereo_cases selects by, so it has to be right for the
  // vector cases too.
  int channels = 2;
  // When set, it wins: stream_of returns the vector before it looks at the encoder, the rate or
  // the fixture directory.
  std::string vector_name;
  // Decides what the scan test expects before scanning: an exact total when true, an estimated one
  // when false.
  bool info_frame = false;  // lame writes its tag
};

// The name becomes the suffix of the test's name, which GoogleTest wants unique and made of
// letters, digits and underscores. It is also the fixture's file name, and the scan test compares
// it with literals, so renaming a case touches three places.
std::string case_name(const testing::TestParamInfo<StreamCase>& info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// A static local is built at the first call, so the suite instantiations below can use it during
// static initialisation, and the reference stays valid afterwards. The first entry must remain a
// two-channel stream of 1152 samples per frame: StreamFileGapless takes it by index and relies on
// both.
const std::vector<StreamCase>& stream_cases() {
  static const std::vector<StreamCase> cases = {
      {"LameVbrInfoFrame", {"lame", "--quiet", "-V", "2"}, 44100, 2, "", true},
      {"LameLsfMonoInfoFrame", {"lame", "--quiet", "-V", "5"}, 22050, 1, "", true},
      {"LameCbrPlain", {"lame", "--quiet", "-t", "-b", "128"}, 44100, 2, "", false},
      {"LameVbrPlain", {"lame", "--quiet", "-t", "-V", "4"}, 32000, 2, "", false},
      {"TwolameLayer2", {"twolame", "--quiet", "-b", "192"}, 48000, 2, "", false},
      {"Layer1Vector", {}, 0, 2, "l1-fl2.bit", false},
      {"Layer3Vector", {}, 0, 1, "l3-compl.bit", false},
      {"Lsf24Vector", {}, 0, 1, "M2L3_compl24.bit", false},
  };
  return cases;
}

// The cases of two-channel streams.
std::vector<StreamCase> stereo_cases() {
  std::vector<StreamCase> stereo;
  for (const StreamCase& c : stream_cases())
    if (c.channels == 2) stereo.push_back(c);
  return stereo;
}

// The stream file of a case, and the WAV it was made from: the encoded
// streams are committed in tests/fixtures/ (so that the tests need no
// encoder); one missing there is encoded once per run, with its tags, into
// the work directory, from where it may be copied there.
std::string stream_of(const StreamCase& c, std::string* wav = nullptr) {
  // Returns before *wav is set, so a vector case leaves the caller's WAV path empty.
  if (!c.vector_name.empty()) return vector(c.vector_name);
  // Made even if the encoded fixture exists, because the scan test works out the encoder's input
  // length from the size of this WAV.
  const std::string input = make_signal_wav("stream-file-1s-" + std::to_string(c.rate) + "-" + std::to_string(c.channels),
                                            c.rate, c.channels, 1.0, true);
  if (wav != nullptr) *wav = input;
  const fs::path fixture = fs::path(TEMBRA_SOURCE_DIR) / "tests" / "fixtures" / (c.name + ".mp3");
  if (fs::exists(fixture)) return fixture.string();
  const fs::path dir = fs::path(TEMBRA_TEST_WORK_DIR) / "stream_file";
  fs::create_directories(dir);
  const std::string out = (dir / (c.name + ".mp3")).string();
  if (!fs::exists(out)) {
    std::vector<std::string> argv = c.encoder;
    argv.push_back(input);
    // Encoding goes to a .part file that is renamed only after success. An interrupted or failed
    // run then leaves nothing under the final name, which the exists check above would otherwise
    // take for a finished stream.
    argv.push_back(out + ".part");
    const RunResult r = run(argv);
    // The empty path is the failure signal that SetUp asserts on.
    if (r.exit_code != 0) return "";
    fs::rename(out + ".part", out);
  }
  return out;
}

// Lets unique_ptr close the file when a test leaves early through an ASSERT; unique_ptr does not
// call it for a null pointer.
struct FileCloser {
  void operator()(tembra_file* f) const { tembra_close(f); }
};
using FilePtr = std::unique_ptr<tembra_file, FileCloser>;

// Uses EXPECT because ASSERT only works in functions returning void. A failed open therefore comes
// back as an empty pointer, for the caller to assert on.
FilePtr open_memory(const std::vector<uint8_t>& bytes) {
  int error = 1;
  FilePtr f(tembra_open_memory(bytes.data(), bytes.size(), &error));
  EXPECT_EQ(error, TEMBRA_ERROR_NONE);
  return f;
}

// Gives the channels of the output as now set, not those of the stream: after TEMBRA_CHANNELS_LEFT
// a stereo file answers 1. Ask again after changing the setting, or the interleaving is computed
// wrongly.
int output_channels(tembra_file* f) {
  tembra_stream_info info;
  EXPECT_EQ(tembra_get_info(f, &info), 0);
  return info.channels;
}

// The rest of the stream, chunk samples per channel a read, as 16-bit
// samples (tembra_read_s16) or floats (tembra_read_f32).
template <typename Sample = int16_t>
std::vector<Sample> read_all(tembra_file* f, size_t chunk = 1000) {
  const int channels = output_channels(f);
  std::vector<Sample> pcm;
  // Room for two channels whatever the stream has. With chunk 1000 a mono read fills 1000 of the
  // 2000 values and a stereo read all of them; n counts samples per channel in both.
  std::vector<Sample> buffer(chunk * 2);
  for (;;) {
    size_t n;
    // Must be if constexpr: the branch not chosen is discarded, so the buffer pointer is never
    // passed to the read function of the other sample type, which would not compile.
    if constexpr (std::is_same_v<Sample, float>)
      n = tembra_read_f32(f, buffer.data(), chunk);
    else
      n = tembra_read_s16(f, buffer.data(), chunk);
    pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + static_cast<long>(n * channels));
    // A short read is the end. A stream of exactly 3000 samples read by 1000 takes a fourth read
    // that returns 0. A source that fails also ends in a short read, so only tembra_file_error
    // tells the two apart.
    if (n < chunk) break;
  }
  return pcm;
}

// The stream decoded frame by frame from memory with the frame decoder.
std::vector<int16_t> frame_decoder_pcm(const std::vector<uint8_t>& bytes) {
  tembra_decoder* dec = tembra_decoder_new();
  // Each call below is handed the whole rest of the stream, so it is true from the first call that
  // no more input will follow.
  tembra_decoder_set_end_of_input(dec, 1);
  std::vector<int16_t> pcm;
  short frame[TEMBRA_MAX_SAMPLES_PER_FRAME];
  size_t at = 0;
  for (;;) {
    tembra_frame_info info;
    const int n = tembra_decode_frame(dec, bytes.data() + at, bytes.size() - at, frame, &info);
    // With frame_bytes 0 the offset would not move and the loop would never end.
    if (info.status == TEMBRA_NO_FRAME || info.frame_bytes == 0) break;
    // Stops before the samples of the new format are added, so the vector holds one channel count
    // and one rate throughout and can be divided by the channel count.
    if (info.status == TEMBRA_CHANNELS_CHANGED || info.status == TEMBRA_RATE_CHANGED) break;
    // n counts samples per channel: a stereo frame with n = 1152 adds 2304 values.
    pcm.insert(pcm.end(), frame, frame + n * info.channels);
    at += static_cast<size_t>(info.frame_bytes);
  }
  tembra_decoder_free(dec);
  return pcm;
}

// Positions worth seeking to in a stream of `total` samples: the ends, the
// frame boundaries (with and without the gapless offset) around a few
// frames, and random ones.
std::vector<uint64_t> seek_positions(uint64_t total, int samples_per_frame) {
  // The total itself is a valid target: the seek succeeds and the read after it gives 0 samples.
  // One further is refused, which expect_exact_seeks checks separately.
  std::vector<uint64_t> positions = {0, 1, total / 2, total - 1, total};
  // 1105 samples, used modulo the frame length: 1105 for frames of 1152, 529 for 576 and 337 for
  // 384. For frame 1 the shifted base is 47 in each case, as 1152 - 1105, 576 - 529 and 384 - 337.
  const uint64_t gapless_offset = 576 + 529;
  for (uint64_t frame : {1, 2, 3, 4, 5, 17, 40}) {
    for (uint64_t base : {frame * samples_per_frame, frame * samples_per_frame - gapless_offset % samples_per_frame}) {
      for (int64_t delta : {-1, 0, 1}) {
        // Signed, so that adding a delta of -1 is ordinary arithmetic. Bases beyond the end of a
        // short stream are dropped by the next line, since a seek there would be refused.
        const int64_t p = static_cast<int64_t>(base) + delta;
        if (p >= 0 && static_cast<uint64_t>(p) <= total) positions.push_back(static_cast<uint64_t>(p));
      }
    }
  }
  // The fixed seed repeats the same positions in each run, so a failure can be reproduced. The
  // distribution includes both 0 and total. The list is left unsorted on purpose of the callers'
  // checks: seeks go backward as well as forward.
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) positions.push_back(std::uniform_int_distribution<uint64_t>(0, total)(random));
  return positions;
}

// Loads the stream of the current case before each test body; GoogleTest makes a new object, and
// so reads the file again, for each test and case.
class StreamFileTest : public testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    const StreamCase& c = GetParam();
    path = stream_of(c, &wav);
    // A fatal failure in SetUp keeps the test body from running on an empty stream.
    ASSERT_FALSE(path.empty()) << "encoding failed";
    bytes = read_file(path);
  }

  std::string path;
  // Empty for the vector cases; the scan test reads it only where info_frame is set, which is an
  // encoder case.
  std::string wav;
  // The whole encoded stream. It outlives the files opened from it, which are locals of the test
  // bodies and are closed before the fixture goes.
  std::vector<uint8_t> bytes;
};

TEST_P(StreamFileTest, ReadsWhatTheFrameDecoderGives) {
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  // 1001 is no multiple or divisor of 384, 576 or 1152, so reads end inside frames and the file
  // has to carry the rest of a frame over to the next read.
  const std::vector<int16_t> pcm = read_all(f.get(), 1001);
  EXPECT_EQ(tembra_file_error(f.get()), TEMBRA_ERROR_NONE);
  const std::vector<int16_t> expected = frame_decoder_pcm(bytes);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(pcm == expected) << pcm.size() << " values, expected " << expected.size();
  EXPECT_EQ(tembra_tell(f.get()), expected.size() / static_cast<size_t>(output_channels(f.get())));
}

// Parsing (pcm NULL) finds, measures and counts every frame as decoding
// does, with the same statuses and facts, and synthesises nothing.
TEST_P(StreamFileTest, ParsingCountsWhatDecodingGives) {
  // Two decoders walk the same bytes in step. Each keeps its own state, so neither can lend the
  // other a result, and the shared offset moves only after both agreed on the frame's length.
  tembra_decoder* decoding = tembra_decoder_new();
  tembra_decoder* parsing = tembra_decoder_new();
  tembra_decoder_set_end_of_input(decoding, 1);
  tembra_decoder_set_end_of_input(parsing, 1);
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  size_t at = 0;
  int frames = 0;
  for (;;) {
    tembra_frame_info decoded, parsed;
    const int samples = tembra_decode_frame(decoding, bytes.data() + at, bytes.size() - at, pcm, &decoded);
    const int counted = tembra_decode_frame(parsing, bytes.data() + at, bytes.size() - at, nullptr, &parsed);
    ASSERT_EQ(counted, samples) << "frame " << frames;
    ASSERT_EQ(parsed.status, decoded.status) << "frame " << frames;
    ASSERT_EQ(parsed.frame_bytes, decoded.frame_bytes);
    ASSERT_EQ(parsed.channels, decoded.channels);
    // Comes after the comparisons, so that the two also have to agree on the call that finds
    // nothing more.
    if (decoded.frame_bytes == 0) break;
    // Facts: of the last audio frame (none before the first).
    tembra_frame_facts a{}, b{};
    const int known = tembra_decoder_frame_facts(decoding, &a);
    ASSERT_EQ(tembra_decoder_frame_facts(parsing, &b), known);
    // Compares the structs byte for byte. Both start zeroed, so they also match before the first
    // audio frame if neither decoder fills them in.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    if (decoded.status != TEMBRA_INFO_FRAME) {
      ASSERT_EQ(known, 0);
      // frame_bytes of the decode call is the distance to advance, including junk and tags skipped
      // on the way, while the facts give the frame alone. A 417-byte frame after 300 bytes of junk
      // counts 717 in the first and 417 in the second.
      EXPECT_EQ(a.frame_bytes, decoded.frame_bytes - decoded.junk_bytes - decoded.tag_bytes);
    }
    at += static_cast<size_t>(decoded.frame_bytes);
    ++frames;
  }
  EXPECT_GT(frames, 5);
  // The parsing calls returned the same sample counts as decoding, yet none of those samples count
  // as output.
  EXPECT_EQ(tembra_decoder_samples_output(parsing), 0u);
  tembra_decoder_free(decoding);
  tembra_decoder_free(parsing);
}

// Seeks to the positions worth seeking to in f, whose whole output is
// `full`: each gives exactly the samples a read from the start gives there.
void expect_exact_seeks(tembra_file* f, const std::vector<int16_t>& full) {
  // Needs a file that has been read or scanned to its end, as the total is asserted to be exact
  // below. A failed ASSERT here leaves only this helper; the calling test goes on.
  const int channels = output_channels(f);
  const uint64_t total = full.size() / static_cast<size_t>(channels);
  tembra_stream_info info;
  tembra_get_info(f, &info);
  ASSERT_EQ(info.total_samples, total);  // known exactly after the last frame
  const int samples_per_frame = info.layer == 1 ? 384 : info.layer == 3 && info.version != 1 ? 576 : 1152;
  // 3000 samples a channel reach over more than two frames of 1152 (2304), so the frames following
  // the target are compared too.
  std::vector<int16_t> buffer(2 * 3000);
  for (const uint64_t p : seek_positions(total, samples_per_frame)) {
    ASSERT_EQ(tembra_seek(f, p), 0) << p;
    EXPECT_EQ(tembra_tell(f), p);
    const size_t n = tembra_read_s16(f, buffer.data(), 3000);
    ASSERT_EQ(n, std::min<uint64_t>(3000, total - p)) << "at " << p;
    // Equality is strict. Layer III frames depend on earlier ones through the bit reservoir, the
    // overlap and the synthesis filter, so a seek that started decoding right at the target frame
    // would give different samples here.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<long>(n * channels),
                           full.begin() + static_cast<long>(p * channels)))
        << "samples differ after a seek to " << p << " of " << total;
  }
  // Past the end: refused, the position kept.
  ASSERT_EQ(tembra_seek(f, 100), 0);
  EXPECT_EQ(tembra_seek(f, total + 1), TEMBRA_ERROR_SEEK);
  EXPECT_EQ(tembra_tell(f), 100u);
}

TEST_P(StreamFileTest, SeeksToEverySampleExactly) {
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  const std::vector<int16_t> full = read_all(f.get());
  expect_exact_seeks(f.get(), full);
  // A seek before anything was read, on a fresh file, to the rest.
  const int channels = output_channels(f.get());
  const uint64_t total = full.size() / static_cast<size_t>(channels);
  // The first file has already walked the whole stream when it seeks; this one must find the
  // middle without that, and then read on to the end.
  FilePtr fresh = open_memory(bytes);
  const uint64_t middle = total / 3;
  ASSERT_EQ(tembra_seek(fresh.get(), middle), 0);
  const std::vector<int16_t> rest = read_all(fresh.get(), 4096);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), full.begin() + static_cast<long>(middle * channels)) &&
              rest.size() == full.size() - middle * channels);
}

// An index of four points, thinned again and again: seeks start from a
// point far before the target, parse on to its frame and are as exact.
TEST_P(StreamFileTest, SeeksExactlyFromAThinnedIndex) {
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  // Set in the struct itself, before reading walks the stream and adds index points. With so few
  // allowed, the index has to be thinned during the read.
  f->point_limit = 4;
  const std::vector<int16_t> full = read_all(f.get());
  EXPECT_LE(f->point_count, 4u);
  // Proves that points were really left out. At a stride of 1 the seeks below would only repeat
  // the test with a full index.
  EXPECT_GT(f->stride, 1u);
  expect_exact_seeks(f.get(), full);
  // Read on from a seek into the middle, through the frames the index left out.
  FilePtr again = open_memory(bytes);
  again->point_limit = 4;
  // Builds the index by scanning instead of reading, so the seek below is this file's first step
  // towards any samples.
  ASSERT_EQ(tembra_scan(again.get()), 0);
  const int channels = output_channels(f.get());
  const uint64_t middle = full.size() / static_cast<size_t>(channels) / 2 + 17;
  ASSERT_EQ(tembra_seek(again.get(), middle), 0);
  const std::vector<int16_t> rest = read_all(again.get(), 1000);
  EXPECT_TRUE(rest.size() == full.size() - middle * channels &&
              std::equal(rest.begin(), rest.end(), full.begin() + static_cast<long>(middle * channels)));
}

TEST_P(StreamFileTest, SeeksExactlyInFloat) {
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  const std::vector<float> full = read_all<float>(f.get(), 777);
  const std::vector<int16_t> full16 = frame_decoder_pcm(bytes);
  ASSERT_EQ(full.size(), full16.size());
  // Float is the sum before rounding to 16 bits: the same samples, closer
  // (and beyond full scale where the 16-bit ones are clipped).
  size_t far = 0;
  // Differences are counted, not reported one by one, so a wrong stream gives one message instead
  // of thousands.
  for (size_t i = 0; i < full.size(); ++i) {
    const float scaled = full[i] * 32768.0f;
    const bool clipped = scaled >= 32767.0f || scaled <= -32768.0f;
    // Below full scale, 0.5 scales to 16384 and the 16-bit sample may be 16383 to 16385. At 1.2
    // the scaled value is about 39322, which 16 bits cannot hold, so the sample is only required
    // to be at the limit: 32767 or -32768, both at least 32767 in size.
    if (clipped ? std::fabs(full16[i]) < 32767 : std::fabs(scaled - static_cast<float>(full16[i])) > 1.0f) ++far;
  }
  EXPECT_EQ(far, 0u) << "float samples more than one step from the 16-bit ones";
  const int channels = output_channels(f.get());
  const uint64_t total = full.size() / static_cast<size_t>(channels);
  std::vector<float> buffer(2 * 2000);
  // 1152 serves the shorter frames too, being 2 x 576 and 3 x 384: multiples of it are frame
  // boundaries in each layer.
  for (const uint64_t p : seek_positions(total, 1152)) {
    ASSERT_EQ(tembra_seek(f.get(), p), 0);
    const size_t n = tembra_read_f32(f.get(), buffer.data(), 2000);
    ASSERT_EQ(n, std::min<uint64_t>(2000, total - p));
    // Bit for bit, without a tolerance: the decoder's state after a seek has to equal that of an
    // uninterrupted read, where rounding to 16 bits could have hidden a small difference.
    EXPECT_EQ(std::memcmp(buffer.data(), full.data() + p * channels, n * channels * sizeof(float)), 0)
        << "float samples differ after a seek to " << p;
  }
}

// user points to a pair of the bytes and the offset of the next one, which the read advances. At
// the end the remaining size is 0, so it returns 0, which means end of stream; a negative result
// means failure, as in failing_read.
long long vector_read(void* user, void* buffer, size_t size) {
  auto* source = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(user);
  // Odd pieces, as a network source gives them.
  const size_t n = std::min({size, source->first->size() - source->second, size_t{1000}});
  std::memcpy(buffer, source->first->data() + source->second, n);
  source->second += n;
  return static_cast<long long>(n);
}
// Returns 0 when moved and -1 when refused, leaving the offset alone. An offset equal to the size
// is accepted: it is the end, where the next read gives 0 bytes.
int vector_seek(void* user, long long offset) {
  auto* source = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(user);
  if (offset < 0 || static_cast<size_t>(offset) > source->first->size()) return -1;
  source->second = static_cast<size_t>(offset);
  return 0;
}
// The full length of the source, whatever has been read so far.
long long vector_size(void* user) {
  return static_cast<long long>(static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(user)->first->size());
}

TEST_P(StreamFileTest, EverySourceGivesTheSamePcm) {
  int error = 1;
  FilePtr by_path(tembra_open_path(path.c_str(), &error));
  ASSERT_TRUE(by_path) << tembra_error_text(error);
  const std::vector<int16_t> expected = read_all(by_path.get());
  FilePtr by_memory = open_memory(bytes);
  // The chunk sizes 333, 4000 and 1152 differ from the 1000 used for the path, so the PCM is also
  // shown not to depend on how much is asked for at a time.
  EXPECT_TRUE(read_all(by_memory.get(), 333) == expected);

  // Each opened file gets its own pair. The offset lives in it, so a pair already read to the end
  // would look like an empty source.
  std::pair<const std::vector<uint8_t>*, size_t> seekable{&bytes, 0};
  const tembra_io with_seek{vector_read, vector_seek, vector_size};
  FilePtr by_callbacks(tembra_open_callbacks(&with_seek, &seekable, &error));
  ASSERT_TRUE(by_callbacks);
  EXPECT_TRUE(read_all(by_callbacks.get(), 4000) == expected);

  std::pair<const std::vector<uint8_t>*, size_t> stream{&bytes, 0};
  // Without seek and size functions the source can only be read forward; the last part of this
  // test relies on that.
  const tembra_io without_seek{vector_read, nullptr, nullptr};
  FilePtr by_stream(tembra_open_callbacks(&without_seek, &stream, &error));
  ASSERT_TRUE(by_stream);
  EXPECT_TRUE(read_all(by_stream.get(), 1152) == expected);

  // A source that cannot seek: forward by decoding, never back.
  std::pair<const std::vector<uint8_t>*, size_t> forward{&bytes, 0};
  FilePtr f(tembra_open_callbacks(&without_seek, &forward, &error));
  const int channels = output_channels(f.get());
  const uint64_t total = expected.size() / static_cast<size_t>(channels);
  std::vector<int16_t> buffer(2 * 500);
  ASSERT_EQ(tembra_read_s16(f.get(), buffer.data(), 500), std::min<uint64_t>(500, total));
  const uint64_t ahead = total / 2;
  ASSERT_EQ(tembra_seek(f.get(), ahead), 0);
  const size_t n = tembra_read_s16(f.get(), buffer.data(), 500);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<long>(n * channels),
                         expected.begin() + static_cast<long>(ahead * channels)));
  // Position 10 lies behind what has been decoded. The refusal must not disturb the file, so the
  // position stays just after the last read.
  EXPECT_EQ(tembra_seek(f.get(), 10), TEMBRA_ERROR_SEEK);
  EXPECT_EQ(tembra_tell(f.get()), ahead + n);
}

TEST_P(StreamFileTest, ScanMakesTheTotalExactAndKeepsThePosition) {
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  tembra_stream_info before;
  ASSERT_EQ(tembra_get_info(f.get(), &before), 0);
  std::vector<int16_t> head(2 * 1000);
  // Moves off the start first; otherwise the position check after the scan would hold even if the
  // scan rewound to 0.
  ASSERT_EQ(tembra_read_s16(f.get(), head.data(), 1000), 1000u);
  ASSERT_EQ(tembra_scan(f.get()), 0);
  EXPECT_EQ(tembra_tell(f.get()), 1000u);
  tembra_stream_info after;
  ASSERT_EQ(tembra_get_info(f.get(), &after), 0);
  EXPECT_EQ(after.total_samples_exact, 1);
  std::vector<int16_t> rest = read_all(f.get());
  FilePtr again = open_memory(bytes);
  // A separate, unscanned file gives the reference, so the scan is compared with plain reading and
  // not with itself.
  const std::vector<int16_t> full = read_all(again.get());
  const size_t channels = static_cast<size_t>(after.channels);
  EXPECT_EQ(after.total_samples, full.size() / channels);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), full.begin() + static_cast<long>(1000 * channels)));
  EXPECT_NEAR(after.duration, static_cast<double>(after.total_samples) / after.sample_rate, 1e-9);

  const StreamCase& c = GetParam();
  if (c.info_frame) {
    // lame's tag gives the length of the encoder's input, at once.
    EXPECT_EQ(before.has_info_frame, 1);
    EXPECT_EQ(before.total_samples_exact, 1);
    EXPECT_GT(before.encoder_delay, 0);
    // The WAV has a 44-byte header and 2 bytes per value. For a stereo file of 176444 bytes this
    // is (176444 - 44) / 4 = 44100 samples per channel.
    const uint64_t input_samples = (fs::file_size(wav) - 44) / (2 * static_cast<uint64_t>(c.channels));
    EXPECT_EQ(before.total_samples, input_samples);
    EXPECT_EQ(after.total_samples, input_samples);
    EXPECT_EQ(before.vbr, 1);
  } else {
    EXPECT_EQ(before.has_info_frame, 0);
    EXPECT_EQ(before.total_samples_exact, 0);
    // Estimated from the size and the first frame's bit rate.
    const double ratio = static_cast<double>(before.total_samples) / static_cast<double>(after.total_samples);
    // Only at a constant bit rate does the first frame speak for the others. For a variable rate
    // the estimate may be far off, so no ratio is demanded there.
    if (c.name == "LameCbrPlain" || c.name == "TwolameLayer2") {
      EXPECT_NEAR(ratio, 1.0, 0.02);
    }
    if (c.name == "LameVbrPlain") {
      EXPECT_EQ(after.vbr, 1);
    }
    if (c.name == "LameCbrPlain") {
      EXPECT_EQ(after.vbr, 0);
      EXPECT_EQ(after.bitrate_kbps, 128);
    }
  }
}

// A suite of its own so that it can be instantiated with the two-channel cases alone: choosing the
// left channel says nothing about a mono stream.
class StereoStreamFileTest : public StreamFileTest {};

TEST_P(StereoStreamFileTest, SettingsGoOnFromThePosition) {
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  tembra_stream_info info;
  tembra_get_info(f.get(), &info);
  ASSERT_EQ(info.stream_channels, 2);
  // The reference has the left channel chosen before the first read, so it never holds output made
  // with another setting.
  FilePtr left_file = open_memory(bytes);
  ASSERT_EQ(tembra_set_channels(left_file.get(), TEMBRA_CHANNELS_LEFT), 0);
  const std::vector<int16_t> left = read_all(left_file.get());
  std::vector<int16_t> buffer(2 * 1500);
  ASSERT_EQ(tembra_read_s16(f.get(), buffer.data(), 1500), 1500u);
  ASSERT_EQ(tembra_set_channels(f.get(), TEMBRA_CHANNELS_LEFT), 0);
  EXPECT_EQ(output_channels(f.get()), 1);
  // Positions count samples per channel, so going from two output channels to one leaves the
  // number as it was.
  EXPECT_EQ(tembra_tell(f.get()), 1500u);
  const std::vector<int16_t> rest = read_all(f.get());
  EXPECT_TRUE(rest.size() + 1500 == left.size() && std::equal(rest.begin(), rest.end(), left.begin() + 1500));
  // One past the last enumerator, made as an int and cast. The refused call has to leave the left
  // channel in force, since the gain check below takes one value per sample.
  int out_of_range = TEMBRA_CHANNELS_STEREO;
  ++out_of_range;
  EXPECT_EQ(tembra_set_channels(f.get(), static_cast<tembra_channels>(out_of_range)), TEMBRA_ERROR_ARGUMENT);
  // Gain: half as loud, from the same position.
  ASSERT_EQ(tembra_seek(f.get(), 700), 0);
  // The gain is on the 16-bit scale: 16384 is half of 32768, the factor between float and 16-bit
  // samples in SeeksExactlyInFloat.
  ASSERT_EQ(tembra_set_gain(f.get(), 16384.0f), 0);
  ASSERT_EQ(tembra_read_s16(f.get(), buffer.data(), 1000), 1000u);
  int louder = 0;
  // Adds 1 for each sample louder than half the reference, with one step allowed for rounding. For
  // 1001 the integer half is 500, so up to 501 passes, as 500.5 may round either way.
  for (size_t i = 0; i < 1000; ++i) louder += std::abs(buffer[i]) > std::abs(left[700 + i]) / 2 + 1;
  EXPECT_EQ(louder, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamFileTest, testing::ValuesIn(stream_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Streams, StereoStreamFileTest, testing::ValuesIn(stereo_cases()), case_name);

TEST(StreamFileGapless, OffGivesTheWholeFramesFromTheStart) {
  const StreamCase& c = stream_cases()[0];
  const std::vector<uint8_t> bytes = read_file(stream_of(c));
  FilePtr f = open_memory(bytes);
  std::vector<int16_t> buffer(2 * 100);
  // Reads a little first, so that the position of 0 after tembra_set_gapless shows a real return
  // to the start. Changing the channels or the gain keeps the position instead.
  ASSERT_EQ(tembra_read_s16(f.get(), buffer.data(), 100), 100u);
  ASSERT_EQ(tembra_set_gapless(f.get(), 0), 0);
  EXPECT_EQ(tembra_tell(f.get()), 0u);
  const std::vector<int16_t> untrimmed = read_all(f.get());
  tembra_stream_info info;
  tembra_get_info(f.get(), &info);
  // Without trimming the output is whole frames of 1152 samples in two channels; a remainder would
  // mean that some start or end was still cut.
  EXPECT_EQ(untrimmed.size() % (1152 * 2), 0u);
  EXPECT_EQ(info.total_samples, untrimmed.size() / 2);
  // The same as a frame decoder that does not trim.
  tembra_decoder* dec = tembra_decoder_new();
  tembra_decoder_set_gapless(dec, 0);
  tembra_decoder_set_end_of_input(dec, 1);
  std::vector<int16_t> expected;
  short frame[TEMBRA_MAX_SAMPLES_PER_FRAME];
  for (size_t at = 0;;) {
    tembra_frame_info fi;
    const int n = tembra_decode_frame(dec, bytes.data() + at, bytes.size() - at, frame, &fi);
    // Leaves the loop when nothing was consumed, since the offset could not advance any more.
    if (fi.frame_bytes == 0) break;
    expected.insert(expected.end(), frame, frame + n * fi.channels);
    at += static_cast<size_t>(fi.frame_bytes);
  }
  tembra_decoder_free(dec);
  EXPECT_TRUE(untrimmed == expected);
  // Seeking works in the untrimmed positions too.
  ASSERT_EQ(tembra_seek(f.get(), 3000), 0);
  ASSERT_EQ(tembra_read_s16(f.get(), buffer.data(), 100), 100u);
  // Position 3000 is index 6000 in interleaved stereo.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + 6000));
}

TEST(StreamFileFrames, ReadFrameGivesEveryFrameAndItsFacts) {
  // The 300 bytes of 'x' (0x78) cannot hold a frame's sync, which begins with 0xFF, so they have
  // to be reported as junk before the first frame.
  const std::vector<uint8_t> bytes = concat(std::vector<uint8_t>(300, 'x'), read_file(vector("l1-fl2.bit")));
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  std::vector<int16_t> pcm;
  short frame[TEMBRA_MAX_SAMPLES_PER_FRAME];
  tembra_frame_info info;
  long junk = 0;
  int frames = 0;
  for (;;) {
    const int n = tembra_read_frame(f.get(), frame, &info);
    if (info.status == TEMBRA_NO_FRAME) break;
    junk += info.junk_bytes;
    ++frames;
    pcm.insert(pcm.end(), frame, frame + n * info.channels);
    tembra_frame_facts facts;
    // The file's own decoder is asked about the frame just read, so this must come before the next
    // tembra_read_frame. It belongs to the file and is not freed here.
    ASSERT_EQ(tembra_decoder_frame_facts(tembra_file_decoder(f.get()), &facts), 0);
    EXPECT_EQ(facts.layer, 1);
    EXPECT_EQ(facts.samples_per_frame, 384);
  }
  // Summed over the stream, so it does not matter which call reports the junk, but none may be
  // lost or counted twice.
  EXPECT_EQ(junk, 300);
  EXPECT_GT(frames, 10);
  EXPECT_TRUE(pcm == frame_decoder_pcm(bytes));
  // Reading again after the end must repeat the same answer.
  EXPECT_EQ(tembra_read_frame(f.get(), frame, &info), 0);
  EXPECT_EQ(info.status, TEMBRA_NO_FRAME);
}

TEST(StreamFileErrors, ArgumentsMissingEmptyAndTextFiles) {
  int error = 0;
  EXPECT_EQ(tembra_open_path(nullptr, &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_ARGUMENT);
  // NULL with a size is a bad argument, while NULL with size 0 further down is an empty stream and
  // gives TEMBRA_ERROR_NO_AUDIO.
  EXPECT_EQ(tembra_open_memory(nullptr, 10, &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_open_callbacks(nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_ARGUMENT);
  const tembra_io no_read{nullptr, nullptr, nullptr};
  EXPECT_EQ(tembra_open_callbacks(&no_read, nullptr, &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_open_path("/nonexistent/stream.mp3", &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_OPEN);
  // The error pointer is optional, also when the open fails.
  EXPECT_EQ(tembra_open_path("/nonexistent/stream.mp3", nullptr), nullptr);

  TempDir dir;
  write_file(dir.file("empty.mp3"), {});
  EXPECT_EQ(tembra_open_path(dir.file("empty.mp3").c_str(), &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_NO_AUDIO);
  // None of these characters is 0xFF, so no frame sync can occur, and the length makes the search
  // go through 100000 bytes before it gives up.
  write_text(dir.file("text.mp3"), std::string(100000, 'a') + "Just some text, no frames at all.\n");
  EXPECT_EQ(tembra_open_path(dir.file("text.mp3").c_str(), &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_NO_AUDIO);
  EXPECT_EQ(tembra_open_memory(nullptr, 0, &error), nullptr);
  EXPECT_EQ(error, TEMBRA_ERROR_NO_AUDIO);
  // A path that is a directory: only failure is required, without saying at which step or with
  // which code.
  EXPECT_EQ(tembra_open_path(dir.path().c_str(), &error), nullptr);
  EXPECT_NE(error, TEMBRA_ERROR_NONE);

  // Every function takes NULL.
  tembra_close(nullptr);
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  float fpcm[16];
  tembra_stream_info info;
  tembra_frame_info frame_info;
  EXPECT_EQ(tembra_set_channels(nullptr, TEMBRA_CHANNELS_LEFT), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_set_gain(nullptr, 1.0f), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_set_gapless(nullptr, 0), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_get_info(nullptr, &info), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_scan(nullptr), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_read_s16(nullptr, pcm, 10), 0u);
  EXPECT_EQ(tembra_read_f32(nullptr, fpcm, 8), 0u);
  EXPECT_EQ(tembra_read_frame(nullptr, pcm, &frame_info), 0);
  // The frame info is filled in even without a file, so a loop that tests only the status ends
  // properly.
  EXPECT_EQ(frame_info.status, TEMBRA_NO_FRAME);
  EXPECT_EQ(tembra_file_decoder(nullptr), nullptr);
  EXPECT_EQ(tembra_file_error(nullptr), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_seek(nullptr, 0), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_tell(nullptr), 0u);
  EXPECT_EQ(tembra_get_tags(nullptr), nullptr);
  EXPECT_STREQ(tembra_error_text(12345), "unknown error");
  EXPECT_EQ(tembra_decoder_frame_facts(nullptr, nullptr), -1);

  const std::vector<uint8_t> bytes = read_file(vector("l2-fl10.bit"));
  FilePtr f = open_memory(bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ(tembra_get_info(f.get(), nullptr), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_read_s16(f.get(), nullptr, 10), 0u);
  EXPECT_EQ(tembra_read_s16(f.get(), pcm, 0), 0u);
  EXPECT_EQ(tembra_read_frame(f.get(), nullptr, &frame_info), 0);
  const tembra_tags* tags = tembra_get_tags(f.get());
  // A stream without tags still gives a record, whose fields are NULL; only a NULL file gives no
  // record.
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(tags->title, nullptr);
  // 2 to the 40th samples is far past the end. The refused seek must leave the position at 0.
  EXPECT_EQ(tembra_seek(f.get(), 1ull << 40), TEMBRA_ERROR_SEEK);
  EXPECT_EQ(tembra_tell(f.get()), 0u);
}

// A source that fails after some bytes.
long long failing_read(void* user, void* buffer, size_t size) {
  auto* source = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(user);
  // Once half of the bytes are handed out, each further call fails, so the error comes in
  // mid-stream and not in place of the normal end.
  if (source->second >= source->first->size() / 2) return -1;
  // Stops exactly at the halfway point, so the bytes before it arrive and the failure falls on a
  // call of its own.
  const size_t n = std::min(size, source->first->size() / 2 - source->second);
  std::memcpy(buffer, source->first->data() + source->second, n);
  source->second += n;
  return static_cast<long long>(n);
}

TEST(StreamFileErrors, ASourceThatFailsEndsReadingWithAnError) {
  // The vector is repeated up to at least 400000 bytes, so that some 200000 arrive before the
  // failure: enough for the open to succeed and for samples to be read first.
  std::vector<uint8_t> bytes = read_file(vector("l2-fl10.bit"));
  while (bytes.size() < 400000) bytes = concat(bytes, read_file(vector("l2-fl10.bit")));
  std::pair<const std::vector<uint8_t>*, size_t> source{&bytes, 0};
  const tembra_io io{failing_read, nullptr, nullptr};
  int error = 1;
  FilePtr f(tembra_open_callbacks(&io, &source, &error));
  ASSERT_TRUE(f) << tembra_error_text(error);
  std::vector<int16_t> buffer(2 * 4096);
  size_t total = 0;
  // Ends on 0 as well as on a short read, since the failure may fall exactly between two full
  // reads.
  while (const size_t n = tembra_read_s16(f.get(), buffer.data(), 4096)) {
    total += n;
    if (n < 4096) break;
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(tembra_file_error(f.get()), TEMBRA_ERROR_READ);
  // Every read at the source's end: nothing more, no crash.
  EXPECT_EQ(tembra_read_s16(f.get(), buffer.data(), 4096), 0u);
}

}  // namespace
}  // namespace tembra::test

namespace tembra::test {
namespace {

// Maps the field names of expected.tsv to the struct's members; they are not always spelled alike,
// as albumartist and album_artist. Pictures are compared as hex by the caller and have no entry
// here.
const char* tag_field(const tembra_tags& tags, const std::string& name) {
  if (name == "title") return tags.title;
  if (name == "artist") return tags.artist;
  if (name == "album") return tags.album;
  if (name == "date") return tags.date;
  if (name == "track") return tags.track;
  if (name == "genre") return tags.genre;
  if (name == "comment") return tags.comment;
  if (name == "picture_mime") return tags.picture_mime;
  if (name == "albumartist") return tags.album_artist;
  if (name == "disc") return tags.disc;
  if (name == "composer") return tags.composer;
  if (name == "replaygain_track_gain") return tags.replaygain_track_gain;
  if (name == "replaygain_track_peak") return tags.replaygain_track_peak;
  if (name == "replaygain_album_gain") return tags.replaygain_album_gain;
  if (name == "replaygain_album_peak") return tags.replaygain_album_peak;
  // NULL is also the normal value of an absent field, so an unknown name is reported as a failure
  // of its own.
  ADD_FAILURE() << "no field " << name;
  return nullptr;
}

// The tagged files of tests/tags (made with mutagen), opened as streams:
// every field mutagen reads back, from the start and from the end.
TEST(StreamFileTags, EveryTaggedFileGivesItsFields) {
  const std::string dir = std::string(TEMBRA_SOURCE_DIR) + "/tests/tags/";
  std::ifstream expected(dir + "expected.tsv");
  std::string line;
  int checked = 0;
  while (std::getline(expected, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line is file, field and value, separated by tabs. The value is what follows the second
    // tab, so it may contain tabs itself.
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    const std::string file = line.substr(0, tab1), field = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string value = line.substr(tab2 + 1);
    int error = 1;
    FilePtr f(tembra_open_path((dir + file).c_str(), &error));
    ASSERT_TRUE(f) << file << ": " << tembra_error_text(error);
    const tembra_tags* tags = tembra_get_tags(f.get());
    ASSERT_NE(tags, nullptr);
    if (field == "picture") {
      std::string hex;
      for (size_t i = 0; i < tags->picture_size; ++i) {
        char byte[3];
        // Two hex digits and the terminating zero fill the three bytes.
        std::snprintf(byte, sizeof byte, "%02x", tags->picture[i]);
        hex += byte;
      }
      EXPECT_EQ(hex, value) << file;
    } else {
      const char* got = tag_field(*tags, field);
      // EXPECT_STREQ accepts NULL, so a field that was not read fails here without a crash.
      EXPECT_STREQ(got, value.c_str()) << file << " " << field;
    }
    ++checked;
  }
  // If expected.tsv cannot be opened, getline fails at once and the loop checks nothing; this
  // count keeps that from passing.
  EXPECT_GT(checked, 20);

  // A source that cannot seek has its ID3v2 tag read, not those at its end.
  const std::vector<uint8_t> bytes = read_file(dir + "id3v24_ape_id3v1.mp3");
  std::pair<const std::vector<uint8_t>*, size_t> stream{&bytes, 0};
  const tembra_io without_seek{vector_read, nullptr, nullptr};
  int error = 1;
  FilePtr f(tembra_open_callbacks(&without_seek, &stream, &error));
  ASSERT_TRUE(f) << tembra_error_text(error);
  FilePtr seekable(tembra_open_path((dir + "id3v24_ape_id3v1.mp3").c_str(), &error));
  EXPECT_STREQ(tembra_get_tags(f.get())->title, tembra_get_tags(seekable.get())->title);
  // Needed beside the comparison above, as EXPECT_STREQ also holds for two NULL titles.
  EXPECT_NE(tembra_get_tags(f.get())->title, nullptr);
}

// Every frame and picture of the tagged files, walked through the C
// interface, as mutagen reads them (frames.tsv, pictures.tsv): frames by
// ID3v2.4 name, TXXX, WXXX, COMM and USLT by description.
std::map<std::string, std::vector<std::string>> tsv_rows(const std::string& path) {
  std::map<std::string, std::vector<std::string>> rows;  // file -> lines after the file name
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    // Lines of one file keep their order, which the caller compares too.
    rows[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  return rows;
}

TEST(StreamFileTags, EveryFrameAndPictureAsMutagenReadsThem) {
  const std::string dir = std::string(TEMBRA_SOURCE_DIR) + "/tests/tags/";
  const auto frames = tsv_rows(dir + "frames.tsv");
  const auto pictures = tsv_rows(dir + "pictures.tsv");
  int files = 0;
  // The directory's order does not matter, as the expected rows are looked up by file name.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mp3") continue;
    const std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    int error = 1;
    FilePtr f(tembra_open_path(entry.path().c_str(), &error));
    ASSERT_TRUE(f) << tembra_error_text(error);
    const tembra_tags* tags = tembra_get_tags(f.get());
    std::map<std::string, std::string> got;  // key -> values, tab-separated
    for (size_t i = 0; i < tembra_tag_item_count(tags); ++i) {
      const tembra_tag_item* item = tembra_tag_item_at(tags, i);
      ASSERT_NE(item, nullptr);
      ASSERT_GE(item->value_count, 1u);
      // Items from other kinds of tag are passed over, because frames.tsv is compared with the
      // ID3v2 ones only.
      if (item->source != TEMBRA_TAG_ID3V2) continue;
      std::string key = item->key;
      if (item->description != nullptr) key += std::string(":") + item->description;
      // Frames with the same key are joined: values A and B, in one frame or in two, both give
      // "\tA\tB". The leading tab makes key and values together a line of frames.tsv.
      for (size_t v = 0; v < item->value_count; ++v) got[key] += std::string("\t") + item->values[v];
    }
    EXPECT_EQ(tembra_tag_item_at(tags, tembra_tag_item_count(tags)), nullptr);
    std::vector<std::string> got_lines;
    // std::map walks its keys in byte order, so the rows of a file in frames.tsv have to be sorted
    // the same way.
    for (const auto& [key, values] : got) got_lines.push_back(key + values);
    const auto expected_frames = frames.find(file);
    // A file without rows is expected to have no such frames, so a new tagged file needs its rows
    // added.
    EXPECT_EQ(got_lines, expected_frames != frames.end() ? expected_frames->second : std::vector<std::string>{});

    std::vector<std::string> got_pictures;
    for (size_t i = 0; i < tembra_tag_picture_count(tags); ++i) {
      const tembra_tag_picture* p = tembra_tag_picture_at(tags, i);
      std::string hex;
      for (size_t k = 0; k < p->size; ++k) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", p->data[k]);
        hex += byte;
      }
      // Type, MIME type, description and the data in hex, in the column order of pictures.tsv; the
      // pictures stay in the order the tag interface gives them.
      got_pictures.push_back(std::to_string(p->type) + "\t" + p->mime + "\t" + p->description + "\t" + hex);
    }
    const auto expected_pictures = pictures.find(file);
    EXPECT_EQ(got_pictures,
              expected_pictures != pictures.end() ? expected_pictures->second : std::vector<std::string>{});
    ++files;
  }
  // A lower bound, so files may be added freely, while a directory that has lost its files does
  // not pass unnoticed.
  EXPECT_GE(files, 16);
  // The empty record of a file without tags has nothing to walk.
  EXPECT_EQ(tembra_tag_item_count(nullptr), 0u);
  EXPECT_EQ(tembra_tag_picture_at(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace tembra::test
