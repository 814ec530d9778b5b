// The stream reader's parsers on files written by real encoders: where the
// first frame starts, what the information frame says, and how many samples
// a gapless decoder outputs, checked against the encoder's input and
// against mpg123 and ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>

#include "frame/frame_sync.h"
#include "tags/stream_tags.h"
#include "frame/vbr_tag.h"
#include "support/gapless.h"
#include "support/test_support.h"

namespace tembra {
namespace {

using test::gapless_output_samples;
using test::have_program;

// Each case is one encoder run. The name serves as both the gtest parameter name and the output
// file name, so it must be unique and hold only letters, digits and underscores.
struct EncodedCase {
  const char* name;
  const char* encoder;          // program
  std::vector<std::string> args;  // between input and output ("ffmpeg": before the output)
  int rate, channels;
  bool has_tag_frame;           // a Xing/Info frame with the LAME extension
};

struct Parsed {
  size_t first_frame = 0;
  bool tag_frame = false;
  VbrTag tag;
  uint64_t audio_frames = 0;
  size_t trailing_tag_bytes = 0;
};

// Reads a whole file the way the library will: tags, the first confirmed
// frame, the information frame, then frame after frame to the end.
Parsed parse_file(const std::vector<uint8_t>& data) {
  Parsed p;
  // The whole file is in memory, so the search is told that the data ends here; a last frame is
  // then confirmed by the end instead of asking for more bytes.
  const SyncResult first = find_confirmed_header(data, 0, true);
  EXPECT_EQ(first.status, SyncStatus::found);
  // A leading ID3v2 tag counts as tag bytes, so even a tagged file must show no junk before its
  // first frame.
  EXPECT_EQ(first.junk_bytes, 0u);
  if (first.status != SyncStatus::found) return p;
  p.first_frame = first.offset;
  size_t pos = first.offset;
  const std::span<const uint8_t> frame(data.data() + pos, first.header.frame_length);
  FrameHeader first_header;
  first_header.decode_word(first.header.word);
  // The information frame has a normal header and would be counted as audio. Stepping over it
  // keeps audio_frames comparable with the frame count stored in the tag.
  if (parse_vbr_tag(frame, first_header, p.tag)) {
    p.tag_frame = true;
    pos += first.header.frame_length;
  }
  SyncHeader header;
  // The header is decoded first because frame_length has a meaning only when that succeeds. The
  // loop stops at the first word that is no header, or at a frame the data does not hold whole.
  while (decode_sync_header(read_header_word(data, pos), {}, header) &&
         data.size() - pos >= header.frame_length) {
    ++p.audio_frames;
    pos += header.frame_length;
  }
  // Whatever stopped the loop must be tags up to the last byte. A damaged header in mid-file would
  // leave bytes unaccounted for and fail the check below.
  p.trailing_tag_bytes = tag_run_length(data, pos);
  EXPECT_EQ(pos + p.trailing_tag_bytes, data.size()) << "bytes after the last frame";
  return p;
}

// With -s mpg123 writes raw 16-bit samples to standard output, so the byte count divided by 2 and
// by the channels gives samples per channel.
uint64_t mpg123_samples(const std::string& path, int channels) {
  const test::RunResult r = test::run({"mpg123", "-q", "-s", path});
  EXPECT_EQ(r.exit_code, 0);
  return r.out.size() / 2 / static_cast<uint64_t>(channels);
}

class EncodedStreamTest : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedStreamTest, TagsFramesAndGaplessLength) {
  const EncodedCase& c = GetParam();
  if (!have_program(c.encoder)) GTEST_SKIP() << c.encoder << " is not installed";
  const double seconds = 1.5;
  const std::string wav = test::make_signal_wav(
      "sync-" + std::to_string(c.rate) + "-" + std::to_string(c.channels), c.rate, c.channels,
      seconds, false);
  // Samples per channel: 1.5 s at 44100 Hz is 66150, and the product is whole for the other rates
  // used too.
  const auto input_samples = static_cast<uint64_t>(seconds * c.rate);
  test::TempDir dir("encoded");
  const std::string out = dir.file(std::string(c.name) + ".mp3");
  std::vector<std::string> argv{c.encoder};
  // ffmpeg reads options placed after the input as output options, so the case's arguments follow
  // the WAV file; the other encoders take them before it.
  if (std::string(c.encoder) == "ffmpeg") {
    for (const char* a : {"-v", "error", "-y", "-i"}) argv.push_back(a);
    argv.push_back(wav);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
  } else {
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(wav);
  }
  argv.push_back(out);
  ASSERT_EQ(test::run(argv).exit_code, 0);

  const Parsed p = parse_file(test::read_file(out));
  ASSERT_EQ(p.tag_frame, c.has_tag_frame);
  const uint32_t samples_per_frame = 1152;
  // Without an information frame nothing tells a decoder what to trim, so every sample of every
  // frame is expected.
  uint64_t expected = p.audio_frames * samples_per_frame;
  if (c.has_tag_frame) {
    EXPECT_EQ(p.tag.frames, p.audio_frames);
    ASSERT_TRUE(p.tag.has_lame);
    EXPECT_EQ(p.tag.encoder_delay, 576);
    // Delay, input and padding together fill the frames exactly. If 66150 input samples gave 59
    // frames, the padding would be 59 * 1152 - 576 - 66150 = 1242.
    EXPECT_EQ(p.tag.encoder_padding, p.audio_frames * samples_per_frame - 576 - input_samples);
    expected = input_samples;
  }
  EXPECT_EQ(gapless_output_samples(p.tag, p.audio_frames, samples_per_frame, layer3_decoder_delay),
            expected);

  if (have_program("mpg123")) {
    EXPECT_EQ(mpg123_samples(out, c.channels), expected);
  }
  if (c.has_tag_frame && have_program("ffprobe")) {
    // ffprobe gives the start skip as the stream's start time.
    const test::RunResult r = test::run({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=start_time", "-of", "default=nw=1:nk=1", out});
    ASSERT_EQ(r.exit_code, 0);
    const double start = std::strtod(r.out.c_str(), nullptr) * c.rate;
    // The start time is in seconds and was multiplied by the rate to give samples; the tolerance
    // of one sample absorbs the rounding of the printed decimal.
    EXPECT_NEAR(start, p.tag.encoder_delay + layer3_decoder_delay, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncodedStreamTest,
    ::testing::Values(
        EncodedCase{"LameDefault", "lame", {"-S"}, 44100, 2, true},
        EncodedCase{"LameV2", "lame", {"-S", "-V2"}, 44100, 2, true},
        EncodedCase{"LameAbrMono", "lame", {"-S", "--abr", "64", "-m", "m"}, 44100, 1, true},
        EncodedCase{"LameProtected", "lame", {"-S", "-p"}, 44100, 2, true},
        EncodedCase{"Lame48kV2", "lame", {"-S", "-V2"}, 48000, 2, true},
        EncodedCase{"LameId3v2Only", "lame", {"-S", "--id3v2-only", "--tt", "Title"}, 44100, 2, true},
        EncodedCase{"LameId3v1", "lame", {"-S", "--id3v1-only", "--tt", "Title"}, 44100, 2, true},
        EncodedCase{"LameBothTags", "lame", {"-S", "--add-id3v2", "--tt", "Title"}, 32000, 2, true},
        EncodedCase{"LameNoInfoFrame", "lame", {"-S", "-t"}, 44100, 2, false},
        EncodedCase{"FfmpegStereo", "ffmpeg", {"-c:a", "libmp3lame"}, 44100, 2, true},
        EncodedCase{"FfmpegMono", "ffmpeg", {"-c:a", "libmp3lame", "-b:a", "64k"}, 44100, 1, true},
        EncodedCase{"TwolameLayer2", "twolame", {"--quiet"}, 44100, 2, false},
        EncodedCase{"TwolameLayer2Mono", "twolame", {"--quiet", "-m", "m"}, 44100, 1, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tembra
