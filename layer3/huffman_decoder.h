// Huffman decoding of the spectrum of one granule and channel.
#pragma once

#include <cstdint>

#include "layer3/bit_reservoir.h"
#include "layer3/huffman_tables.h"
#include "layer3/layer3_types.h"

namespace tembra {

// The tree walk below is the plain form of the code, one bit per step;
// read_huffman_data decodes with the equivalent lookup tables instead.

// Walks a decoding tree one bit at a time; returns the leaf's x * 16 + y.
inline uint32_t decode_tree(BitReservoir& reservoir, const uint8_t (*tree)[2]) {
  uint32_t node = 0;
  while (tree[node][0] != 0) {
    const uint32_t bit = reservoir.read_bit();
    uint32_t step;
    do {
      step = tree[node][bit];
      node += step;
    } while (step >= huffman_relay_step);
  }
  return tree[node][1];
}

// One value pair of the big-values region: escape bits and sign of x, then
// of y. Empty tables give (0, 0) and read nothing.
inline void decode_pair(BitReservoir& reservoir, const HuffmanTable& table, int32_t& x, int32_t& y) {
  if (table.pair_count == 0) {
    x = y = 0;
    return;
  }
  const uint32_t leaf = decode_tree(reservoir, table.tree);
  auto value = [&](uint32_t v, uint32_t size) {
    if (table.linbits != 0 && v == size - 1) v += reservoir.read_bits(table.linbits);
    auto s = static_cast<int32_t>(v);
    if (s != 0 && reservoir.read_bit() != 0) s = -s;
    return s;
  };
  x = value(leaf >> 4, table.x_size);
  y = value(leaf & 15, table.y_size);
}

// One quadruple v, w, x, y of the count1 region (tables 32 and 33), each
// -1, 0 or 1; the signs follow the code word in that order.
inline void decode_quadruple(BitReservoir& reservoir, const HuffmanTable& table, int32_t (&q)[4]) {
  const uint32_t leaf = decode_tree(reservoir, table.tree);
  for (uint32_t k = 0; k < 4; ++k) {
    q[k] = static_cast<int32_t>((leaf >> (3 - k)) & 1);
    if (q[k] != 0 && reservoir.read_bit() != 0) q[k] = -1;
  }
}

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
