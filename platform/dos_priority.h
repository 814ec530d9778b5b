// Thread priorities in the OS/2 manner, mapped onto Linux scheduling.
#pragma once

#include <cstdint>

namespace tembra::platform {

using ULONG = uint32_t;
using LONG = int32_t;
using APIRET = ULONG;

constexpr ULONG PRTYS_THREAD = 2;
constexpr ULONG PRTYC_NOCHANGE = 0;
constexpr ULONG PRTYC_IDLETIME = 1;
constexpr ULONG PRTYC_REGULAR = 2;
constexpr ULONG PRTYC_TIMECRITICAL = 3;
constexpr ULONG PRTYC_FOREGROUNDSERVER = 4;

// Records the calling thread as thread 1, the program's main thread. Call
// once at start, before any other thread exists.
void record_main_thread();

// Sets the priority class and delta (0..31) of a thread: 0 = the caller,
// 1 = the main thread, else a thread id returned by DosCreateThread.
APIRET DosSetPriority(ULONG scope, ULONG priority_class, LONG delta, ULONG thread_id);

}  // namespace tembra::platform
