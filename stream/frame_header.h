// The decoded header of the current frame and the values derived from it.
#pragma once

#include <cstdint>

namespace tembra {

enum StreamMode : uint8_t { stereo = 0, joint_stereo = 1, dual_channel = 2, single_channel = 3 };

class FrameHeader {
 public:
  // Decodes a header word into the fields (no frame is read).
  void decode_word(uint32_t word);

  // False for headers that describe no frame: reserved layer, free format,
  // bit rate index 15, reserved sampling frequency.
  bool has_frame_size() const;
  // Bytes of the frame after its 4 header bytes; also sets main_data_size.
  // Only meaningful for a header that has_frame_size().
  uint32_t frame_body_size();

  const char* layer_text() const;
  const char* mode_text() const;
  const char* frequency_text() const;
  const char* bitrate_text() const;

  uint32_t sample_rate() const;   // Hz
  uint32_t bitrate() const;       // bit/s
  bool single() const { return mode == single_channel; }
  uint32_t word() const { return header_word; }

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
  int32_t main_data_size = 0;

 private:
  uint32_t header_word = 0;
};

}  // namespace tembra
