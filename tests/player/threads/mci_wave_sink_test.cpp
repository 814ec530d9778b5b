// The waveaudio sink against a device that consumes playlist entries only
// while the sink waits: block sizes, the start after 16 blocks, and the
// silence that lets every last piece of audio be played before closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "player/output/mci_wave_sink.h"
#include "scripted_audio.h"
#include "player/output/output_error.h"
#include "support/param_names.h"

namespace tembra::test {
namespace {

// Writes a frame of bytes with a running non-zero pattern.
void write_frame(PcmSink& sink, uint32_t bytes, uint32_t& counter, std::vector<uint8_t>& written) {
  int16_t frame[PcmSink::frame_samples];
  auto* out = reinterpret_cast<uint8_t*>(frame);
  for (uint32_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(counter++ % 251 + 1);
    written.push_back(out[i]);
  }
  sink.write(frame, bytes / 2);
}

std::unique_ptr<MciWaveSink> make_sink(uint32_t channels) {
  return std::make_unique<MciWaveSink>(channels, 48000);
}

struct BlockCase {
  uint32_t channels;
  uint32_t frame_bytes;
  uint32_t frames_per_block;
  uint32_t block_bytes;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.channels << " channels, " << c.frame_bytes << " bytes a frame";
}

class WaveBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(WaveBlockTest, CollectsBlocksAndStartsWithTheSixteenth) {
  const BlockCase& c = GetParam();
  LazyWaveaudio device;
  const ScriptInstaller installer(device);
  auto sink = make_sink(c.channels);
  EXPECT_EQ(device.set_flags, pf::MCI_WAIT | pf::MCI_WAVE_SET_BITSPERSAMPLE | pf::MCI_WAVE_SET_CHANNELS |
                                  pf::MCI_WAVE_SET_SAMPLESPERSEC);
  uint32_t counter = 0;
  std::vector<uint8_t> written;
  const uint32_t start_frames = 16 * c.frames_per_block;
  for (uint32_t frame = 1; frame <= start_frames; ++frame) {
    write_frame(*sink, c.frame_bytes, counter, written);
    ASSERT_EQ(device.filled_entries(), static_cast<int>(frame / c.frames_per_block)) << "frame " << frame;
    ASSERT_EQ(sink->playlist_ring()->playing(), frame == start_frames) << "frame " << frame;
  }
  EXPECT_EQ(device.plays, 1);
  EXPECT_EQ(device.filled_at_play, 16);
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(sink->playlist_ring()->data_entry(k).operand2.load(), c.block_bytes);
  EXPECT_TRUE(device.sleeps.empty());

  // The 17th block waits for ring buffer 0, polling every 100 ms.
  for (uint32_t frame = 0; frame < c.frames_per_block; ++frame) {
    write_frame(*sink, c.frame_bytes, counter, written);
  }
  ASSERT_EQ(device.sleeps.size(), 1u);
  EXPECT_EQ(device.sleeps[0], 100u);
  EXPECT_EQ(device.consumed_lengths, std::vector<uintptr_t>{c.block_bytes});

  sink.reset();
  ASSERT_GE(device.consumed.size(), written.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), device.consumed.begin()));
  EXPECT_EQ(device.plays, 1);
}

INSTANTIATE_TEST_SUITE_P(Layers, WaveBlockTest,
                         ::testing::Values(BlockCase{2, 4608, 8, 36864},     // stereo Layer II/III
                                           BlockCase{1, 2304, 16, 36864},    // one channel Layer II/III
                                           BlockCase{2, 1536, 8, 12288},     // stereo Layer I
                                           BlockCase{1, 768, 16, 12288}),    // one channel Layer I
                         test::PrintedName());

TEST(MciWaveSinkTest, SilenceCompletesTheBlockAndGoesRoundOnceMore) {
  // Stereo: 8 frames a block; one channel: 16.
  EXPECT_EQ(MciWaveSink::silent_frames(2, 0), 128u);
  EXPECT_EQ(MciWaveSink::silent_frames(2, 1), 7u + 128u);
  EXPECT_EQ(MciWaveSink::silent_frames(2, 7), 1u + 128u);
  EXPECT_EQ(MciWaveSink::silent_frames(1, 0), 256u);
  EXPECT_EQ(MciWaveSink::silent_frames(1, 5), 11u + 256u);
}

struct EndCase {
  uint32_t channels;
  uint32_t frame_bytes;
  uint32_t frames;  // real frames before the sink is destroyed
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.channels << " channels, " << c.frames << " frames of " << c.frame_bytes << " bytes";
}

class WaveEndTest : public ::testing::TestWithParam<EndCase> {};

// However far the device lags, all real audio is consumed before the
// playlist is ended, and only silence follows it.
TEST_P(WaveEndTest, PlaysAllAudioBeforeClosing) {
  const EndCase& c = GetParam();
  LazyWaveaudio device;
  const ScriptInstaller installer(device);
  auto sink = make_sink(c.channels);
  uint32_t counter = 0;
  std::vector<uint8_t> written;
  for (uint32_t i = 0; i < c.frames; ++i) {
    write_frame(*sink, c.frame_bytes, counter, written);
  }
  sink.reset();

  EXPECT_EQ(device.plays, 1);  // started, during the destruction if not before
  ASSERT_GE(device.consumed.size(), written.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), device.consumed.begin()));
  for (size_t i = written.size(); i < device.consumed.size(); ++i) ASSERT_EQ(device.consumed[i], 0) << i;
  EXPECT_EQ(device.exits_at_close, 16);
  EXPECT_EQ(device.messages.back(), pf::MCI_CLOSE);

  // The device only moved on while the sink waited, so the ring was full
  // when the playlist ended: 16 blocks of silence went in after the block
  // with the last real audio, and exactly the audio blocks were consumed.
  const uint32_t per_block = 16 / c.channels;
  const uint32_t audio_blocks = (c.frames + per_block - 1) / per_block;
  EXPECT_EQ(device.consumed_lengths.size(), audio_blocks);
}

INSTANTIATE_TEST_SUITE_P(Ends, WaveEndTest,
                         ::testing::Values(EndCase{2, 4608, 0}, EndCase{2, 4608, 3}, EndCase{2, 4608, 128},
                                           EndCase{2, 4608, 129}, EndCase{2, 4608, 300},
                                           EndCase{2, 4608, 303}, EndCase{2, 4608, 311},
                                           EndCase{2, 1536, 77}, EndCase{1, 2304, 37},
                                           EndCase{1, 2304, 256}, EndCase{1, 768, 500}),
                         test::PrintedName());

TEST(MciWaveSinkTest, ReportsMciErrors) {
  ::testing::internal::CaptureStderr();
  report_mci_error(pf::MCIERR_DEVICE_BUSY);
  report_mci_error(4242);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "MCI error: the audio device is in use\n\nMCI error #4242 has occured!\n\n");
}

TEST(MciWaveSinkTest, DeviceErrorsEndTheProgramWithCodeOne) {
  LazyWaveaudio device;
  const ScriptInstaller installer(device);
  device.refuse_open = pf::MCIERR_NO_DEVICE;
  try {
    make_sink(2);
    ADD_FAILURE() << "no exit";
  } catch (const OutputError& error) {
    EXPECT_EQ(error.exit_code, 1);
    EXPECT_EQ(error.message,
              "MCI error: the audio device cannot be opened (is there a sound card? see the -n option)\n\n");
  }

  device.refuse_open = 0;
  device.refuse_set = pf::MCIERR_UNSUPPORTED_FORMAT;
  try {
    make_sink(1);
    ADD_FAILURE() << "no exit";
  } catch (const OutputError& error) {
    EXPECT_EQ(error.exit_code, 1);
    EXPECT_EQ(error.message, "MCI error: the audio device cannot play this sample format\n\n");
  }
  EXPECT_EQ(device.messages.back(), pf::MCI_CLOSE);
}

}  // namespace
}  // namespace tembra::test
