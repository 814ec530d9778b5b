// Per-subband readers of Layer I and II frames.
//
// A frame interleaves its subbands in every section (allocations, scale
// factor selection, scale factors, samples), so the driver calls each
// operation on all readers in subband order before the next section.
#pragma once

#include <array>
#include <cstdint>

#include "stream/frame_crc.h"
#include "stream/frame_header.h"
#include "stream/ibitstream.h"

namespace tembra {

// 2^(1 - i/3) for i = 0..62 (ISO/IEC 11172-3, Table 3-B.1); index 63,
// undefined in the standard, is 0.0 and silences the subband.
extern const std::array<float, 64> scale_factor_table;

class BandReader {
 public:
  explicit BandReader(uint32_t subband_number) : subband(subband_number) {}
  virtual ~BandReader() = default;

  // True when the allocation is illegal (Layer I code 15): the subband is
  // read as usual and is silent.
  virtual bool parse_allocation(Ibitstream& bitstream, const FrameHeader& header, FrameCrc* crc) = 0;
  // Layer II only: the scale factor selection information.
  virtual void parse_scale_selection(Ibitstream&, FrameCrc*) {}
  virtual void parse_scale_factors(Ibitstream& bitstream, const FrameHeader& header) = 0;
  // True when this call read the frame's last group of this subband.
  virtual bool parse_sample_group(Ibitstream& bitstream) = 0;
  // Stores this subband's value of the next time slot for each channel that
  // carries one (left[subband], right[subband]); true when the group read
  // last is used up.
  virtual bool feed_next_sample(float* left, float* right) = 0;

 protected:
  uint32_t subband;
};

// Builds the reader for one subband of a frame into storage (see
// BandReaderSlot), choosing it by layer, mode and the intensity bound.
BandReader* create_band_reader(void* storage, uint32_t layer, const FrameHeader& header,
                               uint32_t subband);

// Storage large enough for any reader, so that a frame's readers are built
// in place instead of on the heap.
struct alignas(16) BandReaderSlot {
  unsigned char bytes[192];
};

}  // namespace tembra
