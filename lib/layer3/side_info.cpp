/*
 * Parses the side information as a sequence of bit fields, so every read must stay in its place.
 * The frame-level readers take the leading fields, then call read_granule per channel; a false
 * result ends parsing at once. A granule takes 59 bits for MPEG-1 and 63 for the lower rates,
 * whose preflag is derived afterwards.
 */
#include "layer3/side_info.h"

#include "layer3/scale_factors_lsf.h"

namespace tembra {

namespace {

// Returns false for a switched granule with block_type 0. The lower
// sampling frequencies have a 9-bit scalefac_compress and no preflag bit.
template <bool Lsf>
bool read_granule(FrameBitReader& bitstream, GranuleInfo& g) {
  g.part2_3_length = bitstream.get_bits(12);
  g.big_values = bitstream.get_bits(9);
  g.global_gain = bitstream.get_bits(8);
  g.scalefac_compress = bitstream.get_bits(Lsf ? 9 : 4);
  g.window_switching_flag = bitstream.get_bits(1);
  if (g.window_switching_flag == 1) {
    g.block_type = bitstream.get_bits(2);
    g.mixed_block_flag = bitstream.get_bits(1);
    g.table_select[0] = bitstream.get_bits(5);
    g.table_select[1] = bitstream.get_bits(5);
    g.subblock_gain[0] = bitstream.get_bits(3);
    g.subblock_gain[1] = bitstream.get_bits(3);
    g.subblock_gain[2] = bitstream.get_bits(3);
    if (g.block_type == 0) return false;
    // Fixed regions; the two counts always reach long band boundary 22
    // (line 576), so region 2 is empty.
    g.region0_count = (g.block_type == 2 && g.mixed_block_flag == 0) ? 8 : 7;
    // Each count is one less than the bands it covers: (8 + 1) + (12 + 1) = 22, or (7 + 1) + (13 +
    // 1) = 22.
    g.region1_count = 20 - g.region0_count;
  } else {
    // Both branches consume 22 bits, so the fields after them line up.
    g.table_select[0] = bitstream.get_bits(5);
    g.table_select[1] = bitstream.get_bits(5);
    g.table_select[2] = bitstream.get_bits(5);
    g.region0_count = bitstream.get_bits(4);
    g.region1_count = bitstream.get_bits(3);
    // Not transmitted here; clears the type a switched granule may have left.
    g.block_type = 0;
  }
  if (!Lsf) g.preflag = bitstream.get_bits(1);
  g.scalefac_scale = bitstream.get_bits(1);
  g.count1table_select = bitstream.get_bits(1);
  return true;
}

}  // namespace

bool read_side_info(FrameBitReader& bitstream, uint32_t channels, Layer3SideInfo& side_info) {
  side_info.main_data_begin = bitstream.get_bits(9);
  side_info.private_bits = bitstream.get_bits(channels == 1 ? 5 : 3);
  for (uint32_t ch = 0; ch < channels; ++ch)
    for (uint32_t& flag : side_info.ch[ch].scfsi) flag = bitstream.get_bits(1);
  // Granule 0 of every channel comes before granule 1; two channels take 9 + 3 + 8 + 4 * 59 = 256
  // bits in all.
  for (uint32_t gr = 0; gr < 2; ++gr)
    for (uint32_t ch = 0; ch < channels; ++ch)
      if (!read_granule<false>(bitstream, side_info.ch[ch].gr[gr])) return false;
  return true;
}

bool read_side_info_lsf(FrameBitReader& bitstream, uint32_t channels, bool intensity_stereo,
                        Layer3SideInfo& side_info) {
  side_info.main_data_begin = bitstream.get_bits(8);
  side_info.private_bits = bitstream.get_bits(channels == 1 ? 1 : 2);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    GranuleInfo& g = side_info.ch[ch].gr[0];
    if (!read_granule<true>(bitstream, g)) return false;
    // A scalefac_compress of 505 implies preflag 1, but 0 for channel 1 in intensity stereo.
    g.preflag = lsf_preflag(g.scalefac_compress, intensity_stereo && ch == 1) ? 1 : 0;
  }
  return true;
}

}  // namespace tembra
