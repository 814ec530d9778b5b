// Sharing the machine while playing through the DART mixer: the playing
// semaphore that lets copies of the program take turns (-b), and the dynamic
// priority scheme that sets the decoding thread's priority from the number
// of buffers waiting to be played (-p 0).
#pragma once

#include <atomic>
#include <cstdint>

#include "player/os2/os2_types.h"

namespace tembra {

constexpr const char* playing_semaphore_name = "\\SEM32\\SORVELINE\\PLAYING";

// Takes the system-wide playing semaphore, waiting while another copy holds
// it. Failures throw an OutputError with their message and exit code 2.
void acquire_playing_semaphore();
// Releases and closes it; nothing happens when it is not held.
void release_playing_semaphore();

struct PriorityStep {
  platform::ULONG priority_class;
  platform::LONG delta;
};

// Priority of the decoding thread by the number of queued buffers: high
// while the device is about to run dry, low while plenty is queued.
extern const PriorityStep priority_ladder[16];

// The queued count whose ladder entry was applied last; 0 at start and never
// reset. Touched by the mixer's thread only.
extern std::atomic<int> last_priority_index;

// Applies the ladder entry for queued_count to the main thread (thread 1)
// unless it was the last one applied.
void dynamic_priority_step(int queued_count);

}  // namespace tembra
