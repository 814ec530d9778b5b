// What a frame header says, in words, as the tests check it: the layer
// ("II"), the mode, the sampling frequency ("44.1 kHz") and the bit rate
// ("192 kbit/s", "free format"); null where the header has no such value.
#pragma once

#include "frame/frame_header.h"

namespace tembra::test {

const char* layer_text(const FrameHeader& h);
const char* mode_text(const FrameHeader& h);
const char* frequency_text(const FrameHeader& h);
const char* bitrate_text(const FrameHeader& h);

}  // namespace tembra::test
