// Event and mutex semaphores, the named one shared between processes
// included, and how the death of its owner is noticed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "player/os2/dos_semaphore.h"
#include "player/os2/dos_thread.h"
#include "support/test_support.h"

namespace tembra::test {
namespace {

namespace pf = tembra::platform;

// Drives event and mutex semaphores through their calls and checks the return code of each step,
// since that code is how a caller learns of posts, ownership and timeouts. The private semaphores
// are exercised between threads of one process. The named mutexes run in a fixture that points
// XDG_RUNTIME_DIR at a temporary directory, first with two handles in one process and then with
// forked children. Those children end while they own the mutex, and the parent checks what the
// next user of the name gets.
TEST(EventSemaphoreTest, ResetReturnsThePostsSinceTheLastReset) {
  pf::HEV event = nullptr;
  ASSERT_EQ(pf::DosCreateEventSem(nullptr, &event, 0, false), pf::NO_ERROR);
  // Starts at 99 so that the 0 below proves the count is written even when the call returns
  // ERROR_ALREADY_RESET.
  pf::ULONG count = 99;
  EXPECT_EQ(pf::DosResetEventSem(event, &count), pf::ERROR_ALREADY_RESET);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pf::DosWaitEventSem(event, pf::SEM_IMMEDIATE_RETURN), pf::ERROR_TIMEOUT);
  EXPECT_EQ(pf::DosPostEventSem(event), pf::NO_ERROR);
  // A repeated post is reported as ERROR_ALREADY_POSTED but still counted, so one successful post
  // and two repeats make 3.
  EXPECT_EQ(pf::DosPostEventSem(event), pf::ERROR_ALREADY_POSTED);
  EXPECT_EQ(pf::DosPostEventSem(event), pf::ERROR_ALREADY_POSTED);
  EXPECT_EQ(pf::DosWaitEventSem(event, pf::SEM_INDEFINITE_WAIT), pf::NO_ERROR);  // stays posted
  EXPECT_EQ(pf::DosQueryEventSem(event, &count), pf::NO_ERROR);
  EXPECT_EQ(count, 3u);
  // The query before left the count alone, so the reset still returns 3; it also clears the posted
  // state, which is why the next wait times out.
  EXPECT_EQ(pf::DosResetEventSem(event, &count), pf::NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(pf::DosWaitEventSem(event, 10), pf::ERROR_TIMEOUT);
  EXPECT_EQ(pf::DosCloseEventSem(event), pf::NO_ERROR);
  EXPECT_EQ(pf::DosCreateEventSem("\\SEM32\\NAMED", &event, 0, false), pf::ERROR_INVALID_NAME);
}

TEST(EventSemaphoreTest, PostsFromAnotherThreadWakeTheWaiterAndAllCount) {
  pf::HEV event = nullptr;
  ASSERT_EQ(pf::DosCreateEventSem(nullptr, &event, 0, false), pf::NO_ERROR);
  std::thread poster([event] {
    for (int i = 0; i < 1000; ++i) pf::DosPostEventSem(event);
  });
  pf::ULONG total = 0;
  // A post that lands between the wait and the reset is returned by that reset, and a later one
  // posts the event again. The sum therefore reaches exactly 1000 however the posts are grouped,
  // say 400 and then 600; a lost post would leave the loop waiting forever.
  while (total < 1000) {
    ASSERT_EQ(pf::DosWaitEventSem(event, pf::SEM_INDEFINITE_WAIT), pf::NO_ERROR);
    pf::ULONG count = 0;
    pf::DosResetEventSem(event, &count);
    total += count;
  }
  // Joined before the close, so that no post can reach a closed handle.
  poster.join();
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(pf::DosCloseEventSem(event), pf::NO_ERROR);
}

TEST(MutexSemaphoreTest, PrivateMutexIsOwnedByOneThreadAndMayBeRequestedAgain) {
  pf::HMTX mutex = nullptr;
  // The last argument makes the creator the owner, so the request that follows is the second level
  // and two releases are needed.
  ASSERT_EQ(pf::DosCreateMutexSem(nullptr, &mutex, 0, true), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(mutex, pf::SEM_INDEFINITE_WAIT), pf::NO_ERROR);  // nested
  std::atomic<pf::APIRET> other{1};
  // This has to come from another thread, because the owner's own request would succeed as a
  // nested one.
  std::thread([&] { other = pf::DosRequestMutexSem(mutex, pf::SEM_IMMEDIATE_RETURN); }).join();
  EXPECT_EQ(other.load(), pf::ERROR_TIMEOUT);
  std::thread([&] { other = pf::DosReleaseMutexSem(mutex); }).join();
  EXPECT_EQ(other.load(), pf::ERROR_NOT_OWNER);
  EXPECT_EQ(pf::DosReleaseMutexSem(mutex), pf::NO_ERROR);
  EXPECT_EQ(pf::DosReleaseMutexSem(mutex), pf::NO_ERROR);
  // Both levels are given back by now, so a third release comes from a thread that no longer owns
  // the mutex.
  EXPECT_EQ(pf::DosReleaseMutexSem(mutex), pf::ERROR_NOT_OWNER);

  // A waiting thread gets it when it is released.
  ASSERT_EQ(pf::DosRequestMutexSem(mutex, pf::SEM_INDEFINITE_WAIT), pf::NO_ERROR);
  // The waiter may ask before or after the release below; both orders must end with NO_ERROR.
  std::thread waiter([&] {
    other = pf::DosRequestMutexSem(mutex, pf::SEM_INDEFINITE_WAIT);
    pf::DosReleaseMutexSem(mutex);
  });
  EXPECT_EQ(pf::DosReleaseMutexSem(mutex), pf::NO_ERROR);
  waiter.join();
  EXPECT_EQ(other.load(), pf::NO_ERROR);
  EXPECT_EQ(pf::DosCloseMutexSem(mutex), pf::NO_ERROR);
}

// Named semaphores live in a directory of this test's own.
class NamedMutexTest : public ::testing::Test {
 protected:
  NamedMutexTest() : runtime("runtime") {
    // Copied into a string because the setenv that follows may invalidate the pointer from getenv.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  // The body runs before the members are destroyed, so the variable stops naming the directory
  // while runtime still exists.
  ~NamedMutexTest() override {
    if (saved.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }

  static constexpr const char* name = "\\SEM32\\TEMBRA\\TEST";
  TempDir runtime;
  std::string saved;
};

TEST_F(NamedMutexTest, ExistsWhileOpenAndIsSharedByName) {
  pf::HMTX first = nullptr;
  pf::HMTX second = nullptr;
  EXPECT_EQ(pf::DosOpenMutexSem(name, &second), pf::ERROR_INVALID_PARAMETER);  // not there
  ASSERT_EQ(pf::DosCreateMutexSem(name, &first, pf::DC_SEM_SHARED, true), pf::NO_ERROR);
  // The same name in lower case counts as a duplicate, so names are compared without regard to
  // case.
  EXPECT_EQ(pf::DosCreateMutexSem("\\sem32\\tembra\\test", &second, pf::DC_SEM_SHARED, true),
            pf::ERROR_DUPLICATE_NAME);
  ASSERT_EQ(pf::DosOpenMutexSem(name, &second), pf::NO_ERROR);
  // Two handles behave like two processes.
  EXPECT_EQ(pf::DosRequestMutexSem(second, pf::SEM_IMMEDIATE_RETURN), pf::ERROR_TIMEOUT);
  EXPECT_EQ(pf::DosRequestMutexSem(second, 50), pf::ERROR_TIMEOUT);
  EXPECT_EQ(pf::DosReleaseMutexSem(first), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(second, pf::SEM_IMMEDIATE_RETURN), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(first, pf::SEM_IMMEDIATE_RETURN), pf::ERROR_TIMEOUT);
  // Closing an owned handle releases it; the name lives on while a handle is open.
  EXPECT_EQ(pf::DosCloseMutexSem(second), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(first, pf::SEM_IMMEDIATE_RETURN), pf::NO_ERROR);
  // The name is still taken although the second handle is closed, because the first one is open.
  EXPECT_EQ(pf::DosCreateMutexSem(name, &second, 0, false), pf::ERROR_DUPLICATE_NAME);
  EXPECT_EQ(pf::DosCloseMutexSem(first), pf::NO_ERROR);
  // Gone with its last handle.
  EXPECT_EQ(pf::DosOpenMutexSem(name, &second), pf::ERROR_INVALID_PARAMETER);
  // Created without an owner this time, so the immediate request succeeds as a first one.
  ASSERT_EQ(pf::DosCreateMutexSem(name, &second, 0, false), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(second, pf::SEM_IMMEDIATE_RETURN), pf::NO_ERROR);
  EXPECT_EQ(pf::DosCloseMutexSem(second), pf::NO_ERROR);
}

// The three names fail in different ways: no prefix at all, the prefix with nothing after it, and
// a different prefix.
TEST_F(NamedMutexTest, RejectsNamesOutsideTheSemaphoreSpace) {
  pf::HMTX mutex = nullptr;
  EXPECT_EQ(pf::DosCreateMutexSem("PLAYING", &mutex, 0, false), pf::ERROR_INVALID_NAME);
  EXPECT_EQ(pf::DosCreateMutexSem("\\SEM32\\", &mutex, 0, false), pf::ERROR_INVALID_NAME);
  EXPECT_EQ(pf::DosOpenMutexSem("\\QUEUES\\X", &mutex), pf::ERROR_INVALID_NAME);
}

// A child process that takes the semaphore and is killed while it holds it.
TEST_F(NamedMutexTest, DeathOfTheOwnerIsNoticed) {
  // The pipe orders the two processes: the child writes its byte only after the create call, so
  // the parent does not open the name too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pf::HMTX held = nullptr;
    const char ok = pf::DosCreateMutexSem(name, &held, pf::DC_SEM_SHARED, true) == pf::NO_ERROR ? 'y' : 'n';
    // _exit skips destructors and exit handlers, which in the child would act on the parent's
    // fixture and test run.
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  pf::HMTX waiting = nullptr;
  ASSERT_EQ(pf::DosOpenMutexSem(name, &waiting), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(waiting, pf::SEM_IMMEDIATE_RETURN), pf::ERROR_TIMEOUT);
  std::atomic<pf::APIRET> result{0};
  // Starts at 1 so that a close that never ran cannot pass for NO_ERROR.
  std::atomic<pf::APIRET> closed{1};
  std::thread requester([&] {
    result = pf::DosRequestMutexSem(waiting, pf::SEM_INDEFINITE_WAIT);
    // The requester owns it now; after closing it the semaphore is gone.
    closed = pf::DosCloseMutexSem(waiting);
  });
  // SIGKILL cannot be caught, so the child has no chance to release or close the mutex.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  requester.join();
  EXPECT_EQ(result.load(), pf::ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(closed.load(), pf::NO_ERROR);
  // Creating the name again, rather than getting ERROR_DUPLICATE_NAME, shows that the requester's
  // close removed it.
  pf::HMTX fresh = nullptr;
  ASSERT_EQ(pf::DosCreateMutexSem(name, &fresh, pf::DC_SEM_SHARED, true), pf::NO_ERROR);
  EXPECT_EQ(pf::DosCloseMutexSem(fresh), pf::NO_ERROR);
}

TEST_F(NamedMutexTest, ADeadHolderLeavesNothingBehind) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pf::HMTX held = nullptr;
    // The child exits as owner without releasing or closing, and nobody else has the name open at
    // that moment.
    _exit(pf::DosCreateMutexSem(name, &held, pf::DC_SEM_SHARED, true) == pf::NO_ERROR ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pf::HMTX mutex = nullptr;
  ASSERT_EQ(pf::DosCreateMutexSem(name, &mutex, pf::DC_SEM_SHARED, true), pf::NO_ERROR);
  // Released first, so that the request below is a fresh one and not a nested one.
  EXPECT_EQ(pf::DosReleaseMutexSem(mutex), pf::NO_ERROR);
  EXPECT_EQ(pf::DosRequestMutexSem(mutex, pf::SEM_IMMEDIATE_RETURN), pf::NO_ERROR);  // no stale owner mark
  EXPECT_EQ(pf::DosCloseMutexSem(mutex), pf::NO_ERROR);
}

}  // namespace
}  // namespace tembra::test
