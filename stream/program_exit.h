// Ending the program from deep inside the decoder.
//
// A fatal condition (a file that cannot be opened, a frame that runs out of
// bits) prints its message where it is found and then unwinds to main() with
// ProgramExit, which carries the exit code. Unwinding releases everything the
// driver owns on the way (files, filters, the sink, which drains and closes
// the audio device), and lets a test or fuzz harness catch the condition
// instead of losing the whole process.
#pragma once

namespace tembra {

struct ProgramExit {
  int exit_code;
};

[[noreturn]] inline void exit_program(int exit_code) { throw ProgramExit{exit_code}; }

}  // namespace tembra
