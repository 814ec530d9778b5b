// Data shared by the Layer III stages: side information, scale factors and
// the scale-factor band boundaries. Field names follow ISO/IEC 11172-3.
#pragma once

#include <cstdint>

namespace tembra {

struct GranuleInfo {
  uint32_t part2_3_length;
  uint32_t big_values;
  uint32_t global_gain;
  uint32_t scalefac_compress;
  uint32_t window_switching_flag;
  uint32_t block_type;
  uint32_t mixed_block_flag;
  uint32_t table_select[3];
  uint32_t subblock_gain[3];
  uint32_t region0_count;
  uint32_t region1_count;
  uint32_t preflag;
  uint32_t scalefac_scale;
  uint32_t count1table_select;
};

struct ChannelSideInfo {
  uint32_t scfsi[4];
  GranuleInfo gr[2];
};

struct Layer3SideInfo {
  uint32_t main_data_begin;
  uint32_t private_bits;
  ChannelSideInfo ch[2];
};

struct ScaleFactors {
  int32_t scalefac_l[23];
  int32_t scalefac_s[3][13];
};

struct ScaleFactorBands {
  int32_t long_bounds[23];
  int32_t short_bounds[14];
};

// Indexed by the header's sampling_frequency: 44.1, 48, 32 kHz
// (ISO/IEC 11172-3, Table B.8).
inline constexpr ScaleFactorBands scalefactor_bands[3] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
};

// Block layout of a granule.
inline bool is_short_or_mixed(const GranuleInfo& g) {
  return g.window_switching_flag != 0 && g.block_type == 2;
}
inline bool is_pure_short(const GranuleInfo& g) { return is_short_or_mixed(g) && g.mixed_block_flag == 0; }
inline bool is_mixed(const GranuleInfo& g) { return is_short_or_mixed(g) && g.mixed_block_flag != 0; }

}  // namespace tembra
