// The plain form of the Layer III Huffman codes, one bit per step: walks of
// the decoding trees (layer3/huffman_tables.h), against which the tests
// check the lookup tables read_huffman_data decodes with.
#pragma once

#include <cstdint>

#include "layer3/bit_reservoir.h"
#include "layer3/huffman_tables.h"

namespace tembra::test {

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

}  // namespace tembra::test
