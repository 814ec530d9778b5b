// Fuzz target: the input is a stream file. It is played once into a sink
// that checks and discards the PCM, then twice in a row (as a two-entry play
// list) into testout.raw with the description, the play time, the clipping
// report and an unusual gain. The output channel selections and the gain are
// taken from the input's length, so that mutations reach every combination
// while each input costs three plays.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "fuzz_support.h"
#include "player/decode_loop.h"
#include "player/settings.h"
#include "stream/program_exit.h"

namespace {

using namespace tembra;

int stream_fd = -1;
char stream_path[64];

void play(PlayerSettings& settings, const PlayList& list, const SinkFactory& make_sink) {
  try {
    play_files(settings, list, make_sink);
  } catch (const ProgramExit&) {
    // Errors end a run here as they end the program.
  }
}

OutputChannels selection(size_t choice) { return static_cast<OutputChannels>(choice % 4); }

void play_into_discarding_sink(const PlayList& list, size_t size) {
  const SinkFactory discard = [](uint32_t channels, const FrameHeader&) -> std::unique_ptr<PcmSink> {
    return std::make_unique<fuzz::DiscardSink>(channels);
  };
  PlayerSettings settings;
  settings.quiet = true;
  settings.output_channels = selection(size);
  play(settings, list, discard);
}

void play_into_raw_file(const PlayList& list, size_t size) {
  constexpr float gains[] = {32768.0f, 1.0e30f, -1.0f, 0.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
  PlayerSettings settings;
  settings.write_raw_file = true;
  settings.verbose = true;
  settings.report_clipping = true;
  settings.output_channels = selection(size / 4);
  const size_t choice = size / 16 % (std::size(gains) + 1);
  if (choice < std::size(gains)) {
    settings.custom_gain = true;
    settings.gain_value = gains[choice];
  }
  play(settings, list, default_sink_factory(settings));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_directory("stream");
  stream_fd = memfd_create("stream", 0);
  if (stream_fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  std::snprintf(stream_path, sizeof stream_path, "/proc/self/fd/%d", stream_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(stream_fd, 0) != 0 ||
      (size > 0 && pwrite(stream_fd, data, size, 0) != static_cast<ssize_t>(size)))
    std::abort();

  PlayList once;
  once.add(stream_path, PlayList::no_comment);
  play_into_discarding_sink(once, size);

  PlayList twice;
  twice.add(stream_path, "first");
  twice.add(stream_path, PlayList::no_comment);
  play_into_raw_file(twice, size);
  return 0;
}
