#include "frame/frame_header.h"

#include "frame/free_format.h"

namespace tembra {
namespace {

constexpr uint32_t bitrates[3][15] = {
    {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000,
     384000, 416000, 448000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000,
     320000, 384000},
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
     256000, 320000},
};

// The lower sampling frequencies (ISO/IEC 13818-3, 2.4.2.3): one row for
// Layer I, one shared by Layers II and III.
constexpr uint32_t lsf_bitrates[2][15] = {
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000,
     224000, 256000},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
     144000, 160000},
};

// By version, then sampling_frequency.
constexpr uint32_t sample_rates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

}  // namespace

void FrameHeader::decode_word(uint32_t word) {
  header_word = word;
  // Bit 20 belongs to the MPEG-1 syncword, which is not examined: only an
  // ID of 0 leaves MPEG-1, and bit 20 then tells MPEG-2 from MPEG-2.5.
  version = ((word >> 19) & 1) != 0 ? mpeg1 : ((word >> 20) & 1) != 0 ? mpeg2 : mpeg25;
  layer = (4 - ((word >> 17) & 3)) & 3;
  protection_bit = (word >> 16) & 1;
  bitrate_index = (word >> 12) & 15;
  sampling_frequency = static_cast<int8_t>((word >> 10) & 3);
  padding_bit = (word >> 9) & 1;
  mode = static_cast<uint8_t>((word >> 6) & 3);
  mode_extension = (word >> 4) & 3;
  copyright = (word >> 3) & 1;
  original_copy = (word >> 2) & 1;

  free_format_length = 0;

  bound = mode == joint_stereo ? 4 * mode_extension + 4 : 0;
  if (layer == 1) {
    sblimit = 32;
  } else if (version != mpeg1) {
    sblimit = 30;  // the one allocation table of the lower rates
  } else {
    // Bit rate per channel selects the Layer II allocation table; indexes
    // below 4 in two-channel modes wrap to large values on purpose. Free
    // format (index 0) so gets table b at 44.1 and 32 kHz and table a at
    // 48 kHz, whatever its rate, as Table 3-B.2 assigns it.
    const uint32_t e = mode == single_channel ? bitrate_index
                       : bitrate_index == 4   ? 1u
                                              : bitrate_index - 4u;
    if (e == 1 || e == 2)
      sblimit = sampling_frequency == 2 ? 12 : 8;
    else if (sampling_frequency == 1 || (e >= 3 && e <= 5))
      sblimit = 27;
    else
      sblimit = 30;
  }
  if (sblimit < bound) bound = sblimit;
}

void FrameHeader::set_free_format_length(uint32_t unpadded_length) { free_format_length = unpadded_length; }

bool FrameHeader::has_frame_size() const {
  if (layer == 0 || bitrate_index == 15 || sampling_frequency == 3) return false;
  // A length measured on other frames of the stream may be too short for
  // this one's side information (mono and stereo share a length).
  return bitrate_index != 0 || (free_format_length != 0 && free_format_length >= 4 + fixed_part_bytes());
}

uint32_t FrameHeader::fixed_part_bytes() const {
  const uint32_t side_info = layer == 3 ? side_info_bytes(single() ? 1 : 2, lsf()) : 0;
  return (protection_bit == 0 ? 2 : 0) + side_info;
}

uint32_t FrameHeader::frame_bytes() const {
  if (bitrate_index == 0) return free_format_frame_size(free_format_length, header_word);
  const uint32_t rate = bitrate();
  const uint32_t frequency = sample_rate();
  if (layer == 1) {
    uint32_t slots = 12 * rate / frequency;
    if (padding_bit == 1 && (sampling_frequency == 0 || version != mpeg1)) ++slots;
    return 4 * slots;
  }
  return slot_factor() * rate / frequency + padding_bit;
}

int32_t FrameHeader::main_data_size() const {
  return layer == 3 ? static_cast<int32_t>(frame_bytes() - fixed_part_bytes() - 4) : 0;
}

uint32_t FrameHeader::slot_factor() const {
  if (layer == 1) return 48;  // 12 slots of 4 bytes
  // A Layer III frame of the lower rates has one granule: half the bytes.
  return layer == 3 && version != mpeg1 ? 72 : 144;
}

uint32_t FrameHeader::sample_rate() const {
  return sampling_frequency >= 0 && sampling_frequency < 3
             ? sample_rates[version][sampling_frequency]
             : 0;
}

uint32_t FrameHeader::bitrate() const {
  if (layer < 1 || layer > 3 || bitrate_index > 14) return 0;
  if (bitrate_index == 0) {
    const uint64_t factor = slot_factor();
    const uint64_t scaled_rate = uint64_t{free_format_length} * sample_rate();  // bit/s times factor
    return static_cast<uint32_t>((scaled_rate + 500 * factor) / (1000 * factor) * 1000);
  }
  if (version != mpeg1) return lsf_bitrates[layer == 1 ? 0 : 1][bitrate_index];
  return bitrates[layer - 1][bitrate_index];
}

}  // namespace tembra
