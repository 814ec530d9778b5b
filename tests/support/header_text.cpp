/*
 * Turns fields of a frame header into fixed words by looking them up in constant tables, so a call
 * returns a string literal or null and allocates nothing. The bit rate picks its table by version
 * and layer, the frequency by version alone. The order of the table rows therefore has to match
 * the numbering of the header's fields.
 */
#include "support/header_text.h"

namespace tembra::test {
namespace {

// Rows are Layers I, II and III, columns the four-bit bitrate_index: Layer II with index 10 gives
// "192 kbit/s".
constexpr const char* bitrate_texts[3][16] = {
    {"free format", "32 kbit/s", "64 kbit/s", "96 kbit/s", "128 kbit/s", "160 kbit/s",
     "192 kbit/s", "224 kbit/s", "256 kbit/s", "288 kbit/s", "320 kbit/s", "352 kbit/s",
     "384 kbit/s", "416 kbit/s", "448 kbit/s", "forbidden"},
    {"free format", "32 kbit/s", "48 kbit/s", "56 kbit/s", "64 kbit/s", "80 kbit/s", "96 kbit/s",
     "112 kbit/s", "128 kbit/s", "160 kbit/s", "192 kbit/s", "224 kbit/s", "256 kbit/s",
     "320 kbit/s", "384 kbit/s", "forbidden"},
    {"free format", "32 kbit/s", "40 kbit/s", "48 kbit/s", "56 kbit/s", "64 kbit/s", "80 kbit/s",
     "96 kbit/s", "112 kbit/s", "128 kbit/s", "160 kbit/s", "192 kbit/s", "224 kbit/s",
     "256 kbit/s", "320 kbit/s", "forbidden"},
};

// Layers II and III share the second row here, so the row is chosen by whether the layer is I.
constexpr const char* lsf_bitrate_texts[2][16] = {
    {"free format", "32 kbit/s", "48 kbit/s", "56 kbit/s", "64 kbit/s", "80 kbit/s", "96 kbit/s",
     "112 kbit/s", "128 kbit/s", "144 kbit/s", "160 kbit/s", "176 kbit/s", "192 kbit/s",
     "224 kbit/s", "256 kbit/s", "forbidden"},
    {"free format", "8 kbit/s", "16 kbit/s", "24 kbit/s", "32 kbit/s", "40 kbit/s", "48 kbit/s",
     "56 kbit/s", "64 kbit/s", "80 kbit/s", "96 kbit/s", "112 kbit/s", "128 kbit/s",
     "144 kbit/s", "160 kbit/s", "forbidden"},
};

// The row is h.version itself, so reordering the version enumerators would silently give wrong
// texts.
constexpr const char* frequency_texts[3][3] = {{"44.1 kHz", "48 kHz", "32 kHz"},
                                               {"22.05 kHz", "24 kHz", "16 kHz"},
                                               {"11.025 kHz", "12 kHz", "8 kHz"}};
constexpr const char* layer_texts[3] = {"I", "II", "III"};
constexpr const char* mode_texts[4] = {"stereo", "joint stereo", "dual channel", "single channel"};

}  // namespace

const char* layer_text(const FrameHeader& h) {
  return h.layer >= 1 && h.layer <= 3 ? layer_texts[h.layer - 1] : nullptr;
}

// The mask keeps the index inside the four entries whatever the field holds.
const char* mode_text(const FrameHeader& h) { return mode_texts[h.mode & 3]; }

const char* frequency_text(const FrameHeader& h) {
  return h.sampling_frequency >= 0 && h.sampling_frequency < 3
             ? frequency_texts[h.version][h.sampling_frequency]
             : nullptr;
}

const char* bitrate_text(const FrameHeader& h) {
  // Checked first because layer - 1 indexes a row below.
  if (h.layer < 1 || h.layer > 3) return nullptr;
  if (h.version != mpeg1) return lsf_bitrate_texts[h.layer == 1 ? 0 : 1][h.bitrate_index & 15];
  return bitrate_texts[h.layer - 1][h.bitrate_index & 15];
}

}  // namespace tembra::test
