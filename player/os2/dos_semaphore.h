// Event and mutex semaphores in the OS/2 manner.
//
// Event semaphores are private to the process and count their posts: a
// reset returns the number of posts since the last reset.
//
// Mutex semaphores are owned by one thread at a time and may be requested
// again by their owner (each request then needs its release). A named one,
// "\SEM32\...", is shared by every process of the user: it lives in lock
// files in $XDG_RUNTIME_DIR/tembra (else /tmp/tembra-UID), held with flock,
// so the system drops a process's hold when the process dies. It exists as
// long as some process has it open. A request that finds the previous owner
// died without releasing it gets ownership with ERROR_SEM_OWNER_DIED.
// Opening a name that does not exist (any more) gives
// ERROR_INVALID_PARAMETER. Closing a semaphore that the caller owns releases
// it first.
#pragma once

#include <string>

#include "player/os2/os2_types.h"

namespace tembra::platform {

struct EventSemaphore;
struct MutexSemaphore;
using HEV = EventSemaphore*;
using HMTX = MutexSemaphore*;

constexpr ULONG DC_SEM_SHARED = 0x01;

// name must be null: event semaphores are private to the process.
APIRET DosCreateEventSem(const char* name, HEV* event, ULONG attributes, bool posted);
// Adds one post and wakes every waiter; ERROR_ALREADY_POSTED when it was
// posted before (the post still counts).
APIRET DosPostEventSem(HEV event);
// Waits until the semaphore is posted (it stays posted).
APIRET DosWaitEventSem(HEV event, ULONG timeout);
// Stores the number of posts since the last reset and resets the semaphore;
// ERROR_ALREADY_RESET when there were none.
APIRET DosResetEventSem(HEV event, ULONG* post_count);
APIRET DosQueryEventSem(HEV event, ULONG* post_count);
// ERROR_SEM_BUSY while a thread waits on it.
APIRET DosCloseEventSem(HEV event);

// name null: a private semaphore; else "\SEM32\..." (ERROR_INVALID_NAME
// otherwise), ERROR_DUPLICATE_NAME when it exists.
APIRET DosCreateMutexSem(const char* name, HMTX* mutex, ULONG attributes, bool owned);
APIRET DosOpenMutexSem(const char* name, HMTX* mutex);
// NO_ERROR or ERROR_SEM_OWNER_DIED: the caller owns it. ERROR_TIMEOUT.
APIRET DosRequestMutexSem(HMTX mutex, ULONG timeout);
// ERROR_NOT_OWNER unless the caller owns it.
APIRET DosReleaseMutexSem(HMTX mutex);
// ERROR_SEM_BUSY while another thread waits on it.
APIRET DosCloseMutexSem(HMTX mutex);

// Why the calling thread's last DosCreateMutexSem or DosOpenMutexSem of a
// named semaphore failed in the file system (the lock directory or a lock
// file, and the system's reason); empty when it did not.
std::string named_semaphore_problem();

}  // namespace tembra::platform
