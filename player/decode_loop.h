// Plays the entries of a play list one after the other, frame by frame,
// through the decoder library.
#pragma once

#include <functional>
#include <memory>

#include "player/output/pcm_sink.h"
#include "player/settings.h"

namespace tembra {

// Makes the sink for a file's output format: channel count (1 or 2) and
// sample rate in Hz.
using SinkFactory = std::function<std::unique_ptr<PcmSink>(uint32_t channels, uint32_t sample_rate)>;

// testout.raw with -s, else DART, or MCI waveaudio with -M.
SinkFactory default_sink_factory(const PlayerSettings& settings);

// Decodes every entry in list order into sinks made by make_sink. An entry
// that cannot be opened or holds no frame is skipped after its message, and
// the run then ends with ProgramExit 1 after the last entry. Other errors end
// the run at once by throwing ProgramExit, after their message, or the
// sink's OutputError, which carries its message; everything the loop owns,
// the sink included, is released on the way out.
void play_files(PlayerSettings& settings, const PlayList& play_list, const SinkFactory& make_sink);

// The part of a file name after its last '/', else after its last '\'.
const char* display_name(const char* file_name);

}  // namespace tembra
