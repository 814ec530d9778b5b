// Threads and sleeping in the OS/2 manner, on POSIX threads.
//
// Thread ids: 1 is the program's main thread (record it with
// record_main_thread()), DosCreateThread hands out 2 and up. A created thread
// must be waited for with DosWaitThread, which also frees its id.
#pragma once

#include <cstdint>

#include "player/os2/os2_types.h"

namespace tembra::platform {

using TID = ULONG;
using PFNTHREAD = void (*)(uintptr_t argument);

constexpr ULONG CREATE_READY = 0;  // the thread runs at once
constexpr ULONG DCWW_WAIT = 0;
constexpr ULONG DCWW_NOWAIT = 1;
constexpr APIRET ERROR_THREAD_NOT_TERMINATED = 294;

// Records the calling thread as thread 1, the program's main thread, and
// notes the scheduling it started with. Call at start, before other threads
// exist; calling it again moves thread 1 to the new caller.
void record_main_thread();

// Starts function(argument) on a new thread. stack_size is a minimum; the
// thread gets at least the system's default stack.
APIRET DosCreateThread(TID* tid, PFNTHREAD function, uintptr_t argument, ULONG flags,
                       ULONG stack_size);

// DCWW_WAIT: waits until the thread has ended and frees its id.
// DCWW_NOWAIT: the same if it has ended, else ERROR_THREAD_NOT_TERMINATED.
APIRET DosWaitThread(TID* tid, ULONG option);

// Sleeps for the given milliseconds; 0 gives up the rest of the time slice.
APIRET DosSleep(ULONG milliseconds);

namespace detail {
// The kernel's id of a thread: 0 = the caller, 1 = the main thread, else a
// created thread; 0 when there is no such thread.
int32_t linux_thread_id(TID tid);
// The kernel's id of the calling thread, asked of the kernel once per
// thread (semaphores and the priority scheme need it often).
int32_t current_kernel_tid();
}  // namespace detail

}  // namespace tembra::platform
