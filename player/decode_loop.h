// Plays the entries of a play list one after the other, frame by frame.
#pragma once

#include <functional>
#include <memory>

#include "output/pcm_sink.h"
#include "player/settings.h"
#include "stream/frame_header.h"

namespace tembra {

// Makes the sink for a file's output format: channel count (1 or 2) and the
// header of the file's first frame.
using SinkFactory =
    std::function<std::unique_ptr<PcmSink>(uint32_t channels, const FrameHeader& first_frame)>;

// testout.raw with -s, else DART, or MCI waveaudio with -M.
SinkFactory default_sink_factory(const PlayerSettings& settings);

// Decodes every entry in list order into sinks made by make_sink. Errors end
// the run by throwing ProgramExit, after their message, or the sink's
// OutputError, which carries its message; everything the loop owns, the
// sink included, is released on the way out.
void play_files(PlayerSettings& settings, const PlayList& play_list, const SinkFactory& make_sink);

// The part of a file name after its last '/', else after its last '\'.
const char* display_name(const char* file_name);

}  // namespace tembra
