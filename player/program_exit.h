// Ending the program from inside the player or its output.
//
// A fatal condition (a file that cannot be opened, a frame that runs out of
// bits, a device error) prints its message where it is found and then
// unwinds to main() with ProgramExit, which carries the exit code. Unwinding
// releases everything the player owns on the way (files, the decoder, the
// sink, which drains and closes the audio device), and lets a test or fuzz
// harness catch the condition instead of losing the whole process. The
// decoder library never ends the process: it reports statuses, and only the
// player decides what they mean.
#pragma once

namespace tembra {

struct ProgramExit {
  int exit_code;
};

[[noreturn]] inline void exit_program(int exit_code) { throw ProgramExit{exit_code}; }

}  // namespace tembra
