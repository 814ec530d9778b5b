// The decoder library in-process: every clean stream, decoded frame by frame
// from memory, gives the very bytes the player writes (pinned in
// tests/golden/golden.txt); damaged frames give their statuses; a decoder
// is one allocation and decoding allocates nothing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "decoder/decoder.h"
#include "support/bit_writer.h"
#include "support/test_support.h"
#include "tembra/tembra.h"

// Every call of the C library's allocation functions from the program's
// own objects, the decoder library's among them, is counted: the test
// program is linked with --wrap for each of them (tests/CMakeLists.txt), so
// that a test can tell whether code under test allocates. The library uses
// nothing else (tests/library/check_library.cmake).
namespace {
std::atomic<size_t> allocation_count{0};
}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** p, size_t alignment, size_t size);

void* __wrap_malloc(size_t size) {
  ++allocation_count;
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  ++allocation_count;
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size) {
  ++allocation_count;
  return __real_realloc(p, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  ++allocation_count;
  return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** p, size_t alignment, size_t size) {
  ++allocation_count;
  return __real_posix_memalign(p, alignment, size);
}
}  // extern "C"

namespace tembra::test {
namespace {

const std::string golden_dir = std::string(TEMBRA_SOURCE_DIR) + "/tests/golden";

struct DecoderFree {
  void operator()(tembra_decoder* d) const { tembra_decoder_free(d); }
};
using DecoderPtr = std::unique_ptr<tembra_decoder, DecoderFree>;

DecoderPtr new_decoder(tembra_channels channels = TEMBRA_CHANNELS_BOTH, float gain = 32768.0f) {
  DecoderPtr decoder(tembra_decoder_new());
  if (decoder) {
    tembra_decoder_set_channels(decoder.get(), channels);
    tembra_decoder_set_gain(decoder.get(), gain);
  }
  return decoder;
}

// What a loop over the bytes gives, advancing by frame_bytes until it is 0.
struct Decoded {
  std::vector<int16_t> pcm;
  std::vector<int> statuses;   // of every call, the last one included
  size_t consumed = 0;
};

Decoded decode_all(tembra_decoder* decoder, const std::vector<uint8_t>& stream) {
  Decoded d;
  const unsigned char* data = stream.data();
  size_t size = stream.size();
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  for (;;) {
    tembra_frame_info info;
    const int samples = tembra_decode_frame(decoder, data, size, pcm, &info);
    d.statuses.push_back(info.status);
    if (info.frame_bytes == 0) break;
    d.pcm.insert(d.pcm.end(), pcm, pcm + samples * info.channels);
    data += info.frame_bytes;
    size -= static_cast<size_t>(info.frame_bytes);
    d.consumed += static_cast<size_t>(info.frame_bytes);
  }
  return d;
}

Decoded decode_all(const std::vector<uint8_t>& stream, tembra_channels channels = TEMBRA_CHANNELS_BOTH,
                   float gain = 32768.0f) {
  const DecoderPtr decoder = new_decoder(channels, gain);
  return decode_all(decoder.get(), stream);
}

std::string md5_of_pcm(const std::vector<int16_t>& pcm) {
  TempDir dir("md5");
  const std::string path = dir.file("pcm");
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  write_file(path, bytes);
  const RunResult r = run({"md5sum", path});
  return r.out.substr(0, r.out.find(' '));
}

// --- Every clean stream, as the player plays it ---------------------------

struct GoldenLine {
  std::string options;
  std::string pcm_md5;
};

std::map<std::string, std::vector<GoldenLine>> golden_lines() {
  std::map<std::string, std::vector<GoldenLine>> lines;
  std::ifstream in(golden_dir + "/golden.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream fields_in(line);
    for (std::string f; std::getline(fields_in, f, '|');) fields.push_back(f);
    if (fields.size() == 5 && fields[3] == "0") lines[fields[0]].push_back({fields[1], fields[2]});
  }
  return lines;
}

std::vector<std::string> golden_streams() {
  std::vector<std::string> streams;
  for (const auto& [stream, lines] : golden_lines()) streams.push_back(stream);
  return streams;
}

// The decoder settings of a player command line: -l, -r, -m and -f.
std::pair<tembra_channels, float> settings_of(const std::string& options) {
  tembra_channels channels = TEMBRA_CHANNELS_BOTH;
  float gain = 32768.0f;
  std::stringstream in(options);
  for (std::string o; in >> o;) {
    if (o == "-l") channels = TEMBRA_CHANNELS_LEFT;
    if (o == "-r") channels = TEMBRA_CHANNELS_RIGHT;
    if (o == "-m") channels = TEMBRA_CHANNELS_MONO_MIX;
    if (o == "-f") {
      std::string value;
      in >> value;
      EXPECT_EQ(std::sscanf(value.c_str(), "%f", &gain), 1);
    }
  }
  return {channels, gain};
}

class LibraryGoldenTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LibraryGoldenTest, WritesThePlayersBytes) {
  const std::vector<uint8_t> stream = read_file(golden_dir + "/" + GetParam());
  ASSERT_FALSE(stream.empty());
  std::map<std::pair<int, float>, std::string> md5_by_settings;
  const auto lines = golden_lines();
  ASSERT_EQ(lines.count(GetParam()), 1u);
  for (const GoldenLine& line : lines.at(GetParam())) {
    const auto [channels, gain] = settings_of(line.options);
    std::string& md5 = md5_by_settings[{channels, gain}];
    if (md5.empty()) {
      const Decoded d = decode_all(stream, channels, gain);
      // The stream ends where no further frame is.
      EXPECT_TRUE(d.statuses.back() == TEMBRA_NO_FRAME || d.statuses.back() == TEMBRA_NEED_MORE_DATA);
      md5 = md5_of_pcm(d.pcm);
    }
    EXPECT_EQ(md5, line.pcm_md5) << "options '" << line.options << "'";
  }
}

std::string stream_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, LibraryGoldenTest, ::testing::ValuesIn(golden_streams()), stream_name);

TEST(LibraryGoldenTable, CoversTheCleanStreams) { EXPECT_GE(golden_streams().size(), 24u); }

// --- Statuses -------------------------------------------------------------

struct Call {
  int samples;
  tembra_frame_info info;
};

Call decode_one(tembra_decoder* decoder, const std::vector<uint8_t>& bytes, size_t offset = 0,
                std::vector<int16_t>* pcm_out = nullptr) {
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  Call c{};
  c.samples = tembra_decode_frame(decoder, bytes.data() + offset, bytes.size() - offset, pcm, &c.info);
  if (pcm_out) pcm_out->assign(pcm, pcm + c.samples * c.info.channels);
  return c;
}

// Layer II stereo at 192 kbit/s and 48 kHz, protected: 576-byte frames.
constexpr size_t layer2_frame_size = 576;

TEST(DecoderStatus, FlippedBitFailsTheChecksumAndSkipsTheFrame) {
  std::vector<uint8_t> stream = first_bytes(vector("l2-fl12.bit"), 2 * layer2_frame_size);
  const Decoded clean = decode_all(stream);
  stream[6] ^= 0x10;   // an allocation bit of the first frame
  const DecoderPtr decoder = new_decoder();
  const Call first = decode_one(decoder.get(), stream);
  EXPECT_EQ(first.info.status, TEMBRA_CRC_MISMATCH);
  EXPECT_EQ(first.info.frame_bytes, static_cast<int>(layer2_frame_size));
  EXPECT_EQ(first.samples, 0);
  // The skipped frame left the filters as they were: the next frame gives
  // what the first frame of the stream gives.
  std::vector<int16_t> pcm;
  const Call second = decode_one(decoder.get(), stream, layer2_frame_size, &pcm);
  EXPECT_EQ(second.info.status, TEMBRA_OK);
  EXPECT_EQ(second.samples, 1152);
  const Decoded second_alone =
      decode_all(std::vector<uint8_t>(stream.begin() + layer2_frame_size, stream.end()));
  EXPECT_EQ(pcm, second_alone.pcm);
  EXPECT_EQ(clean.statuses, (std::vector<int>{TEMBRA_OK, TEMBRA_OK, TEMBRA_NEED_MORE_DATA}));
}

struct CutStream {
  const char* name;
  const char* vector_name;
  size_t frame_size;
};

void PrintTo(const CutStream& c, std::ostream* os) { *os << c.name << " (" << c.vector_name << ")"; }

class CutFrameStatusTest : public ::testing::TestWithParam<CutStream> {};

// A frame cut anywhere needs more data and takes nothing, and the frames
// before it are decoded as if the stream ended there.
TEST_P(CutFrameStatusTest, EveryCutNeedsMoreData) {
  const CutStream& c = GetParam();
  const std::vector<uint8_t> two = first_bytes(vector(c.vector_name), 2 * c.frame_size);
  ASSERT_EQ(two.size(), 2 * c.frame_size);
  const Decoded whole_first = decode_all(std::vector<uint8_t>(two.begin(), two.begin() + c.frame_size));
  for (size_t cut = 0; cut < 2 * c.frame_size; ++cut) {
    if (cut == c.frame_size) continue;
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    const Decoded d = decode_all(std::vector<uint8_t>(two.begin(), two.begin() + cut));
    ASSERT_EQ(d.statuses.back(), TEMBRA_NEED_MORE_DATA);
    ASSERT_EQ(d.consumed, cut < c.frame_size ? 0 : c.frame_size);
    if (cut > c.frame_size) {
      ASSERT_EQ(d.pcm, whole_first.pcm);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Library, CutFrameStatusTest,
                         ::testing::Values(CutStream{"layer1", "l1-fl3.bit", 384},
                                           CutStream{"layer2", "l2-fl12.bit", layer2_frame_size},
                                           CutStream{"layer3", "l3-si.bit", 208}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Such a word is junk like any other byte: the whole input is searched for
// a header and the bytes searched are settled (all of them: no 0x55 can
// begin a header or tag); at the end of the input there is none.
TEST(DecoderStatus, WordsThatDescribeNoFrameAreNoFrame) {
  for (const uint32_t word : {0xFFF9A400u, 0xFFFD0400u, 0xFFFDF400u, 0xFFFDAC00u, 0xFFFBAC00u, 0u, 0xFFFFFFFFu,
                              0x7FFDA400u, 0xFFEDA400u}) {
    SCOPED_TRACE(word);
    std::vector<uint8_t> bytes{static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                               static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    bytes.resize(4000, 0x55);
    const DecoderPtr decoder = new_decoder();
    const Call open = decode_one(decoder.get(), bytes);
    EXPECT_EQ(open.info.status, TEMBRA_NEED_MORE_DATA);
    EXPECT_EQ(open.info.frame_bytes, 4000);
    EXPECT_EQ(open.info.junk_bytes, 4000);
    EXPECT_EQ(open.samples, 0);
    // At the end of the input the bytes searched are settled all the same;
    // the call after them, with nothing left, ends the stream.
    tembra_decoder_set_end_of_input(decoder.get(), 1);
    const Call c = decode_one(decoder.get(), bytes);
    EXPECT_EQ(c.info.status, TEMBRA_NEED_MORE_DATA);
    EXPECT_EQ(c.info.frame_bytes, 4000);
    EXPECT_EQ(c.info.junk_bytes, 4000);
    EXPECT_EQ(c.samples, 0);
    const Call end = decode_one(decoder.get(), bytes, bytes.size());
    EXPECT_EQ(end.info.status, TEMBRA_NO_FRAME);
    EXPECT_EQ(end.info.frame_bytes, 0);
    EXPECT_EQ(end.samples, 0);
  }
}

// l3-si: Layer III, 64 kbit/s single channel at 44.1 kHz, unprotected: the
// side information starts right after the header.
TEST(DecoderStatus, IllegalLayerThreeGranuleIsSilence) {
  std::vector<uint8_t> stream = read_file(vector("l3-si.bit"));
  // Granule 0: window_switching_flag (bit 51 of the side information) set
  // with block_type (bits 52, 53) 0.
  stream[4 + 6] = static_cast<uint8_t>((stream[4 + 6] | 0x10) & ~0x0C);
  const DecoderPtr decoder = new_decoder();
  std::vector<int16_t> pcm;
  const Call c = decode_one(decoder.get(), stream, 0, &pcm);
  EXPECT_EQ(c.info.status, TEMBRA_BAD_SIDE_INFO);
  EXPECT_EQ(c.info.frame_bytes, 208);
  EXPECT_EQ(c.samples, 1152);
  EXPECT_EQ(pcm, std::vector<int16_t>(1152, 0));
  EXPECT_EQ(decode_one(decoder.get(), stream, 208).info.status, TEMBRA_OK);
}

TEST(DecoderStatus, MainDataFromBeforeTheStreamIsReservoirShort) {
  std::vector<uint8_t> stream = read_file(vector("l3-si.bit"));
  stream[4] = 0xFF;   // main_data_begin of the first frame: 510 or more
  const DecoderPtr decoder = new_decoder();
  const Call c = decode_one(decoder.get(), stream);
  EXPECT_EQ(c.info.status, TEMBRA_RESERVOIR_SHORT);
  EXPECT_EQ(c.info.frame_bytes, 208);
  EXPECT_EQ(c.samples, 0);
}

// Layer I at 32 kbit/s and 32 kHz, single channel: 48-byte frames.
std::vector<uint8_t> layer1_frame(const BitWriter& body) {
  std::vector<uint8_t> frame{0xFF, 0xFF, 0x18, 0xC4};
  return concat(frame, body.finish(44));
}

TEST(DecoderStatus, IllegalLayerOneAllocationIsSilentAndReported) {
  BitWriter body;
  body.put(15, 4);
  for (int sb = 1; sb < 32; ++sb) body.put(0, 4);
  body.put(3, 6);
  for (int s = 0; s < 12; ++s) body.put(0xFFFF, 16);
  const std::vector<uint8_t> frame = layer1_frame(body);
  Decoder decoder;
  int16_t pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  FrameInfo info;
  EXPECT_EQ(decoder.decode_frame(frame.data(), frame.size(), pcm, info), 384);
  EXPECT_EQ(info.status, TEMBRA_ILLEGAL_ALLOCATION);
  EXPECT_EQ(info.frame_bytes, 48);
  EXPECT_EQ(decoder.illegal_allocations(), 1u);
  for (int i = 0; i < 384; ++i) ASSERT_EQ(pcm[i], 0) << i;
}

TEST(DecoderStatus, FrameThatRunsOutOfBitsIsSkipped) {
  BitWriter body;
  for (int sb = 0; sb < 32; ++sb) body.put(15, 4);   // 16-bit samples in every subband
  const std::vector<uint8_t> frame = layer1_frame(body);
  Decoder decoder;
  int16_t pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  FrameInfo info;
  EXPECT_EQ(decoder.decode_frame(frame.data(), frame.size(), pcm, info), 0);
  EXPECT_EQ(info.status, TEMBRA_OUT_OF_BITS);
  EXPECT_EQ(info.frame_bytes, 48);
  EXPECT_EQ(decoder.illegal_allocations(), 32u);
  EXPECT_EQ(decoder.samples_output(), 0u);
}

TEST(DecoderStatus, StreamKeepsItsChannelsAndRate) {
  const std::vector<uint8_t> stereo48 = first_bytes(vector("l2-fl12.bit"), layer2_frame_size);
  struct Case {
    const char* next;
    int status;
  };
  for (const Case c : {Case{"l2-fl13.bit", TEMBRA_CHANNELS_CHANGED}, Case{"l2-fl11.bit", TEMBRA_RATE_CHANGED},
                       Case{"l2-fl12.bit", TEMBRA_OK}}) {
    SCOPED_TRACE(c.next);
    const std::vector<uint8_t> stream = concat(stereo48, first_bytes(vector(c.next), 2000));
    const DecoderPtr decoder = new_decoder();
    ASSERT_EQ(decode_one(decoder.get(), stream).info.status, TEMBRA_OK);
    const Call second = decode_one(decoder.get(), stream, layer2_frame_size);
    EXPECT_EQ(second.info.status, c.status);
    EXPECT_EQ(second.info.frame_bytes == 0, c.status != TEMBRA_OK);
    // After a reset the refused frame starts a stream of its own.
    tembra_decoder_reset(decoder.get());
    EXPECT_EQ(decode_one(decoder.get(), stream, layer2_frame_size).info.status, TEMBRA_OK);
  }
}

TEST(DecoderStatus, ResetStartsAnew) {
  const std::vector<uint8_t> stream = first_bytes(vector("l3-compl.bit"), 20000);
  const DecoderPtr decoder = new_decoder();
  const Decoded first = decode_all(decoder.get(), stream);
  tembra_decoder_reset(decoder.get());
  const Decoded second = decode_all(decoder.get(), stream);
  EXPECT_FALSE(first.pcm.empty());
  EXPECT_EQ(first.pcm, second.pcm);
  EXPECT_EQ(first.statuses, second.statuses);
}

TEST(DecoderStatus, EveryStatusHasAText) {
  std::set<std::string> texts;
  for (int s = TEMBRA_OK; s <= TEMBRA_INFO_FRAME; ++s) texts.insert(tembra_status_text(s));
  EXPECT_EQ(texts.size(), static_cast<size_t>(TEMBRA_INFO_FRAME + 1));
  EXPECT_STREQ(tembra_status_text(-1), "unknown status");
}

TEST(DecoderStatus, VersionMacrosMatchTheLibrary) {
  const std::string macros = std::to_string(TEMBRA_VERSION_MAJOR) + "." + std::to_string(TEMBRA_VERSION_MINOR) +
                             "." + std::to_string(TEMBRA_VERSION_PATCH);
  EXPECT_EQ(macros, tembra_version());
}

TEST(DecoderStatus, NullArgumentsAreRefused) {
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  tembra_frame_info info;
  EXPECT_EQ(tembra_decode_frame(nullptr, nullptr, 0, pcm, &info), 0);
  EXPECT_EQ(info.frame_bytes, 0);
  const DecoderPtr decoder = new_decoder();
  EXPECT_EQ(tembra_decode_frame(decoder.get(), nullptr, 10, pcm, &info), 0);
  EXPECT_EQ(info.frame_bytes, 0);
  EXPECT_EQ(tembra_decode_frame(decoder.get(), nullptr, 0, pcm, nullptr), 0);
  tembra_decoder_free(nullptr);
}

// --- Memory ----------------------------------------------------------------

TEST(DecoderMemory, OneAllocationPerDecoderNoneAfter) {
  const std::vector<uint8_t> layer2 = first_bytes(vector("l2-fl10.bit"), 100000);
  const std::vector<uint8_t> layer3 = read_file(vector("l3-compl.bit"));
  const std::vector<uint8_t> layer1 = read_file(vector("l1-fl1.bit"));
  const size_t before = allocation_count.load();
  tembra_decoder* decoder = tembra_decoder_new();
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(allocation_count.load() - before, 1u);
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  for (const std::vector<uint8_t>* stream : {&layer2, &layer3, &layer1}) {
    tembra_decoder_reset(decoder);
    size_t offset = 0;
    for (;;) {
      tembra_frame_info info;
      tembra_decode_frame(decoder, stream->data() + offset, stream->size() - offset, pcm, &info);
      if (info.frame_bytes == 0) break;
      offset += static_cast<size_t>(info.frame_bytes);
    }
    EXPECT_GT(offset, 0u);
  }
  EXPECT_EQ(allocation_count.load() - before, 1u);
  tembra_decoder_free(decoder);
}

}  // namespace
}  // namespace tembra::test
