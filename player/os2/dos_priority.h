// Thread priorities in the OS/2 manner, mapped onto Linux scheduling.
//
// An OS/2 priority is a class and a level (delta) of 0..31 within it, in the
// order idle time < regular < foreground server < time critical. On Linux:
//   idle time          -> SCHED_IDLE
//   regular 0..31      -> nice base .. base-5
//   foreground server  -> nice base-5 .. base-10
//   time critical      -> nice base-10 .. base-20
// where base is the nice value the main thread started with. There is no
// real-time class.
//
// Only what the process may do is done, and never something that cannot be
// undone to another thread: an unprivileged thread cannot lower its nice
// value again (unless RLIMIT_NICE allows it) and cannot leave SCHED_IDLE, so
// for such a process
//   - a nice value below what may be set is raised to the lowest settable;
//   - a thread changing its own priority may move down for good (a fixed
//     priority class chosen at start);
//   - a change made to another thread (the dynamic priority scheme, which
//     runs on the mixer's thread) that could not be taken back is skipped.
// What the process may do is found out once, when first needed, by trying
// on a short-lived thread; without one (a process or memory limit) the
// process is taken to have no rights beyond the default.
#pragma once

#include "player/os2/dos_thread.h"
#include "player/os2/os2_types.h"

namespace tembra::platform {

constexpr ULONG PRTYS_PROCESS = 0;
constexpr ULONG PRTYS_PROCESSTREE = 1;
constexpr ULONG PRTYS_THREAD = 2;

constexpr ULONG PRTYC_NOCHANGE = 0;
constexpr ULONG PRTYC_IDLETIME = 1;
constexpr ULONG PRTYC_REGULAR = 2;
constexpr ULONG PRTYC_TIMECRITICAL = 3;
constexpr ULONG PRTYC_FOREGROUNDSERVER = 4;

constexpr LONG PRTYD_MINIMUM = -31;
constexpr LONG PRTYD_MAXIMUM = 31;

constexpr APIRET ERROR_INVALID_PDELTA = 304;
constexpr APIRET ERROR_INVALID_SCOPE = 308;

// Sets the priority class and level of a thread: 0 = the caller, 1 = the
// main thread, else an id from DosCreateThread. With a class, delta is the
// level in it (0..31); with PRTYC_NOCHANGE it is added to the current level.
APIRET DosSetPriority(ULONG scope, ULONG priority_class, LONG delta, TID tid);

// The class and level last set for a thread with DosSetPriority (regular, 0
// for a thread never set), whatever the mapping could apply.
APIRET query_priority(TID tid, ULONG* priority_class, LONG* level);

// What the process may do with priorities, as found out by trying.
struct PriorityRights {
  int base_nice = 0;        // nice of the main thread when recorded
  int lowest_nice = 20;     // lowest nice value that may be set; 20: none below the current
  bool leave_idle = false;  // SCHED_IDLE may be left again
};
PriorityRights priority_rights();

// The nice value a class and level map to for a base nice value, before the
// process's rights are applied; idle time has none (returns 20).
int mapped_nice(ULONG priority_class, LONG level, int base_nice);

namespace detail {
// Notes the scheduling of the calling thread as the main thread's starting
// point (called by record_main_thread).
void note_main_thread_scheduling();
// Drops what is remembered of the calling thread's priority; called by a
// thread as it ends, so that a later thread with the same kernel id starts
// afresh.
void forget_thread_priority();
}  // namespace detail

}  // namespace tembra::platform
