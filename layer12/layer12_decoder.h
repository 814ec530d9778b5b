// Layer I and II frames: the band readers of one frame, driven through the
// frame's sections in bitstream order.
//
// The whole frame is read into subband samples before anything is
// synthesised, so that a frame that runs out of bits or fails its checksum
// leaves the synthesis filters untouched.
#pragma once

#include <cstdint>

#include "layer12/band_reader.h"
#include "stream/frame_crc.h"
#include "stream/frame_header.h"
#include "stream/ibitstream.h"
#include "synthesis/subband_samples.h"
#include "tembra/tembra.h"

namespace tembra {

class Layer12Decoder {
 public:
  struct Result {
    tembra_status status = TEMBRA_OK;
    uint32_t slots = 0;                // time slots in samples: 12 (Layer I) or 36 (Layer II)
    uint32_t illegal_allocations = 0;  // subbands whose allocation was illegal
  };

  // Reads the frame the bitstream holds (positioned after the checksum
  // word) into samples, zeros where a channel carries nothing. crc is the
  // frame's checksum, already fed with the header, or null for an
  // unprotected frame. Status OK, CRC_MISMATCH or OUT_OF_BITS; samples are
  // valid for OK only.
  Result decode_frame(Ibitstream& bitstream, const FrameHeader& header, FrameCrc* crc,
                      SubbandSamples& samples);

 private:
  void build_readers(const FrameHeader& header);
  void release_readers();

  uint32_t reader_count = 0;
  BandReader* readers[32] = {};
  BandReaderSlot slots[32];
};

}  // namespace tembra
