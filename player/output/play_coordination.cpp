/*
 * Runs two mechanisms that share no state. The first tries to create a named mutex semaphore,
 * opens it and waits when another copy made it first, and keeps the handle in one variable until
 * the release. The second turns the number of queued buffers into a ladder index and sets a
 * thread's priority when that index changes.
 */
#include "player/output/play_coordination.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "player/os2/dos_priority.h"
#include "player/os2/dos_semaphore.h"
#include "player/os2/dos_thread.h"
#include "player/output/output_error.h"

namespace tembra {

using namespace platform;

namespace {

HMTX playing_semaphore = nullptr;  // held while a DART sink built with -b exists

constexpr int semaphore_exit_code = 2;

// The message, with the reason when the file system gave one.
std::string semaphore_message(const char* message) {
  const std::string reason = named_semaphore_problem();
  return reason.empty() ? std::string(message) + "\n" : std::string(message) + ": " + reason + "\n";
}

}  // namespace

void acquire_playing_semaphore() {
  for (;;) {
    // The last argument asks for ownership at creation, so success here already holds the
    // semaphore; only a duplicate name leads on to opening and waiting.
    APIRET result = DosCreateMutexSem(playing_semaphore_name, &playing_semaphore, DC_SEM_SHARED, true);
    if (result == NO_ERROR) return;
    if (result != ERROR_DUPLICATE_NAME)
      throw_output_error(semaphore_message("Can't create global active semaphore"), semaphore_exit_code,
                         OutputError::Stream::standard_output);
    result = DosOpenMutexSem(playing_semaphore_name, &playing_semaphore);
    if (result == ERROR_INVALID_PARAMETER) continue;  // it went away meanwhile
    if (result != NO_ERROR)
      throw_output_error(semaphore_message("Can't open global active semaphore"), semaphore_exit_code);
    std::fputs("Locking global active semaphore...\n", stdout);
    std::fflush(stdout);  // seen while we wait
    result = DosRequestMutexSem(playing_semaphore, SEM_INDEFINITE_WAIT);
    if (result == NO_ERROR) return;
    if (result == ERROR_SEM_OWNER_DIED) {
      // The copy that held it died while playing: start afresh.
      DosCloseMutexSem(playing_semaphore);
      // Null means not held to release_playing_semaphore, so a closed handle must not stay here if
      // a later attempt throws.
      playing_semaphore = nullptr;
      DosSleep(1000);
      continue;
    }
    DosCloseMutexSem(playing_semaphore);
    playing_semaphore = nullptr;
    char message[80];
    std::snprintf(message, sizeof message, "Can't lock global active semaphore (reason: %lu)\n",
                  static_cast<unsigned long>(result));
    throw_output_error(message, semaphore_exit_code, OutputError::Stream::standard_output);
  }
}

void release_playing_semaphore() {
  if (playing_semaphore == nullptr) return;
  DosReleaseMutexSem(playing_semaphore);
  DosCloseMutexSem(playing_semaphore);
  playing_semaphore = nullptr;
}

// Indexed by the queued count: 0 gives time-critical 31, 7 gives regular 31, 12 gives idle 31, and
// 14 and 15 are alike.
const PriorityStep priority_ladder[16] = {
    {PRTYC_TIMECRITICAL, 31},     {PRTYC_TIMECRITICAL, 30},     {PRTYC_TIMECRITICAL, 28},
    {PRTYC_TIMECRITICAL, 15},     {PRTYC_TIMECRITICAL, 0},      {PRTYC_FOREGROUNDSERVER, 31},
    {PRTYC_FOREGROUNDSERVER, 15}, {PRTYC_REGULAR, 31},          {PRTYC_REGULAR, 15},
    {PRTYC_REGULAR, 4},           {PRTYC_REGULAR, 2},           {PRTYC_REGULAR, 0},
    {PRTYC_IDLETIME, 31},         {PRTYC_IDLETIME, 15},         {PRTYC_IDLETIME, 0},
    {PRTYC_IDLETIME, 0},
};

std::atomic<int> last_priority_index{0};

void dynamic_priority_step(int queued_count) {
  // The ring has 16 buffers, so the count is 0..15 here; the clamp only
  // guards the table.
  const int index = std::clamp(queued_count, 0, 15);
  // Starting from index 0, counts of 5, 5 and 6 set the priority twice; the repeated 5 returns
  // here.
  if (index == last_priority_index.load(std::memory_order_relaxed)) return;
  last_priority_index.store(index, std::memory_order_relaxed);
  const PriorityStep& step = priority_ladder[index];
  // The 1 names the thread explicitly, since 0 would mean the caller, which is the mixer's thread.
  DosSetPriority(PRTYS_THREAD, step.priority_class, step.delta, 1);
}

}  // namespace tembra
