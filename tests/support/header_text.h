// Frame headers as the tests write and read them: a header word from its
// fields, and what a header says in words: the layer ("II"), the mode, the
// sampling frequency ("44.1 kHz") and the bit rate ("192 kbit/s", "free
// format"); null where the header has no such value.
#pragma once

#include "frame/frame_header.h"

namespace tembra::test {

// Header word with the given version (its ID bits) and fields as they stand
// in the header: layer_code 3 is Layer I, protection 0 means a checksum.
inline uint32_t header_word(MpegVersion version, uint32_t layer_code, uint32_t protection,
                            uint32_t bitrate_index, uint32_t frequency, uint32_t padding, uint32_t mode,
                            uint32_t extension = 0) {
  const uint32_t version_bits = version == mpeg1 ? 3 : version == mpeg2 ? 2 : 0;
  return 0xFFE00000u | version_bits << 19 | layer_code << 17 | protection << 16 | bitrate_index << 12 |
         frequency << 10 | padding << 9 | mode << 6 | extension << 4;
}

const char* layer_text(const FrameHeader& h);
const char* mode_text(const FrameHeader& h);
const char* frequency_text(const FrameHeader& h);
const char* bitrate_text(const FrameHeader& h);

}  // namespace tembra::test
