// The information frame that encoders put first in a Layer III stream (a
// "Xing" or "Info" tag, or Fraunhofer's "VBRI"), the LAME extension inside
// it with the encoder delay and padding, and the arithmetic that turns them
// into the samples a gapless decoder outputs. Pure functions over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/frame_header.h"

namespace tembra {

enum class VbrTagKind : uint8_t { none, xing, info, vbri };

struct VbrTag {
  VbrTagKind kind = VbrTagKind::none;
  size_t tag_offset = 0;        // of "Xing"/"Info"/"VBRI" from the frame start
  bool has_frames = false;      // Xing flag 1 (VBRI always)
  bool has_bytes = false;       // Xing flag 2 (VBRI always)
  bool has_toc = false;         // Xing flag 4 (VBRI always)
  bool has_quality = false;     // Xing flag 8
  uint32_t frames = 0;          // audio frames of the stream, this one not counted
  uint32_t bytes = 0;
  uint32_t quality = 0;
  // The LAME extension (written by lame and by ffmpeg's encoder).
  bool has_lame = false;
  char encoder[10] = {};        // 9 characters, NUL-terminated
  uint16_t encoder_delay = 0;   // samples the encoder put before the signal
  uint16_t encoder_padding = 0; // samples it added after the signal
  // Its ReplayGain: the peak (1.0 = 1 << 23; 0 when not measured) and the
  // track and album gains in tenths of a dB.
  uint32_t track_peak = 0;
  bool has_track_gain = false;
  int16_t track_gain_tenths = 0;
  bool has_album_gain = false;
  int16_t album_gain_tenths = 0;
};

// Parses the information tag of the frame frame[0..frame.size()), whose
// header is `header`. Returns false (and kind none) when the frame carries
// none or when the tag is cut short by the end of the span.
bool parse_vbr_tag(std::span<const uint8_t> frame, const FrameHeader& header, VbrTag& out);

// Samples per channel that a Layer III decoder outputs before the first
// sample of the encoder's input (its filter bank's delay), as the common
// gapless decoders count it.
inline constexpr uint32_t layer3_decoder_delay = 529;

// Which decoded samples (per channel, counted from the first sample of the
// first audio frame; the information frame gives none) belong to the signal.
struct GaplessRange {
  uint64_t skip = 0;    // samples dropped at the start
  uint64_t total = 0;   // samples output after them, at most
  uint64_t end = 0;     // where the announced frames end, padding included
};

// From the tag's delay, padding and frame count.
GaplessRange gapless_range(uint32_t encoder_delay, uint32_t encoder_padding, uint64_t frames,
                           uint32_t samples_per_frame, uint32_t decoder_delay);

}  // namespace tembra
