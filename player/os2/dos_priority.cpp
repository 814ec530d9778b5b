#include "player/os2/dos_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace tembra::platform {
namespace {

// What the kernel does for a thread, as this module last read or set it.
// Every change made by the program goes through here, so the kernel is read
// once per thread and then only written, and only when the mapping of a new
// class and level differs from what the thread has.
struct KernelScheduling {
  bool known = false;
  bool idle = false;  // SCHED_IDLE, else SCHED_OTHER
  int nice = 0;
};

struct ThreadPriority {
  ULONG priority_class = PRTYC_REGULAR;
  LONG level = 0;
  KernelScheduling kernel;
};

std::mutex state_mutex;
std::unordered_map<int32_t, ThreadPriority> thread_state;  // by kernel thread id

constexpr int unknown_nice = 100;
std::atomic<int> main_base_nice{unknown_nice};

std::once_flag probe_once;
int probed_lowest_nice = 20;
bool probed_leave_idle = false;

bool nice_of(int32_t kernel_tid, int& nice) {
  errno = 0;
  nice = getpriority(PRIO_PROCESS, static_cast<id_t>(kernel_tid));
  return errno == 0;
}

bool set_nice(int32_t kernel_tid, int nice) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(kernel_tid), nice) == 0;
}

bool set_policy(int32_t kernel_tid, int policy) {
  sched_param parameters{};
  return sched_setscheduler(kernel_tid, policy, &parameters) == 0;
}

// Tries, on a thread of its own that starts with the scheduling of its
// creator, how far the nice value may be lowered and whether SCHED_IDLE can
// be left again. The kernel's rules (RLIMIT_NICE, CAP_SYS_NICE, namespaces)
// are thereby taken as they are.
void* try_rights(void*) {
  const int32_t self = detail::current_kernel_tid();
  int start = 0;
  if (!nice_of(self, start)) return nullptr;
  for (int nice = -20; nice < start; ++nice) {
    if (set_nice(self, nice)) {
      probed_lowest_nice = nice;
      break;
    }
  }
  if (probed_lowest_nice == 20 && start < 19 && set_nice(self, start + 1) && set_nice(self, start))
    probed_lowest_nice = start;
  if (set_policy(self, SCHED_IDLE)) probed_leave_idle = set_policy(self, SCHED_OTHER);
  return nullptr;
}

// Without a thread to try on (a process or memory limit), the process is
// taken to have no rights beyond the default: nothing is set that could not
// be taken back.
void probe_rights() {
  pthread_t probe{};
  if (pthread_create(&probe, nullptr, try_rights, nullptr) != 0) {
    probed_lowest_nice = 20;
    probed_leave_idle = false;
    return;
  }
  pthread_join(probe, nullptr);
}

int base_nice() {
  int base = main_base_nice.load();
  if (base == unknown_nice) {
    if (!nice_of(static_cast<int32_t>(getpid()), base)) base = 0;
    main_base_nice.store(base);
  }
  return base;
}

bool read_kernel_scheduling(int32_t kernel_tid, KernelScheduling& kernel) {
  const int policy = sched_getscheduler(kernel_tid);
  if (policy < 0 || !nice_of(kernel_tid, kernel.nice)) return false;
  kernel.idle = policy == SCHED_IDLE;
  kernel.known = true;
  return true;
}

bool change_policy(int32_t kernel_tid, KernelScheduling& kernel, bool idle) {
  if (!set_policy(kernel_tid, idle ? SCHED_IDLE : SCHED_OTHER)) return false;
  kernel.idle = idle;
  return true;
}

void apply(int32_t kernel_tid, bool self, ThreadPriority& state, const PriorityRights& rights) {
  KernelScheduling& kernel = state.kernel;
  // Threads start with the scheduling of their creator, SCHED_IDLE included.
  if (!kernel.known && !read_kernel_scheduling(kernel_tid, kernel)) return;
  // A call that failed leaves the kernel's state in doubt: read it afresh
  // next time.
  kernel.known = false;
  if (state.priority_class == PRTYC_IDLETIME) {
    if (!kernel.idle && (rights.leave_idle || self) && !change_policy(kernel_tid, kernel, true)) return;
    kernel.known = true;
    return;
  }
  if (kernel.idle && !change_policy(kernel_tid, kernel, false)) return;
  int target = mapped_nice(state.priority_class, state.level, rights.base_nice);
  const int current = kernel.nice;
  if (target < current)
    target = std::max(target, std::min(rights.lowest_nice, current));
  else if (target > current && rights.lowest_nice > current && !self)
    target = current;  // could not be taken back
  if (target != current) {
    if (!set_nice(kernel_tid, target)) return;
    kernel.nice = target;
  }
  kernel.known = true;
}

}  // namespace

namespace detail {

void note_main_thread_scheduling() {
  int nice = 0;
  if (nice_of(detail::current_kernel_tid(), nice)) main_base_nice.store(nice);
}

void forget_thread_priority() {
  std::lock_guard lock(state_mutex);
  thread_state.erase(detail::current_kernel_tid());
}

}  // namespace detail

PriorityRights priority_rights() {
  std::call_once(probe_once, probe_rights);
  PriorityRights rights;
  rights.base_nice = base_nice();
  rights.lowest_nice = probed_lowest_nice;
  rights.leave_idle = probed_leave_idle;
  return rights;
}

int mapped_nice(ULONG priority_class, LONG level, int base) {
  const int l = std::clamp(static_cast<int>(level), 0, 31);
  int nice = 20;
  switch (priority_class) {
    case PRTYC_REGULAR: nice = base - l * 5 / 31; break;
    case PRTYC_FOREGROUNDSERVER: nice = base - 5 - l * 5 / 31; break;
    case PRTYC_TIMECRITICAL: nice = base - 10 - l * 10 / 31; break;
    default: return 20;
  }
  return std::clamp(nice, -20, 19);
}

APIRET DosSetPriority(ULONG scope, ULONG priority_class, LONG delta, TID tid) {
  if (scope != PRTYS_THREAD) return ERROR_INVALID_SCOPE;
  if (priority_class > PRTYC_FOREGROUNDSERVER) return ERROR_INVALID_PCLASS;
  if (delta < PRTYD_MINIMUM || delta > PRTYD_MAXIMUM) return ERROR_INVALID_PDELTA;
  const int32_t kernel_tid = detail::linux_thread_id(tid);
  if (kernel_tid == 0) return ERROR_INVALID_THREADID;
  const PriorityRights rights = priority_rights();

  std::lock_guard lock(state_mutex);
  ThreadPriority& state = thread_state[kernel_tid];
  if (priority_class == PRTYC_NOCHANGE) {
    state.level = std::clamp(state.level + delta, 0, 31);
  } else {
    state.priority_class = priority_class;
    state.level = std::clamp(delta, 0, 31);
  }
  apply(kernel_tid, kernel_tid == detail::current_kernel_tid(), state, rights);
  return NO_ERROR;
}

APIRET query_priority(TID tid, ULONG* priority_class, LONG* level) {
  if (priority_class == nullptr || level == nullptr) return ERROR_INVALID_PARAMETER;
  const int32_t kernel_tid = detail::linux_thread_id(tid);
  if (kernel_tid == 0) return ERROR_INVALID_THREADID;
  std::lock_guard lock(state_mutex);
  const auto found = thread_state.find(kernel_tid);
  const ThreadPriority state = found == thread_state.end() ? ThreadPriority{} : found->second;
  *priority_class = state.priority_class;
  *level = state.level;
  return NO_ERROR;
}

}  // namespace tembra::platform
