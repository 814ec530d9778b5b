/*
 * Runs OS/2-style threads on pthreads through a fixed table of slots, where a slot's index fixes
 * its thread id. DosCreateThread claims a slot, starts run_thread on it and returns once the new
 * thread has published its kernel id. DosWaitThread joins the thread and frees the slot, and
 * linux_thread_id turns ids into kernel ids for callers that need them. table_mutex guards
 * claiming and freeing, while the atomics carry news from the running thread without it.
 */
#include "player/os2/dos_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "player/os2/audio_script.h"
#include "player/os2/dos_priority.h"

namespace tembra::platform {
namespace {

constexpr ULONG max_threads = 64;
constexpr TID first_created_tid = 2;

struct ThreadSlot {
  // Stays set after the thread has finished, until DosWaitThread has joined it, so an id is not
  // reused while its thread is unjoined.
  bool used = false;
  bool being_waited_for = false;
  pthread_t handle{};
  PFNTHREAD function = nullptr;
  uintptr_t argument = 0;
  std::atomic<int32_t> kernel_tid{0};
  std::atomic<bool> finished{false};
};

std::mutex table_mutex;
ThreadSlot slots[max_threads];
std::atomic<int32_t> main_kernel_tid{0};

void* run_thread(void* slot_address) {
  auto* slot = static_cast<ThreadSlot*>(slot_address);
  slot->kernel_tid.store(detail::current_kernel_tid());
  // Wakes DosCreateThread, which blocks until kernel_tid is no longer 0.
  slot->kernel_tid.notify_all();
  slot->function(slot->argument);
  detail::forget_thread_priority();
  slot->finished.store(true);
  return nullptr;
}

ThreadSlot* slot_of(TID tid) {
  // Valid ids are 2 to 65, for slots 0 to 63; id 1, the main thread, has no slot and so cannot be
  // waited for.
  if (tid < first_created_tid || tid >= first_created_tid + max_threads) return nullptr;
  return &slots[tid - first_created_tid];
}

}  // namespace

void record_main_thread() {
  main_kernel_tid.store(detail::current_kernel_tid());
  detail::note_main_thread_scheduling();
}

APIRET DosCreateThread(TID* tid, PFNTHREAD function, uintptr_t argument, ULONG, ULONG stack_size) {
  if (tid == nullptr || function == nullptr) return ERROR_INVALID_PARAMETER;
  std::unique_lock lock(table_mutex);
  ULONG index = 0;
  while (index < max_threads && slots[index].used) ++index;
  if (index == max_threads) return ERROR_MAX_THRDS_REACHED;
  ThreadSlot& slot = slots[index];
  slot.function = function;
  slot.argument = argument;
  // Must be cleared before the thread starts: an id left by the slot's previous thread would end
  // the wait below at once.
  slot.kernel_tid.store(0);
  slot.finished.store(false);
  slot.being_waited_for = false;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  size_t default_stack = 0;
  pthread_attr_getstacksize(&attributes, &default_stack);
  if (stack_size > default_stack) pthread_attr_setstacksize(&attributes, stack_size);
  const int failed = pthread_create(&slot.handle, &attributes, run_thread, &slot);
  pthread_attr_destroy(&attributes);
  // No stack (EAGAIN covers a stack that cannot be mapped, too) or no thread.
  if (failed != 0) return failed == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_MAX_THRDS_REACHED;
  slot.used = true;
  lock.unlock();

  // Priorities are set by thread id, so the id must be known before the
  // creator can use it.
  slot.kernel_tid.wait(0);
  *tid = first_created_tid + index;
  return NO_ERROR;
}

APIRET DosWaitThread(TID* tid, ULONG option) {
  if (tid == nullptr || *tid == 0) return ERROR_INVALID_PARAMETER;
  std::unique_lock lock(table_mutex);
  ThreadSlot* slot = slot_of(*tid);
  if (slot == nullptr || !slot->used || slot->being_waited_for) return ERROR_INVALID_THREADID;
  // A thread that joined itself would never return.
  if (slot->kernel_tid.load() == detail::current_kernel_tid()) return ERROR_INVALID_THREADID;
  if (option == DCWW_NOWAIT && !slot->finished.load()) return ERROR_THREAD_NOT_TERMINATED;
  // Marked before the lock is released, so a second waiter is refused instead of joining the same
  // handle twice. The join runs unlocked so that other threads can use the table meanwhile; used
  // keeps the slot from being claimed.
  slot->being_waited_for = true;
  const pthread_t handle = slot->handle;
  lock.unlock();
  pthread_join(handle, nullptr);
  lock.lock();
  slot->used = false;
  slot->being_waited_for = false;
  return NO_ERROR;
}

APIRET DosSleep(ULONG milliseconds) {
  if (testing::AudioScript* script = testing::installed_script()) {
    script->sleep(milliseconds);
    return NO_ERROR;
  }
  if (milliseconds == 0)
    sched_yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return NO_ERROR;
}

namespace detail {

int32_t current_kernel_tid() {
  thread_local const auto tid = static_cast<int32_t>(syscall(SYS_gettid));
  return tid;
}

int32_t linux_thread_id(TID tid) {
  if (tid == 0) return detail::current_kernel_tid();
  if (tid == 1) {
    const int32_t main_tid = main_kernel_tid.load();
    // On Linux the main thread's kernel id equals the process id, which serves until
    // record_main_thread has run.
    return main_tid != 0 ? main_tid : static_cast<int32_t>(getpid());
  }
  std::lock_guard lock(table_mutex);
  const ThreadSlot* slot = slot_of(tid);
  // A finished thread counts as absent, since the kernel may give its id to another thread.
  if (slot == nullptr || !slot->used || slot->finished.load()) return 0;
  return slot->kernel_tid.load();
}

}  // namespace detail
}  // namespace tembra::platform
