#include "platform/dos_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace tembra::platform {
namespace {

std::atomic<pid_t> main_thread_tid{0};

pid_t linux_tid(ULONG thread_id) {
  if (thread_id == 0) return static_cast<pid_t>(syscall(SYS_gettid));
  if (thread_id == 1) {
    const pid_t tid = main_thread_tid.load();
    return tid != 0 ? tid : getpid();
  }
  return static_cast<pid_t>(thread_id);
}

// Nice value for a class and delta: idle time is SCHED_IDLE; regular runs
// from nice 10 (delta 0) to 0 (delta 31); foreground server from 0 to -5;
// time critical from -5 to -10. Raising a priority above the process's
// allowance fails quietly, as the callers ignore the result.
int nice_for(ULONG priority_class, LONG delta) {
  const int d = delta < 0 ? 0 : delta > 31 ? 31 : static_cast<int>(delta);
  switch (priority_class) {
    case PRTYC_REGULAR: return 10 - d * 10 / 31;
    case PRTYC_FOREGROUNDSERVER: return -(d * 5 / 31);
    case PRTYC_TIMECRITICAL: return -5 - d * 5 / 31;
    default: return 0;
  }
}

}  // namespace

void record_main_thread() { main_thread_tid = static_cast<pid_t>(syscall(SYS_gettid)); }

APIRET DosSetPriority(ULONG scope, ULONG priority_class, LONG delta, ULONG thread_id) {
  if (scope != PRTYS_THREAD || priority_class == PRTYC_NOCHANGE) return 0;
  const pid_t tid = linux_tid(thread_id);
  sched_param param{};
  if (priority_class == PRTYC_IDLETIME) {
    return sched_setscheduler(tid, SCHED_IDLE, &param) == 0 ? 0 : 1;
  }
  if (priority_class > PRTYC_FOREGROUNDSERVER) return 0;
  sched_setscheduler(tid, SCHED_OTHER, &param);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for(priority_class, delta)) == 0 ? 0 : 1;
}

}  // namespace tembra::platform
