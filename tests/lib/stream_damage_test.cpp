// Damaged and unusual inputs read through the stream interface: what each
// gives (its length, channels, the error after the read loop, the frames
// concealed), in one table; then a joined pair of LAME files, and the
// bounded index of a ten-hour stream (memory and seek time).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tembra/tembra.h"

namespace tembra::test {
namespace {

constexpr size_t no_failure = std::numeric_limits<size_t>::max();

std::vector<uint8_t> golden_stream(const std::string& name) {
  return read_file(std::string(TEMBRA_SOURCE_DIR) + "/tests/golden/streams/" + name);
}

// The offsets of the frames of a clean stream that starts with one.
std::vector<size_t> frame_offsets(const std::vector<uint8_t>& bytes) {
  tembra_decoder* dec = tembra_decoder_new();
  tembra_decoder_set_end_of_input(dec, 1);
  std::vector<size_t> offsets;
  for (size_t at = 0;;) {
    tembra_frame_info info;
    tembra_decode_frame(dec, bytes.data() + at, bytes.size() - at, nullptr, &info);
    if (info.frame_bytes == 0) break;
    offsets.push_back(at + static_cast<size_t>(info.junk_bytes + info.tag_bytes));
    at += static_cast<size_t>(info.frame_bytes);
  }
  tembra_decoder_free(dec);
  return offsets;
}

// A source over memory that fails to read from `fail_at` on.
struct FailingSource {
  const std::vector<uint8_t>* bytes;
  size_t fail_at;
  size_t at = 0;
};

long long failing_read(void* user, void* buffer, size_t size) {
  auto* s = static_cast<FailingSource*>(user);
  const size_t end = std::min(s->bytes->size(), s->fail_at);
  if (s->at >= end) return s->at < s->bytes->size() ? -1 : 0;
  const size_t n = std::min(size, end - s->at);
  std::memcpy(buffer, s->bytes->data() + s->at, n);
  s->at += n;
  return static_cast<long long>(n);
}
int failing_seek(void* user, long long offset) {
  auto* s = static_cast<FailingSource*>(user);
  if (offset < 0 || static_cast<size_t>(offset) > s->bytes->size()) return -1;
  s->at = static_cast<size_t>(offset);
  return 0;
}
long long failing_size(void* user) { return static_cast<long long>(static_cast<FailingSource*>(user)->bytes->size()); }

struct Outcome {
  int open_error = TEMBRA_ERROR_NONE;
  uint64_t samples = 0;
  int channels = 0;
  int error = TEMBRA_ERROR_NONE;
  unsigned long long concealed = 0;
};

// Opens the bytes (through a source failing at fail_at) and reads them with
// the README's loop; the error must still be there after it.
Outcome read_through(const std::vector<uint8_t>& bytes, size_t fail_at, tembra_channels channels) {
  Outcome out;
  FailingSource source{&bytes, fail_at};
  const tembra_io io{failing_read, failing_seek, failing_size};
  tembra_file* f = tembra_open_callbacks(&io, &source, &out.open_error);
  if (f == nullptr) return out;
  EXPECT_EQ(tembra_set_channels(f, channels), 0);
  tembra_stream_info info;
  tembra_get_info(f, &info);
  out.channels = info.channels;
  std::vector<short> pcm(4096 * 2);
  size_t n;
  while ((n = tembra_read_s16(f, pcm.data(), 4096)) > 0) out.samples += n;
  out.error = tembra_file_error(f);
  EXPECT_EQ(tembra_read_s16(f, pcm.data(), 4096), 0u);
  EXPECT_EQ(tembra_file_error(f), out.error) << "the error stays";
  out.concealed = tembra_file_concealed_frames(f);
  tembra_close(f);
  return out;
}

uint64_t clean_samples(const std::vector<uint8_t>& bytes) {
  return read_through(bytes, no_failure, TEMBRA_CHANNELS_BOTH).samples;
}

// Each input is a small change to a clean stream, made where it is read.
struct DamageCase {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
  size_t fail_at = no_failure;  // the source fails to read from there on
  tembra_channels channels = TEMBRA_CHANNELS_BOTH;
  // The expected outcome; samples from the clean stream the case names.
  std::function<Outcome()> expected;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Layer II with checksums (48 kHz, two channels), Layer II without (44.1
// kHz, joint stereo), a sixth frame of each damaged.
const std::vector<uint8_t>& crc_stream() {
  static const std::vector<uint8_t> bytes = golden_stream("l2-48k-stereo-256-crc.mp2");
  return bytes;
}
const std::vector<uint8_t>& plain_stream() {
  static const std::vector<uint8_t> bytes = golden_stream("l2-44k-joint-128.mp2");
  return bytes;
}

// Layer III, 44.1 kHz, joint stereo, no checksums.
const std::vector<uint8_t>& layer3_stream() {
  static const std::vector<uint8_t> bytes = golden_stream("l3-44k-joint-128.mp3");
  return bytes;
}

std::vector<uint8_t> with_byte(std::vector<uint8_t> bytes, size_t at, uint8_t mask, uint8_t value) {
  bytes[at] = static_cast<uint8_t>((bytes[at] & ~mask) | value);
  return bytes;
}

const std::vector<DamageCase>& damage_cases() {
  static const std::vector<DamageCase> cases = {
      {"Clean", [] { return crc_stream(); }, no_failure, TEMBRA_CHANNELS_BOTH,
       [] { return Outcome{0, clean_samples(crc_stream()), 2, 0, 0}; }},
      // The first byte of the allocation, which the checksum covers.
      {"ChecksumFails", [] { return with_byte(crc_stream(), frame_offsets(crc_stream())[5] + 6, 0xFF, 0x5A); },
       no_failure, TEMBRA_CHANNELS_BOTH, [] { return Outcome{0, clean_samples(crc_stream()), 2, 0, 1}; }},
      // 44.1 kHz made 48 kHz in one header: another frame length too.
      {"LoneHeaderOfAnotherRate", [] { return with_byte(plain_stream(), frame_offsets(plain_stream())[5] + 2, 0x0C, 0x04); },
       no_failure, TEMBRA_CHANNELS_BOTH, [] { return Outcome{0, clean_samples(plain_stream()), 2, 0, 1}; }},
      {"LoneHeaderOfOneChannel", [] { return with_byte(plain_stream(), frame_offsets(plain_stream())[5] + 3, 0xC0, 0xC0); },
       no_failure, TEMBRA_CHANNELS_BOTH, [] { return Outcome{0, clean_samples(plain_stream()), 2, 0, 1}; }},
      // The 21st frame's main data said to begin 511 bytes back, before
      // anything the reservoir holds (main_data_begin: the 9 bits after
      // the header).
      {"MainDataBeforeTheReservoir",
       [] {
         const size_t at = frame_offsets(layer3_stream())[20];
         return with_byte(with_byte(layer3_stream(), at + 4, 0xFF, 0xFF), at + 5, 0x80, 0x80);
       },
       no_failure, TEMBRA_CHANNELS_BOTH, [] { return Outcome{0, clean_samples(layer3_stream()), 2, 0, 1}; }},
      // The sync word of the sixth frame broken: its bytes are junk exactly
      // one frame long, and stand as that frame's silence.
      {"BrokenSyncWord", [] { return with_byte(plain_stream(), frame_offsets(plain_stream())[5] + 1, 0x80, 0x00); },
       no_failure, TEMBRA_CHANNELS_BOTH, [] { return Outcome{0, clean_samples(plain_stream()), 2, 0, 1}; }},
      // 44.1 kHz, then 48 kHz for good: reading ends at the change.
      {"RateChangeThatStays", [] { return concat(plain_stream(), crc_stream()); }, no_failure, TEMBRA_CHANNELS_BOTH,
       [] { return Outcome{0, clean_samples(plain_stream()), 2, TEMBRA_ERROR_FORMAT_CHANGED, 0}; }},
      // One channel for 10 frames, two for 100, one for 18: all of them,
      // in the first frame's one channel or, asked for, in two.
      {"ChannelSwitches", [] { return read_file(vector("l3-he_mode.bit")); }, no_failure, TEMBRA_CHANNELS_BOTH,
       [] { return Outcome{0, 128 * 1152, 1, 0, 0}; }},
      {"ChannelSwitchesInStereo", [] { return read_file(vector("l3-he_mode.bit")); }, no_failure,
       TEMBRA_CHANNELS_STEREO, [] { return Outcome{0, 128 * 1152, 2, 0, 0}; }},
      // A source failing in the middle of the 20th frame: the 19 before it,
      // and the error after the loop.
      {"ReadFailsInAFrame", [] { return crc_stream(); }, 0, TEMBRA_CHANNELS_BOTH,
       [] { return Outcome{0, 19 * 1152, 2, TEMBRA_ERROR_READ, 0}; }},
      // Junk and one lone frame: the end of the input confirms it, a read
      // failure right after it does not.
      {"LoneFrameAtTheEnd",
       [] {
         const std::vector<size_t> at = frame_offsets(crc_stream());
         return concat(std::vector<uint8_t>(100, 'x'),
                       std::vector<uint8_t>(crc_stream().begin(), crc_stream().begin() + static_cast<long>(at[1])));
       },
       no_failure, TEMBRA_CHANNELS_BOTH, [] { return Outcome{0, 1152, 2, 0, 0}; }},
      {"ReadFailsAfterALoneFrame",
       [] { return concat(std::vector<uint8_t>(100, 'x'), crc_stream()); },
       1, TEMBRA_CHANNELS_BOTH, [] { return Outcome{TEMBRA_ERROR_READ, 0, 0, 0, 0}; }},
  };
  return cases;
}

class StreamDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(StreamDamageTest, GivesItsLengthStatusAndConcealment) {
  const DamageCase& c = GetParam();
  const std::vector<uint8_t> bytes = c.make();
  size_t fail_at = c.fail_at;
  // Failure points named by frame: 0 the middle of the 20th frame, 1 the
  // end of the first frame after 100 bytes of junk.
  if (fail_at == 0) fail_at = frame_offsets(bytes)[19] + 100;
  if (fail_at == 1) fail_at = 100 + frame_offsets(crc_stream())[1];
  const Outcome got = read_through(bytes, fail_at, c.channels);
  const Outcome want = c.expected();
  EXPECT_EQ(got.open_error, want.open_error);
  EXPECT_EQ(got.samples, want.samples);
  EXPECT_EQ(got.channels, want.channels);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.concealed, want.concealed);
}

INSTANTIATE_TEST_SUITE_P(Inputs, StreamDamageTest, testing::ValuesIn(damage_cases()),
                         [](const testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

// Concealed frames keep every later sample at its time: the samples after
// a frame with a failed checksum are the clean stream's.
TEST(StreamDamage, SamplesAfterAConcealedFrameKeepTheirTime) {
  const std::vector<uint8_t> clean = crc_stream();
  const size_t frame = frame_offsets(clean)[5];
  const std::vector<uint8_t> damaged = with_byte(clean, frame + 6, 0xFF, 0x5A);
  auto decode = [](const std::vector<uint8_t>& bytes) {
    int error;
    tembra_file* f = tembra_open_memory(bytes.data(), bytes.size(), &error);
    std::vector<short> pcm(2 * 200000);
    pcm.resize(2 * tembra_read_s16(f, pcm.data(), 200000));
    tembra_close(f);
    return pcm;
  };
  const std::vector<short> a = decode(clean), b = decode(damaged);
  ASSERT_EQ(a.size(), b.size());
  // Frame 5 is silence; from frame 7 on (the filters' history refilled)
  // the samples are the clean ones.
  EXPECT_TRUE(std::all_of(b.begin() + 5 * 2304, b.begin() + 6 * 2304, [](short s) { return s == 0; }));
  EXPECT_TRUE(std::equal(b.begin() + 7 * 2304, b.end(), a.begin() + 7 * 2304));
}

// Two LAME files joined with cat: the first one's information frame counts
// only its own bytes, so its total is no exact total of the whole.
TEST(StreamDamage, JoinedLameFilesHaveNoExactTotalUntilRead) {
  if (!have_program("lame")) GTEST_SKIP() << "lame is not installed";
  const std::string wav = make_signal_wav("joined", 44100, 2, 1.0, true);
  TempDir dir;
  ASSERT_EQ(run({"lame", "--quiet", "-b", "128", wav, dir.file("one.mp3")}).exit_code, 0);
  const std::vector<uint8_t> one = read_file(dir.file("one.mp3"));
  const std::vector<uint8_t> both = concat(one, one);
  for (const auto& [bytes, exact] : {std::pair{one, 1}, std::pair{both, 0}}) {
    int error;
    tembra_file* f = tembra_open_memory(bytes.data(), bytes.size(), &error);
    ASSERT_NE(f, nullptr);
    tembra_stream_info info;
    tembra_get_info(f, &info);
    EXPECT_EQ(info.total_samples_exact, exact);
    std::vector<short> pcm(2 * 4096);
    uint64_t read = 0;
    while (const size_t n = tembra_read_s16(f, pcm.data(), 4096)) read += n;
    if (exact) EXPECT_EQ(info.total_samples, read);
    else EXPECT_NEAR(static_cast<double>(info.total_samples), static_cast<double>(read), static_cast<double>(read) * 0.1);
    tembra_get_info(f, &info);
    EXPECT_EQ(info.total_samples_exact, 1);
    EXPECT_EQ(info.total_samples, read);
    tembra_close(f);
  }
}

// A long stream behind callbacks: a stretch of frames repeated (no encoder
// run, nothing held in memory).
struct RepeatedSource {
  const std::vector<uint8_t>* stretch;
  uint64_t size;
  uint64_t at = 0;
  uint64_t bytes_read = 0;
};
long long repeated_read(void* user, void* buffer, size_t size) {
  auto* s = static_cast<RepeatedSource*>(user);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t n = 0;
  while (n < size && s->at < s->size) {
    const size_t in = static_cast<size_t>(s->at % s->stretch->size());
    const size_t piece = std::min({size - n, s->stretch->size() - in, static_cast<size_t>(s->size - s->at)});
    std::memcpy(out + n, s->stretch->data() + in, piece);
    n += piece;
    s->at += piece;
  }
  s->bytes_read += n;
  return static_cast<long long>(n);
}
int repeated_seek(void* user, long long offset) {
  auto* s = static_cast<RepeatedSource*>(user);
  if (offset < 0 || static_cast<uint64_t>(offset) > s->size) return -1;
  s->at = static_cast<uint64_t>(offset);
  return 0;
}
long long repeated_size(void* user) { return static_cast<long long>(static_cast<RepeatedSource*>(user)->size); }

size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct IndexCost {
  size_t peak_bytes = 0;
  uint64_t stream_bytes = 0;
  uint64_t most_read_by_a_seek = 0;
};

// Opens, scans and seeks a stream of `seconds` made of the stretch; the
// most heap the file held on the way, and the most bytes of the source one
// seek and a frame's read took (the work of a seek, however fast the
// machine).
IndexCost index_cost(const std::vector<uint8_t>& stretch, double stretch_seconds, double seconds) {
  IndexCost cost;
  const size_t before = heap_in_use();
  const auto repeats = static_cast<uint64_t>(seconds / stretch_seconds);
  RepeatedSource source{&stretch, repeats * stretch.size()};
  cost.stream_bytes = source.size;
  const tembra_io io{repeated_read, repeated_seek, repeated_size};
  int error;
  tembra_file* f = tembra_open_callbacks(&io, &source, &error);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return cost;
  auto note = [&] {
    const size_t now = heap_in_use();
    if (now > before) cost.peak_bytes = std::max(cost.peak_bytes, now - before);
  };
  EXPECT_EQ(tembra_scan(f), 0);
  note();
  tembra_stream_info info;
  tembra_get_info(f, &info);
  std::vector<short> pcm(2 * 1152);
  for (int i = 1; i <= 20; ++i) {
    const uint64_t target = info.total_samples / 21 * static_cast<uint64_t>(i) + static_cast<uint64_t>(i) * 97;
    const uint64_t read_before = source.bytes_read;
    EXPECT_EQ(tembra_seek(f, target), 0);
    EXPECT_EQ(tembra_read_s16(f, pcm.data(), 1152), 1152u);
    cost.most_read_by_a_seek = std::max(cost.most_read_by_a_seek, source.bytes_read - read_before);
    note();
  }
  tembra_close(f);
  return cost;
}

TEST(StreamIndex, TenHoursCostWhatTenMinutesCostAndSeeksReadLittle) {
  // 32 kHz, 48 kbit/s: 27.8 frames a second, a million in ten hours.
  const std::vector<uint8_t> stretch = golden_stream("l3-32k-joint-48.mp3");
  tembra_stream_info info;
  int error;
  tembra_file* f = tembra_open_memory(stretch.data(), stretch.size(), &error);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(tembra_scan(f), 0);
  tembra_get_info(f, &info);
  ASSERT_EQ(info.has_info_frame, 0) << "a stretch without an information frame";
  tembra_close(f);
  const double seconds = info.duration;
  const IndexCost minutes = index_cost(stretch, seconds, 600);
  const IndexCost hours = index_cost(stretch, seconds, 36000);
  // A seek parses on from the index point before its target: with the
  // index thinned to between 512 and 1024 points, at most a 512th of the
  // stream, and the few frames it decodes again.
  EXPECT_LE(hours.most_read_by_a_seek, hours.stream_bytes / 512 + (256u << 10))
      << "of a ten-hour stream of " << hours.stream_bytes << " bytes";
#ifdef TEMBRA_SANITIZED
  // The sanitizers' allocator keeps the C library's heap statistics empty.
  GTEST_SKIP() << "heap in use is not measured under the sanitizers";
#endif
  EXPECT_GT(minutes.peak_bytes, 0u);
  EXPECT_LE(hours.peak_bytes, minutes.peak_bytes * 3 / 2)
      << "ten minutes: " << minutes.peak_bytes << " bytes, ten hours: " << hours.peak_bytes;
}

}  // namespace
}  // namespace tembra::test
