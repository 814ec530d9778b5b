// The DART sink against a scripted mixer: the ring of 16 buffers, the start
// after 12 filled buffers, contiguous runs, missed-report recovery, the
// dynamic priority scheme and the complete playback of everything written.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "player/output/dart_sink.h"
#include "player/output/play_coordination.h"
#include "player/os2/dos_priority.h"
#include "player/os2/dos_semaphore.h"
#include "scripted_audio.h"
#include "player/output/output_error.h"
#include "support/test_support.h"
#include "support/param_names.h"

namespace tembra::test {
namespace {

using pf::ULONG;

// Writes a frame of bytes of a running pattern.
void write_frame(PcmSink& sink, uint32_t bytes, uint32_t& counter) {
  int16_t frame[PcmSink::frame_samples];
  auto* out = reinterpret_cast<uint8_t*>(frame);
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(counter++ * 7 + 1);
  sink.write(frame, bytes / 2);
}

std::vector<uint8_t> pattern(uint32_t bytes) {
  std::vector<uint8_t> expected(bytes);
  for (uint32_t i = 0; i < bytes; ++i) expected[i] = static_cast<uint8_t>(i * 7 + 1);
  return expected;
}

class DartSinkTest : public ::testing::Test {
 protected:
  DartSinkTest() : installer(mixer) { last_priority_index = 0; }

  std::unique_ptr<DartSink> make_sink(uint32_t channels, DartSettings settings = {}) {
    return std::make_unique<DartSink>(channels, 44100, settings);
  }

  // Writes whole device buffers of 4608 bytes (one stereo Layer II frame).
  void write_frames(DartSink& sink, int n) {
    for (int i = 0; i < n; ++i) {
      write_frame(sink, 4608, counter);
    }
  }

  uint32_t index_of(DartSink& sink, pf::MCI_MIX_BUFFER* buffer) {
    return static_cast<uint32_t>(buffer - sink.mix_buffer(0));
  }

  // Reports the buffers first..last (ring indices) played, in order.
  void report_range(DartSink& sink, uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) mixer.report(sink.mix_buffer(i % 16));
  }

  // The dynamic priority scheme changes thread 1: let that be a helper.
  ScopedMainThread main_thread;
  ScriptedMixer mixer;
  ScriptInstaller installer;
  uint32_t counter = 0;
};

TEST_F(DartSinkTest, OpensTheMixerAsConfigured) {
  DartSettings settings;
  settings.device_number = 3;
  auto sink = make_sink(2, settings);
  EXPECT_EQ(mixer.opened_ordinal, 3u);
  const pf::MCI_MIXSETUP_PARMS setup = mixer.setup_parameters();
  EXPECT_EQ(setup.bits_per_sample, 16u);
  EXPECT_EQ(setup.format_tag, pf::MCI_WAVE_FORMAT_PCM);
  EXPECT_EQ(setup.samples_per_sec, 44100u);
  EXPECT_EQ(setup.channels, 2u);
  EXPECT_EQ(setup.format_mode, pf::MCI_PLAY_MODE);
  EXPECT_EQ(setup.device_type, pf::MCI_DEVTYPE_WAVEFORM_AUDIO);
  EXPECT_EQ(sink->buffer_size(), 4608u);
  EXPECT_EQ(sink->queued_count(), 0);
  EXPECT_EQ(sink->last_done_index(), 15u);
  sink.reset();
  const std::vector<pf::USHORT> closing = mixer.received_messages();
  EXPECT_NE(std::find(closing.begin(), closing.end(), pf::MCI_STOP), closing.end());
  EXPECT_EQ(closing.back(), pf::MCI_CLOSE);
}

TEST_F(DartSinkTest, StartsAfterTwelveBuffersAndFeedsContiguousRuns) {
  auto sink = make_sink(2);
  mixer.close_gate();
  write_frames(*sink, 12);
  mixer.wait_for_calls(1);
  // The feeder is held inside its first call. Two buffers come back, and
  // five more are filled: buffers 12 to 15 and 0.
  report_range(*sink, 0, 1);
  write_frames(*sink, 5);
  EXPECT_EQ(sink->queued_count(), 15);
  mixer.open_gate();
  mixer.wait_for_calls(3);
  const std::vector<ScriptedMixer::WriteCall> calls = mixer.write_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(index_of(*sink, calls[0].first), 0u);
  EXPECT_EQ(calls[0].count, 12u);
  EXPECT_EQ(index_of(*sink, calls[1].first), 12u);  // up to buffer 15, no further
  EXPECT_EQ(calls[1].count, 4u);
  EXPECT_EQ(index_of(*sink, calls[2].first), 0u);
  EXPECT_EQ(calls[2].count, 1u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sink->mix_buffer(static_cast<uint32_t>(i))->buffer_length, 4608u);

  mixer.set_automatic();
  report_range(*sink, 2, 16);
  sink.reset();
}

TEST_F(DartSinkTest, WriterWaitsWhenAllSixteenBuffersAreInUse) {
  auto sink = make_sink(2);
  write_frames(*sink, 15);  // never waits: buffer 15 is being filled
  std::atomic<int> done{0};
  std::thread writer([&] {
    write_frames(*sink, 1);  // hands over buffer 15, then needs buffer 0 back
    done = 1;
  });
  mixer.wait_for_buffers(16);  // all 16 buffers are with the mixer
  EXPECT_EQ(done.load(), 0);
  report_range(*sink, 0, 0);
  writer.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(sink->queued_count(), 15);
  mixer.set_automatic();
  report_range(*sink, 1, 16);
  sink.reset();
}

TEST_F(DartSinkTest, MissedReportIsRecovered) {
  auto sink = make_sink(2);
  write_frames(*sink, 12);
  mixer.wait_for_calls(1);
  report_range(*sink, 0, 3);
  ASSERT_EQ(sink->queued_count(), 8);
  ASSERT_EQ(sink->unclaimed_free_buffers(), 4u);

  // Buffer 5 is reported while buffer 4 was expected.
  EXPECT_EQ(mixer.report(sink->mix_buffer(5)), 1);
  std::vector<ScriptedMixer::WriteCall> calls = mixer.write_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(index_of(*sink, calls[1].first), 4u);  // queued once more
  EXPECT_EQ(calls[1].count, 1u);
  EXPECT_EQ(sink->queued_count(), 6);
  EXPECT_EQ(sink->unclaimed_free_buffers(), 6u);
  EXPECT_EQ(sink->last_done_index(), 5u);

  // Other unexpected buffers change nothing; neither do other flags.
  for (uint32_t other : {4u, 5u, 8u, 12u}) mixer.report(sink->mix_buffer(other));
  mixer.report(sink->mix_buffer(6), 0);
  mixer.report(sink->mix_buffer(6), pf::MIX_STREAM_ERROR);
  EXPECT_EQ(mixer.write_calls().size(), 2u);
  EXPECT_EQ(sink->queued_count(), 6);
  EXPECT_EQ(sink->unclaimed_free_buffers(), 6u);
  EXPECT_EQ(sink->last_done_index(), 5u);

  // Buffer 6 is expected next; a report with the stream error flag counts.
  mixer.report(sink->mix_buffer(6), pf::MIX_WRITE_COMPLETE | pf::MIX_STREAM_ERROR);
  EXPECT_EQ(sink->queued_count(), 5);
  EXPECT_EQ(sink->last_done_index(), 6u);

  mixer.set_automatic();
  report_range(*sink, 7, 11);
  sink.reset();
}

TEST_F(DartSinkTest, DynamicPriorityFollowsTheQueueWithSchemeZero) {
  auto sink = make_sink(2);
  write_frames(*sink, 13);
  mixer.wait_for_calls(1);
  ULONG priority_class = 0;
  pf::LONG level = 0;
  for (uint32_t i = 0; i < 11; ++i) {
    mixer.report(sink->mix_buffer(i));
    const int queued = sink->queued_count();
    ASSERT_EQ(queued, 12 - static_cast<int>(i));
    pf::query_priority(1, &priority_class, &level);
    EXPECT_EQ(priority_class, priority_ladder[queued].priority_class) << "queued " << queued;
    EXPECT_EQ(level, priority_ladder[queued].delta) << "queued " << queued;
  }
  // 12 queued: idle time, delta 31; 2 queued: time critical, delta 28.
  EXPECT_EQ(priority_ladder[12].priority_class, pf::PRTYC_IDLETIME);
  EXPECT_EQ(priority_ladder[12].delta, 31);
  EXPECT_EQ(priority_class, pf::PRTYC_TIMECRITICAL);
  EXPECT_EQ(level, 28);
  mixer.set_automatic();
  report_range(*sink, 11, 12);
  sink.reset();
}

class FixedPriorityTest : public DartSinkTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FixedPriorityTest, LadderIsNeverApplied) {
  pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_FOREGROUNDSERVER, 7, 1);
  DartSettings settings;
  settings.priority_scheme = GetParam();
  auto sink = make_sink(2, settings);
  mixer.set_automatic();
  write_frames(*sink, 14);
  sink.reset();
  ULONG priority_class = 0;
  pf::LONG level = 0;
  pf::query_priority(1, &priority_class, &level);
  EXPECT_EQ(priority_class, pf::PRTYC_FOREGROUNDSERVER);
  EXPECT_EQ(level, 7);
}

INSTANTIATE_TEST_SUITE_P(Schemes, FixedPriorityTest, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                           return "scheme" + std::to_string(param.param);
                         });

// Everything written is played, in order, whatever the buffer size.
struct PlayoutCase {
  uint32_t channels;
  uint32_t frame_bytes;  // 1536 Layer I stereo, 4608 Layer II stereo, 2304 Layer II mono ...
  int frames;
  uint32_t wanted_size;  // -z, 0 = recommended
  uint32_t recommended;
  uint32_t buffer_size;  // what the sink uses
};

void PrintTo(const PlayoutCase& c, std::ostream* os) {
  *os << c.frames << " frames of " << c.frame_bytes << " bytes, " << c.channels << " channels, z "
      << c.wanted_size << ", recommended " << c.recommended;
}

class DartPlayoutTest : public DartSinkTest, public ::testing::WithParamInterface<PlayoutCase> {};

TEST_P(DartPlayoutTest, PlaysEveryByteInOrder) {
  const PlayoutCase& c = GetParam();
  mixer.recommended_size = c.recommended;
  mixer.set_automatic();
  DartSettings settings;
  settings.buffer_size = c.wanted_size;
  auto sink = make_sink(c.channels, settings);
  EXPECT_EQ(sink->buffer_size(), c.buffer_size);
  for (int i = 0; i < c.frames; ++i) {
    write_frame(*sink, c.frame_bytes, counter);
  }
  sink.reset();
  const uint32_t total = c.frame_bytes * static_cast<uint32_t>(c.frames);
  EXPECT_EQ(mixer.played_bytes(), pattern(total));
  // Full buffers, then the partly filled last one with its own length.
  const std::vector<ULONG> lengths = mixer.played_lengths();
  ASSERT_EQ(lengths.size(), (total + c.buffer_size - 1) / c.buffer_size);
  for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], c.buffer_size);
  if (!lengths.empty()) {
    EXPECT_EQ(lengths.back(), total - c.buffer_size * (lengths.size() - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    BufferSizes, DartPlayoutTest,
    ::testing::Values(PlayoutCase{2, 4608, 40, 0, 4608, 4608},        // recommended size
                      PlayoutCase{2, 4608, 40, 0, 8820, 8820},        // frames straddle buffers
                      PlayoutCase{2, 4608, 30, 16384, 4608, 16384},   // -z 16384
                      PlayoutCase{2, 1536, 50, 1000, 4608, 1000},     // below one frame
                      PlayoutCase{2, 1536, 7, 4, 4608, 4},            // one sample frame per buffer
                      PlayoutCase{2, 4608, 3, 3, 4608, 4},            // raised to one sample frame
                      PlayoutCase{2, 4608, 9, 4607, 4608, 4604},      // whole sample frames only
                      PlayoutCase{1, 2304, 5, 2, 4608, 2},           // one channel, tiny buffers
                      PlayoutCase{1, 768, 40, 0, 4608, 4608},         // Layer I, one channel
                      PlayoutCase{2, 4608, 3, 0, 4608, 4608},         // fewer than 12 buffers
                      PlayoutCase{2, 4608, 0, 0, 4608, 4608},         // nothing at all
                      PlayoutCase{2, 4608, 20, 100000000, 4608, 1u << 20}),  // capped
    test::PrintedName());

TEST_F(DartSinkTest, DeviceErrorsEndTheProgramWithCodeTwo) {
  mixer.refuse_open = pf::MCIERR_NO_DEVICE;
  try {
    make_sink(2);
    ADD_FAILURE() << "no exit";
  } catch (const OutputError& error) {
    EXPECT_EQ(error.exit_code, 2);
    // The code on its own line, the reason, and what to do without the device.
    EXPECT_EQ(error.message.rfind("error 5006 accessing device\n"
                                  "the audio device cannot be opened (is there a sound card? see the -n option)",
                                  0),
              0u)
        << error.message;
    EXPECT_NE(error.message.find("\nTo go on without this device: -s writes the sound to testout.raw"),
              std::string::npos)
        << error.message;
    EXPECT_EQ(error.stream, OutputError::Stream::standard_error);
  }

  mixer.refuse_open = 0;
  mixer.refuse_setup = pf::MCIERR_UNSUPPORTED_FORMAT;
  try {
    make_sink(2);
    ADD_FAILURE() << "no exit";
  } catch (const OutputError& error) {
    EXPECT_EQ(error.exit_code, 2);
    EXPECT_EQ(error.message, "error 5008 accessing device\nthe audio device cannot play this sample format\n");
  }
  EXPECT_EQ(mixer.received_messages().back(), pf::MCI_CLOSE);  // the opened device is closed again
}

TEST_F(DartSinkTest, HoldsThePlayingSemaphoreWithSynchronizedCopies) {
  const TempDir runtime("runtime");
  const std::string old = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  DartSettings settings;
  settings.synchronize_copies = true;
  auto sink = make_sink(2, settings);
  pf::HMTX probe = nullptr;
  EXPECT_EQ(pf::DosCreateMutexSem(playing_semaphore_name, &probe, pf::DC_SEM_SHARED, false),
            pf::ERROR_DUPLICATE_NAME);
  ASSERT_EQ(pf::DosOpenMutexSem(playing_semaphore_name, &probe), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(probe, pf::SEM_IMMEDIATE_RETURN), pf::ERROR_TIMEOUT);
  EXPECT_EQ(pf::DosCloseMutexSem(probe), pf::NO_ERROR);
  sink.reset();
  ASSERT_EQ(pf::DosCreateMutexSem(playing_semaphore_name, &probe, pf::DC_SEM_SHARED, true), pf::NO_ERROR);
  EXPECT_EQ(pf::DosCloseMutexSem(probe), pf::NO_ERROR);
  if (old.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
}

}  // namespace
}  // namespace tembra::test
