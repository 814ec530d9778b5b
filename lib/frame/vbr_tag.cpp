#include "frame/vbr_tag.h"

#include <cstring>

#include "frame/frame_sync.h"


namespace tembra {
namespace {

constexpr uint32_t xing_frames_flag = 1;
constexpr uint32_t xing_bytes_flag = 2;
constexpr uint32_t xing_toc_flag = 4;
constexpr uint32_t xing_quality_flag = 8;
constexpr size_t xing_toc_bytes = 100;
constexpr size_t lame_extension_bytes = 36;
constexpr size_t lame_delay_offset = 21;   // in the extension: 12 bits delay, 12 bits padding
constexpr size_t lame_revision_offset = 9; // in the extension: revision and VBR method
constexpr size_t lame_gain_offset = 11;    // in the extension: peak, track and album gain
constexpr size_t vbri_offset = 36;         // from the frame start, whatever the mode
constexpr size_t vbri_fixed_bytes = 26;

// Encoders known to write the LAME extension after their Xing/Info tag.
constexpr const char* lame_writers[] = {"LAME", "Lavf", "Lavc"};

bool magic_at(std::span<const uint8_t> frame, size_t at, const char* magic) {
  return at <= frame.size() && frame.size() - at >= 4 && std::memcmp(frame.data() + at, magic, 4) == 0;
}

void parse_lame_extension(const uint8_t* ext, VbrTag& out) {
  bool known = false;
  for (const char* writer : lame_writers) known = known || std::memcmp(ext, writer, 4) == 0;
  if (!known) return;
  out.has_lame = true;
  std::memcpy(out.encoder, ext, 9);
  out.encoder[9] = '\0';
  const uint8_t* d = ext + lame_delay_offset;
  out.encoder_delay = static_cast<uint16_t>(d[0] << 4 | d[1] >> 4);
  out.encoder_padding = static_cast<uint16_t>((d[1] & 0x0F) << 8 | d[2]);
  // ReplayGain, in the extension's first revision: the peak as a fixed
  // point number with 23 fraction bits, then the radio (track) and
  // audiophile (album) gains: 3 bits naming which, 3 of who set it, a sign
  // and 9 bits of tenths of a dB.
  if ((ext[lame_revision_offset] >> 4) != 0) return;
  const uint8_t* g = ext + lame_gain_offset;
  out.track_peak = read_header_word({g, 4}, 0);
  const auto gain = [](const uint8_t* field, uint16_t name, bool& has, int16_t& tenths) {
    const unsigned bits = unsigned{field[0]} << 8 | field[1];
    has = bits >> 13 == name;
    const auto magnitude = static_cast<int16_t>(bits & 0x1FF);
    tenths = (bits & 0x200) != 0 ? static_cast<int16_t>(-magnitude) : magnitude;
  };
  gain(g + 4, 1, out.has_track_gain, out.track_gain_tenths);
  gain(g + 6, 2, out.has_album_gain, out.album_gain_tenths);
}

bool parse_xing(std::span<const uint8_t> frame, size_t at, VbrTag& out) {
  size_t pos = at + 4;
  if (frame.size() - pos < 4) return false;
  const uint32_t flags = read_header_word(frame, pos);
  pos += 4;
  const size_t needed = ((flags & xing_frames_flag) ? 4 : 0) + ((flags & xing_bytes_flag) ? 4 : 0) +
                        ((flags & xing_toc_flag) ? xing_toc_bytes : 0) +
                        ((flags & xing_quality_flag) ? 4 : 0);
  if (frame.size() - pos < needed) return false;
  VbrTag tag;
  tag.kind = frame[at] == 'X' ? VbrTagKind::xing : VbrTagKind::info;
  tag.tag_offset = at;
  if (flags & xing_frames_flag) {
    tag.has_frames = true;
    tag.frames = read_header_word(frame, pos);
    pos += 4;
  }
  if (flags & xing_bytes_flag) {
    tag.has_bytes = true;
    tag.bytes = read_header_word(frame, pos);
    pos += 4;
  }
  if (flags & xing_toc_flag) {
    tag.has_toc = true;
    pos += xing_toc_bytes;
  }
  if (flags & xing_quality_flag) {
    tag.has_quality = true;
    tag.quality = read_header_word(frame, pos);
    pos += 4;
  }
  if (frame.size() - pos >= lame_extension_bytes) parse_lame_extension(frame.data() + pos, tag);
  out = tag;
  return true;
}

bool parse_vbri(std::span<const uint8_t> frame, VbrTag& out) {
  if (!magic_at(frame, vbri_offset, "VBRI") || frame.size() - vbri_offset < vbri_fixed_bytes)
    return false;
  VbrTag tag;
  tag.kind = VbrTagKind::vbri;
  tag.tag_offset = vbri_offset;
  tag.has_bytes = tag.has_frames = tag.has_toc = true;
  tag.bytes = read_header_word(frame, vbri_offset + 10);
  tag.frames = read_header_word(frame, vbri_offset + 14);
  out = tag;
  return true;
}

}  // namespace

bool parse_vbr_tag(std::span<const uint8_t> frame, const FrameHeader& header, VbrTag& out) {
  out = VbrTag{};
  if (header.layer != 3) return false;
  // The tag follows the side information. lame writes it there as if the
  // frame had no checksum even when the header announces one, so a
  // protected frame is looked at in both places.
  const size_t plain = 4 + side_info_bytes(header.single() ? 1 : 2, header.lsf());
  const size_t places[2] = {header.protection_bit == 0 ? plain + 2 : plain, plain};
  for (const size_t at : places)
    if ((magic_at(frame, at, "Xing") || magic_at(frame, at, "Info")) && parse_xing(frame, at, out))
      return true;
  return parse_vbri(frame, out);
}

GaplessRange gapless_range(uint32_t encoder_delay, uint32_t encoder_padding, uint64_t frames,
                           uint32_t samples_per_frame, uint32_t decoder_delay) {
  GaplessRange range;
  range.skip = uint64_t{encoder_delay} + decoder_delay;
  range.end = frames * samples_per_frame + decoder_delay;
  range.total = range.end > range.skip + encoder_padding ? range.end - range.skip - encoder_padding : 0;
  return range;
}

}  // namespace tembra
