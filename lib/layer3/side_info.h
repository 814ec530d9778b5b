// Reading the Layer III side information of a frame.
#pragma once

#include <cstdint>

#include "layer3/layer3_types.h"
#include "frame/frame_header.h"
#include "frame/frame_bit_reader.h"

namespace tembra {

// Reads the side information of the current frame, which begins at the
// bitstream's position. Returns false, with the bitstream left just after the
// last field read, when a granule has window_switching_flag set and
// block_type 0, a combination the format does not allow; the fields after
// it then keep the values of the previous frame.
bool read_side_info(FrameBitReader& bitstream, uint32_t channels, Layer3SideInfo& side_info);

// The same for a frame of the lower sampling frequencies (ISO/IEC 13818-3):
// main_data_begin of 8 bits, no scfsi, one granule (gr[0]) with a 9-bit
// scalefac_compress and no preflag bit. preflag is derived from
// scalefac_compress; intensity_stereo says whether channel 1 carries
// intensity positions, whose scalefac_compress is read differently.
bool read_side_info_lsf(FrameBitReader& bitstream, uint32_t channels, bool intensity_stereo,
                        Layer3SideInfo& side_info);

}  // namespace tembra
