// tembra: plays MPEG-1 audio streams, Layers I, II and III.
#include <csignal>
#include <cstdio>
#include <ctime>

#include "player/output/output_error.h"
#include "player/os2/dos_priority.h"
#include "player/decode_loop.h"
#include "player/settings.h"
#include "player/program_exit.h"

namespace {

tembra::PlayerSettings settings;
tembra::PlayList play_list;

void run(int argc, char** argv) {
  using namespace tembra;
  scan_command_line(argc, argv, settings, play_list);

  if (settings.write_raw_file && settings.priority_scheme == 3) settings.priority_scheme = 0;
  if (settings.priority_scheme != 0)
    platform::DosSetPriority(platform::PRTYS_THREAD, settings.priority_scheme, 0, 0);
  if (!settings.quiet && play_list.count() > 1)
    std::fprintf(stderr, "Playing %d files...\n", play_list.count());
  if (play_list.count() > 1 && settings.shuffle)
    play_list.shuffle(static_cast<uint32_t>(std::time(nullptr)) * 1009u);

  play_files(settings, play_list, default_sink_factory(settings));
}

// An output that the reader left, or a file that reached its size limit,
// is a failed write like any other, not a signal that ends the program
// without a word.
void take_write_failures_as_errors() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  take_write_failures_as_errors();
  tembra::platform::record_main_thread();
  int exit_code = 0;
  try {
    run(argc, argv);
  } catch (const tembra::ProgramExit& exit) {
    exit_code = exit.exit_code;
  } catch (const tembra::OutputError& error) {
    tembra::print_output_error(error);
    exit_code = error.exit_code;
  }
  // A sink that failed while it was closed, at the end or on the way out
  // after another error, decides the exit code.
  if (const auto closing = tembra::take_deferred_output_error()) {
    tembra::print_output_error(*closing);
    exit_code = closing->exit_code;
  }
  std::fflush(stdout);
  return exit_code;
}
