/*
 * Decodes one frame by building a reader per subband, running them all through each section in
 * turn, then destroying them. The readers advance one shared bitstream, so neither the section
 * order nor the subband order may change. Scale factors and samples are read only once the
 * allocations have passed the length and checksum tests.
 */
#include "layer12/layer12_decoder.h"

#include <cstring>

namespace tembra {

void Layer12Decoder::build_readers(const FrameHeader& header) {
  reader_count = header.sblimit;
  for (uint32_t sb = 0; sb < reader_count; ++sb)
    readers[sb] = create_band_reader(&slots[sb], header.layer, header, sb);
}

void Layer12Decoder::release_readers() {
  for (uint32_t sb = 0; sb < reader_count; ++sb) readers[sb]->~BandReader();
  reader_count = 0;
}

Layer12Decoder::Result Layer12Decoder::decode_frame(Ibitstream& bitstream, const FrameHeader& header,
                                                    FrameCrc* crc, SubbandSamples& samples) {
  Result result;
  build_readers(header);
  BandReader* const* const begin = readers;
  BandReader* const* const end = readers + reader_count;

  for (auto r = begin; r != end; ++r) {
    // An allocation read from beyond the frame's end was never there.
    if ((*r)->parse_allocation(bitstream, header, crc) && !bitstream.exhausted())
      ++result.illegal_allocations;
  }
  if (header.layer == 2)
    for (auto r = begin; r != end; ++r) (*r)->parse_scale_selection(bitstream, crc);
  // Tested before the checksum, so that a truncated frame reports missing bits rather than a
  // mismatch.
  if (bitstream.exhausted()) {
    result.status = TEMBRA_OUT_OF_BITS;
  } else if (crc != nullptr && crc->take() != header.crc_check) {
    result.status = TEMBRA_CRC_MISMATCH;
  } else {
    for (auto r = begin; r != end; ++r) (*r)->parse_scale_factors(bitstream, header);

    // Subbands a reader leaves unset are silent.
    std::memset(samples.value, 0, sizeof samples.value);
    uint32_t slot = 0;
    bool frame_done = false;
    while (!frame_done) {
      // The last reader's answer stands, so all readers must finish on the same pass.
      for (auto r = begin; r != end; ++r) frame_done = (*r)->parse_sample_group(bitstream);
      bool group_done = false;
      while (!group_done && slot < SubbandSamples::max_slots) {
        for (auto r = begin; r != end; ++r)
          group_done = (*r)->feed_next_sample(samples.value[0][slot], samples.value[1][slot]);
        ++slot;
      }
    }
    result.slots = slot;
    if (bitstream.exhausted()) result.status = TEMBRA_OUT_OF_BITS;
  }
  release_readers();
  return result;
}

}  // namespace tembra
