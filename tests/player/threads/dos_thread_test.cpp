// Threads, sleeping and the mapping of OS/2 priorities onto Linux.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>

#include "player/os2/dos_priority.h"
#include "player/os2/dos_thread.h"
#include "scripted_audio.h"

namespace tembra::test {
namespace {

// Creates threads and waits for them, then checks how OS/2 priority classes and levels turn into
// Linux nice values and scheduling policies. The thread functions reach their test through the
// globals here, which a test sets before it creates its thread. For priorities, the new thread is
// held back until the change is made and then reports its own scheduling. What is expected depends
// on the rights of the process, so the tests pass with and without permission to raise priority.
std::atomic<int> ran{0};

void count_run(uintptr_t amount) { ran += static_cast<int>(amount); }

TEST(DosThreadTest, CreatedThreadsRunAndAreWaitedFor) {
  ran = 0;
  pf::TID first = 0;
  pf::TID second = 0;
  ASSERT_EQ(pf::DosCreateThread(&first, count_run, 1, pf::CREATE_READY, 65536), pf::NO_ERROR);
  ASSERT_EQ(pf::DosCreateThread(&second, count_run, 10, pf::CREATE_READY, 65536), pf::NO_ERROR);
  // Ids of created threads start at 2; the priority tests below use 1 for the main thread.
  EXPECT_GE(first, 2u);
  EXPECT_NE(first, second);
  EXPECT_EQ(pf::DosWaitThread(&first, pf::DCWW_WAIT), pf::NO_ERROR);
  EXPECT_EQ(pf::DosWaitThread(&second, pf::DCWW_WAIT), pf::NO_ERROR);
  // The amounts 1 and 10 differ, so a sum of 11 shows that both threads ran with their own
  // argument.
  EXPECT_EQ(ran.load(), 11);
  EXPECT_EQ(pf::DosWaitThread(&first, pf::DCWW_WAIT), pf::ERROR_INVALID_THREADID);  // already gone
  pf::TID none = 0;
  EXPECT_EQ(pf::DosWaitThread(&none, pf::DCWW_WAIT), pf::ERROR_INVALID_PARAMETER);
}

std::atomic<bool> release_blocker{false};

void block_until_released(uintptr_t) {
  while (!release_blocker.load()) pf::DosSleep(1);
}

// The thread is held in its loop until the flag is set; otherwise it could end before the
// DCWW_NOWAIT call and the result would depend on timing.
TEST(DosThreadTest, NoWaitReportsARunningThread) {
  release_blocker = false;
  pf::TID tid = 0;
  ASSERT_EQ(pf::DosCreateThread(&tid, block_until_released, 0, pf::CREATE_READY, 0), pf::NO_ERROR);
  EXPECT_EQ(pf::DosWaitThread(&tid, pf::DCWW_NOWAIT), pf::ERROR_THREAD_NOT_TERMINATED);
  release_blocker = true;
  EXPECT_EQ(pf::DosWaitThread(&tid, pf::DCWW_WAIT), pf::NO_ERROR);
}

TEST(DosPriorityTest, ClassesAndLevelsMapOntoNiceValues) {
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_REGULAR, 0, 0), 0);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_REGULAR, 31, 0), -5);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_FOREGROUNDSERVER, 0, 0), -5);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_FOREGROUNDSERVER, 31, 0), -10);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_TIMECRITICAL, 0, 0), -10);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_TIMECRITICAL, 28, 0), -19);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_TIMECRITICAL, 31, 0), -20);
  // The third argument is a base nice value added to the mapped one: -20 with a base of 5 gives
  // -15.
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_TIMECRITICAL, 31, 5), -15);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_REGULAR, 0, 10), 10);
  EXPECT_EQ(pf::mapped_nice(pf::PRTYC_IDLETIME, 31, 0), 20);  // not a nice value: SCHED_IDLE
  // Higher class or level, never lower priority.
  int previous = 20;
  // previous is carried from one class into the next, so the borders are checked too: regular
  // level 31 and foreground server level 0 both give -5, which the comparison allows.
  for (pf::ULONG priority_class : {pf::PRTYC_REGULAR, pf::PRTYC_FOREGROUNDSERVER, pf::PRTYC_TIMECRITICAL})
    for (pf::LONG level = 0; level <= 31; ++level) {
      const int nice = pf::mapped_nice(priority_class, level, 0);
      EXPECT_LE(nice, previous);
      previous = nice;
    }
}

// Each call has one wrong argument: the scope, a class outside the known ones, level 32 just above
// the highest of 31, and the id of a thread that does not exist.
TEST(DosPriorityTest, RejectsWhatOs2Rejects) {
  EXPECT_EQ(pf::DosSetPriority(pf::PRTYS_PROCESS, pf::PRTYC_REGULAR, 0, 0), pf::ERROR_INVALID_SCOPE);
  EXPECT_EQ(pf::DosSetPriority(pf::PRTYS_THREAD, 5, 0, 0), pf::ERROR_INVALID_PCLASS);
  EXPECT_EQ(pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_REGULAR, 32, 0), pf::ERROR_INVALID_PDELTA);
  EXPECT_EQ(pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_REGULAR, 0, 60), pf::ERROR_INVALID_THREADID);
}

// What a thread's scheduling is, seen from inside it.
struct Seen {
  // Neither -1 nor 99 is a valid result, so a report that was never written cannot pass.
  int policy = -1;
  int nice = 99;
};

// The test opens the gate with set once the priority is changed; the thread answers with seen
// after it has filled result.
struct PriorityWork {
  pf::ULONG priority_class;
  pf::LONG level;
  std::atomic<bool> set{false};
  std::atomic<bool> seen{false};
  Seen result;
};

// Points at a job on the stack of the running test, so the thread that uses it has to end before
// the job goes out of scope.
PriorityWork* work = nullptr;

void report_scheduling(uintptr_t) {
  while (!work->set.load()) pf::DosSleep(1);
  // On Linux both calls with 0 act on the calling thread, not on the whole process.
  work->result.policy = sched_getscheduler(0);
  work->result.nice = getpriority(PRIO_PROCESS, 0);
  // Stored last: the atomic store publishes the plain fields of result to the test thread.
  work->seen = true;
}

// Another thread's priority is changed only as far as it can be changed
// back; that thread then sees the mapped scheduling.
TEST(DosPriorityTest, OtherThreadsGetTheMappedScheduling) {
  const ScopedMainThread main_thread;  // the probe starts from a thread of normal scheduling
  const pf::PriorityRights rights = pf::priority_rights();
  struct Case {
    pf::ULONG priority_class;
    pf::LONG level;
  };
  for (const Case c : {Case{pf::PRTYC_TIMECRITICAL, 31}, Case{pf::PRTYC_REGULAR, 0},
                       Case{pf::PRTYC_FOREGROUNDSERVER, 15}, Case{pf::PRTYC_IDLETIME, 0}}) {
    PriorityWork job{c.priority_class, c.level, {}, {}, {}};
    work = &job;
    pf::TID tid = 0;
    ASSERT_EQ(pf::DosCreateThread(&tid, report_scheduling, 0, pf::CREATE_READY, 0), pf::NO_ERROR);
    // The new thread inherits the nice value of its creator, so this is also where that thread
    // starts.
    const int start_nice = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(pf::DosSetPriority(pf::PRTYS_THREAD, c.priority_class, c.level, tid), pf::NO_ERROR);
    pf::ULONG recorded_class = 0;
    pf::LONG recorded_level = 0;
    // The recorded class and level are those asked for, even where the process lacks the rights to
    // apply them fully.
    pf::query_priority(tid, &recorded_class, &recorded_level);
    EXPECT_EQ(recorded_class, c.priority_class);
    EXPECT_EQ(recorded_level, c.level);
    job.set = true;
    pf::DosWaitThread(&tid, pf::DCWW_WAIT);
    ASSERT_TRUE(job.seen.load());
    if (c.priority_class == pf::PRTYC_IDLETIME) {
      // Without the right to leave SCHED_IDLE the thread is not put there, as it could not be
      // brought back.
      EXPECT_EQ(job.result.policy, rights.leave_idle ? SCHED_IDLE : SCHED_OTHER);
    } else {
      EXPECT_EQ(job.result.policy, SCHED_OTHER);
      const int wanted = pf::mapped_nice(c.priority_class, c.level, rights.base_nice);
      int expected = wanted;
      // Raising stops at the lowest nice value the process may set. With a start of 0 and a wanted
      // -20, a limit of -10 gives -10 and a limit of 0 leaves 0.
      if (wanted < start_nice) expected = std::max(wanted, std::min(rights.lowest_nice, start_nice));
      // Lowering is skipped when it could not be undone: from -5 with a limit of 0, a wanted 0
      // leaves the thread at -5.
      if (wanted > start_nice && rights.lowest_nice > start_nice) expected = start_nice;
      EXPECT_EQ(job.result.nice, expected) << "class " << c.priority_class << " level " << c.level;
    }
  }
}

// A thread made by an idle-time thread starts idle too; it leaves idle time
// when it asks for a higher class, if the process may leave it.
TEST(DosPriorityTest, ThreadOfAnIdleCreatorCanRiseAgain) {
  const pf::PriorityRights rights = pf::priority_rights();
  PriorityWork job{pf::PRTYC_TIMECRITICAL, 31, {}, {}, {}};
  work = &job;
  // Runs in a thread of its own, so that the test's thread does not stay idle when the process may
  // not leave that policy.
  std::thread creator([] {
    pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_IDLETIME, 0, 0);
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
    pf::TID tid = 0;
    ASSERT_EQ(pf::DosCreateThread(&tid, [](uintptr_t) {
      pf::DosSetPriority(pf::PRTYS_THREAD, work->priority_class, work->level, 0);
      // Set by the thread itself, because report_scheduling would otherwise wait for it forever.
      work->set = true;
      report_scheduling(0);
    }, 0, pf::CREATE_READY, 0), pf::NO_ERROR);
    pf::DosWaitThread(&tid, pf::DCWW_WAIT);
    pf::detail::forget_thread_priority();
  });
  creator.join();
  ASSERT_TRUE(job.seen.load());
  EXPECT_EQ(job.result.policy, rights.leave_idle ? SCHED_OTHER : SCHED_IDLE);
}

TEST(DosPriorityTest, NoChangeClassMovesTheLevel) {
  const ScopedMainThread main_thread;
  ASSERT_EQ(pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_REGULAR, 20, 1), pf::NO_ERROR);
  // With PRTYC_NOCHANGE the level is a difference from the current one: 20 + 15 is 35, held at 31,
  // and the later -31 brings it to 0.
  ASSERT_EQ(pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_NOCHANGE, 15, 1), pf::NO_ERROR);
  pf::ULONG priority_class = 0;
  pf::LONG level = 0;
  pf::query_priority(1, &priority_class, &level);
  EXPECT_EQ(priority_class, pf::PRTYC_REGULAR);
  EXPECT_EQ(level, 31);
  ASSERT_EQ(pf::DosSetPriority(pf::PRTYS_THREAD, pf::PRTYC_NOCHANGE, -31, 1), pf::NO_ERROR);
  pf::query_priority(1, &priority_class, &level);
  EXPECT_EQ(level, 0);
}

}  // namespace
}  // namespace tembra::test
