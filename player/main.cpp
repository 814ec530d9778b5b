// tembra: plays MPEG-1 audio streams, Layers I, II and III.
#include <cstdio>
#include <ctime>

#include "platform/dos_priority.h"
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

}  // namespace

int main(int argc, char** argv) {
  tembra::platform::record_main_thread();
  try {
    run(argc, argv);
  } catch (const tembra::ProgramExit& exit) {
    std::fflush(stdout);
    return exit.exit_code;
  }
  return 0;
}
