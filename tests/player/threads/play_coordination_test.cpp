// The dynamic priority ladder and the playing semaphore's protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <string>

#include "player/output/play_coordination.h"
#include "player/os2/dos_priority.h"
#include "player/os2/dos_semaphore.h"
#include "scripted_audio.h"
#include "player/output/output_error.h"
#include "support/test_support.h"

namespace tembra::test {
namespace {

// One expected row of priority_ladder: queued is the index into the table, and the other two
// fields are what the table must hold there and what thread 1 must end up with.
struct Rung {
  int queued;
  pf::ULONG priority_class;
  pf::LONG delta;
};

void PrintTo(const Rung& r, std::ostream* os) { *os << r.queued << " buffers queued"; }

class LadderTest : public ::testing::TestWithParam<Rung> {};

TEST_P(LadderTest, StepAppliesTheRungToTheMainThread) {
  const Rung& rung = GetParam();
  // Must exist before the first priority is set below, because those calls address thread 1.
  const ScopedMainThread main_thread;
  EXPECT_EQ(priority_ladder[rung.queued].priority_class, rung.priority_class);
  EXPECT_EQ(priority_ladder[rung.queued].delta, rung.delta);

  // Regular class with level 9 matches no rung, so a step that did nothing could not pass the
  // checks below.
  pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_REGULAR, 9, 1);
  // The remembered index has to differ from the count, or the step would take it for a repeat and
  // set nothing. Count 0 therefore starts from 1, and all other counts start from 0.
  last_priority_index = rung.queued == 0 ? 1 : 0;
  dynamic_priority_step(rung.queued);
  EXPECT_EQ(last_priority_index.load(), rung.queued);
  pf::ULONG priority_class = 0;
  pf::LONG level = 0;
  pf::query_priority(1, &priority_class, &level);
  EXPECT_EQ(priority_class, rung.priority_class);
  EXPECT_EQ(level, rung.delta);

  // The same count again changes nothing.
  pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_REGULAR, 9, 1);
  // last_priority_index already equals the count, so the priority just put back to regular 9 must
  // survive this call.
  dynamic_priority_step(rung.queued);
  pf::query_priority(1, &priority_class, &level);
  EXPECT_EQ(priority_class, pf::PRTYC_REGULAR);
  EXPECT_EQ(level, 9);
  // The index outlives this test, so it is not left at the last rung.
  last_priority_index = 0;
}

INSTANTIATE_TEST_SUITE_P(
    AllCounts, LadderTest,
    ::testing::Values(Rung{0, pf::PRTYC_TIMECRITICAL, 31}, Rung{1, pf::PRTYC_TIMECRITICAL, 30},
                      Rung{2, pf::PRTYC_TIMECRITICAL, 28}, Rung{3, pf::PRTYC_TIMECRITICAL, 15},
                      Rung{4, pf::PRTYC_TIMECRITICAL, 0}, Rung{5, pf::PRTYC_FOREGROUNDSERVER, 31},
                      Rung{6, pf::PRTYC_FOREGROUNDSERVER, 15}, Rung{7, pf::PRTYC_REGULAR, 31},
                      Rung{8, pf::PRTYC_REGULAR, 15}, Rung{9, pf::PRTYC_REGULAR, 4},
                      Rung{10, pf::PRTYC_REGULAR, 2}, Rung{11, pf::PRTYC_REGULAR, 0},
                      Rung{12, pf::PRTYC_IDLETIME, 31}, Rung{13, pf::PRTYC_IDLETIME, 15},
                      Rung{14, pf::PRTYC_IDLETIME, 0}, Rung{15, pf::PRTYC_IDLETIME, 0}),
    [](const ::testing::TestParamInfo<Rung>& param) { return "queued" + std::to_string(param.param.queued); });

// Gives each test a runtime directory of its own, so that a semaphore held elsewhere on the
// machine cannot disturb the results.
class PlayingSemaphoreTest : public ::testing::Test {
 protected:
  PlayingSemaphoreTest() : runtime("runtime") {
    // The value is copied before setenv, which may invalidate the pointer from getenv. When the
    // variable is unset, saved stays empty and the destructor unsets it again.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  ~PlayingSemaphoreTest() override {
    if (saved.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
  TempDir runtime;
  std::string saved;
};

TEST_F(PlayingSemaphoreTest, TakenQuietlyWhenFree) {
  ::testing::internal::CaptureStdout();
  acquire_playing_semaphore();
  pf::HMTX other = nullptr;
  // A refused creation under the same name shows that the semaphore is held; other receives no
  // handle to close here.
  EXPECT_EQ(pf::DosCreateMutexSem(playing_semaphore_name, &other, pf::DC_SEM_SHARED, true),
            pf::ERROR_DUPLICATE_NAME);
  release_playing_semaphore();
  release_playing_semaphore();  // a second release does nothing
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Creation succeeds only if the release gave up the name itself, not just the ownership.
  ASSERT_EQ(pf::DosCreateMutexSem(playing_semaphore_name, &other, pf::DC_SEM_SHARED, true), pf::NO_ERROR);
  pf::DosCloseMutexSem(other);
}

TEST_F(PlayingSemaphoreTest, AnnouncesTheWaitWhileAnotherHandleHoldsIt) {
  pf::HMTX holder = nullptr;
  // The last argument makes this thread the owner from the start, so the player thread cannot get
  // through before the release below.
  ASSERT_EQ(pf::DosCreateMutexSem(playing_semaphore_name, &holder, pf::DC_SEM_SHARED, true), pf::NO_ERROR);
  ::testing::internal::CaptureStdout();
  std::atomic<bool> acquired{false};
  std::thread player([&] {
    acquire_playing_semaphore();
    acquired = true;
    release_playing_semaphore();
  });
  // Whether the player already waits or not, it gets the semaphore only
  // after this release, and it has said that it waits.
  EXPECT_FALSE(acquired.load());
  EXPECT_EQ(pf::DosReleaseMutexSem(holder), pf::NO_ERROR);
  // The join comes before the output is read, since the player thread prints the waiting line.
  player.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Locking global active semaphore...\n");
  // The handle stays open until the player is done. The name thus still exists after the release,
  // and a player that starts late also finds it taken and prints the line.
  EXPECT_EQ(pf::DosCloseMutexSem(holder), pf::NO_ERROR);
}

TEST_F(PlayingSemaphoreTest, UnusableDirectoryMeansNoSemaphore) {
  // Directories cannot be created under /proc, even by root, so this fails whoever runs the test.
  setenv("XDG_RUNTIME_DIR", "/proc/nonexistent", 1);
  try {
    acquire_playing_semaphore();
    ADD_FAILURE() << "no exit";
  } catch (const OutputError& error) {
    EXPECT_EQ(error.exit_code, 2);
    EXPECT_EQ(error.stream, OutputError::Stream::standard_output);
    EXPECT_EQ(error.message,
              "Can't create global active semaphore: can't create directory '/proc/nonexistent/tembra': "
              "No such file or directory\n");
  }
}

}  // namespace
}  // namespace tembra::test
