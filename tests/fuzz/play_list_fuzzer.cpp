// Fuzz target: the input is a play list file. Its first line also serves as
// a command line (split at blanks), followed by "-@ list" naming the input
// itself, so that the command-line scan and the play list reader both see
// every input. When every resulting entry names a file inside the private
// directory, the list is then played into a discarding sink.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "player/decode_loop.h"
#include "player/settings.h"
#include "player/program_exit.h"

namespace {

using namespace tembra;

constexpr const char* list_name = "list";
// Enough arguments to pass the limit of 1024 files.
constexpr size_t max_arguments = 1100;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> command_line(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"tembra"};
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + size;
  const char* line_end = static_cast<const char*>(std::memchr(text, '\n', size));
  if (line_end == nullptr) line_end = end;
  for (const char* p = text; p < line_end && args.size() < max_arguments;) {
    while (p < line_end && is_blank(*p)) ++p;
    const char* start = p;
    while (p < line_end && !is_blank(*p)) ++p;
    if (p > start) args.emplace_back(start, p);
  }
  // Play list files named on this command line stay inside the private
  // directory: anything with a path in it is read as the input instead.
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i].rfind("-@", 0) == 0 && args[i + 1].find('/') != std::string::npos) args[i + 1] = list_name;
  args.emplace_back("-@");
  args.emplace_back(list_name);
  return args;
}

bool names_stay_inside(const PlayList& list) {
  for (int i = 0; i < list.count(); ++i)
    if (std::strchr(list.file_name(i), '/') != nullptr) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_directory("play-list");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_whole_file(list_name, data, size);
  std::vector<std::string> args = command_line(data, size);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto list = std::make_unique<PlayList>();
  PlayerSettings settings;
  try {
    scan_command_line(static_cast<int>(args.size()), argv.data(), settings, *list);
    if (settings.shuffle && list->count() > 1) list->shuffle(static_cast<uint32_t>(size));
    if (names_stay_inside(*list)) {
      const SinkFactory discard = [](uint32_t channels, uint32_t) -> std::unique_ptr<PcmSink> {
        return std::make_unique<fuzz::DiscardSink>(channels);
      };
      play_files(settings, *list, discard);
    }
  } catch (const ProgramExit&) {
    // Errors end a run here as they end the program.
  }
  list.reset();
  clear_play_list_texts();
  return 0;
}
