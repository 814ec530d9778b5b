// The decoded header of the current frame and the values derived from it.
#pragma once

#include <cstdint>

namespace tembra {

// Bytes of side information of a Layer III frame by channel count (1 or 2), for
// MPEG-1 or the lower sampling frequencies (one granule).
inline constexpr uint32_t side_info_bytes(uint32_t channels, bool lsf = false) {
  if (lsf) return channels == 1 ? 9 : 17;
  return channels == 1 ? 17 : 32;
}

enum StreamMode : uint8_t { stereo = 0, joint_stereo = 1, dual_channel = 2, single_channel = 3 };

// MPEG-1 (ISO/IEC 11172-3), MPEG-2 lower sampling frequencies (ISO/IEC
// 13818-3) and the unofficial MPEG-2.5 extension to still lower ones.
enum MpegVersion : uint8_t { mpeg1 = 0, mpeg2 = 1, mpeg25 = 2 };

class FrameHeader {
 public:
  // Decodes a header word into the fields (no frame is read).
  void decode_word(uint32_t word);

  // False for headers that describe no frame: reserved layer, bit rate
  // index 15, reserved sampling frequency, and free format until its
  // length is set.
  bool has_frame_size() const;
  // Bytes of the frame after its 4 header bytes, and of them the Layer III
  // main data (after checksum and side information; 0 in Layers I and II).
  // Only meaningful for a header that has_frame_size().
  uint32_t frame_body_size() const { return frame_bytes() - 4; }
  int32_t main_data_size() const;

  // Free format (bitrate_index 0): the frame length measured for the
  // stream, without the padding slot. It gives the frame size and the bit
  // rate.
  void set_free_format_length(uint32_t unpadded_length);

  uint32_t sample_rate() const;   // Hz
  // bit/s; in free format the rate the frame length implies, rounded to
  // whole kbit/s (the rate the encoder was given).
  uint32_t bitrate() const;
  bool single() const { return mode == single_channel; }
  uint32_t word() const { return header_word; }
  // True for the lower sampling frequencies (MPEG-2 and 2.5).
  bool lsf() const { return version != mpeg1; }
  // The sampling frequency over all versions, 0..8: version * 3 +
  // sampling_frequency. Two frames of one stream must agree on it.
  int8_t frequency_index() const {
    return static_cast<int8_t>(3 * version + sampling_frequency);
  }

  uint32_t layer = 0;
  uint32_t protection_bit = 1;
  uint32_t bitrate_index = 0;
  uint32_t padding_bit = 0;
  uint32_t mode_extension = 0;
  uint8_t mode = 0;
  int8_t sampling_frequency = 0;
  uint32_t sblimit = 0;
  uint32_t bound = 0;
  uint32_t copyright = 0;
  uint32_t original_copy = 0;
  uint16_t crc_check = 0;
  // From the ID bit and the bit before it. sampling_frequency keeps its
  // meaning within a version: 0, 1, 2 are 44.1, 48, 32 kHz for MPEG-1,
  // 22.05, 24, 16 kHz for MPEG-2 and 11.025, 12, 8 kHz for MPEG-2.5.
  MpegVersion version = mpeg1;

  // Bytes after the header before the audio data: checksum and, in Layer
  // III, side information.
  uint32_t fixed_part_bytes() const;

 private:
  // Bytes of the whole frame, header included.
  uint32_t frame_bytes() const;
  // Bytes per unit of bit rate over sampling frequency.
  uint32_t slot_factor() const;

  uint32_t header_word = 0;
  uint32_t free_format_length = 0;
};

}  // namespace tembra
