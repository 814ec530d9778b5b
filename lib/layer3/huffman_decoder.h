// Huffman decoding of the spectrum of one granule and channel.
#pragma once

#include <cstdint>

#include "layer3/bit_reservoir.h"
#include "layer3/huffman_tables.h"
#include "layer3/layer3_types.h"

namespace tembra {

// Decodes one code word with a lookup table from the top of window: shifts
// the used bits out of window, adds their count to used and returns the
// leaf's x * 16 + y. Every table is complete, so any bits decode.
inline uint32_t lookup_code(const HuffmanLookup& table, uint64_t& window, uint32_t& used) {
  uint32_t width = table.root_bits;
  uint32_t entry = table.entries[window >> (64 - width)];
  while ((entry & huffman_lookup_link) != 0) {
    window <<= width;
    used += width;
    width = (entry >> 11) & 15;
    entry = table.entries[(entry & 0x7FF) + (window >> (64 - width))];
  }
  const uint32_t length = (entry >> 8) & 31;
  window <<= length;
  used += length;
  return entry & 0xFF;
}

// Decodes the Huffman data of one granule and channel into quantized[576].
// The data runs from scalefactor_start_bit (where the granule's scale
// factors began) for part2_3_length bits; on return the reservoir is at
// exactly that end, whatever the data held. Returns the number of lines
// decoded: quantized is zero from there on.
//
// overrun, when given, is set when the data cannot be a valid granule:
// big_values names more than 576 lines, or the big-values region runs past
// part2_3_length (or the scale factors already did). A count1 region that
// overruns by its last quadruple only loses that quadruple, as ever. The
// values are decoded all the same; the caller decides what to make of them.
int32_t read_huffman_data(BitReservoir& reservoir, const GranuleInfo& granule,
                          int32_t scalefactor_start_bit, const ScaleFactorBands& bands,
                          int32_t* quantized, bool* overrun = nullptr);

}  // namespace tembra
