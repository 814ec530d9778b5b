// player/os2/ emulates, on Linux, the OS/2 services that the player's audio
// output is written against: Control Program threads, event and mutex
// semaphores (a named one shared between processes), priorities, and the
// multimedia Media Control Interface with its DART mixer and waveaudio
// playlist devices, played through ALSA. The outputs in player/output/ are
// thus written as an OS/2 program would write them, with OS/2's calls,
// result codes and timings; only this folder knows it runs on Linux.
//
// This header: the basic types, result codes and wait values of those
// services. The declarations are this project's own; the numbers are those
// of OS/2, so results read the same.
#pragma once

#include <cstdint>

namespace tembra::platform {

using ULONG = uint32_t;
using LONG = int32_t;
using USHORT = uint16_t;
using APIRET = ULONG;

constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_SEM_OWNER_DIED = 105;
constexpr APIRET ERROR_INVALID_NAME = 123;
constexpr APIRET ERROR_MAX_THRDS_REACHED = 164;
constexpr APIRET ERROR_DUPLICATE_NAME = 285;
constexpr APIRET ERROR_NOT_OWNER = 288;
constexpr APIRET ERROR_TOO_MANY_POSTS = 298;
constexpr APIRET ERROR_ALREADY_POSTED = 299;
constexpr APIRET ERROR_ALREADY_RESET = 300;
constexpr APIRET ERROR_SEM_BUSY = 301;
constexpr APIRET ERROR_INVALID_PCLASS = 307;
constexpr APIRET ERROR_INVALID_THREADID = 309;
constexpr APIRET ERROR_TIMEOUT = 640;

// Timeouts of the semaphore waits, in milliseconds.
constexpr ULONG SEM_IMMEDIATE_RETURN = 0;
constexpr ULONG SEM_INDEFINITE_WAIT = 0xFFFFFFFF;

}  // namespace tembra::platform
