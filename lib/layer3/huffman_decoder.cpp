#include "layer3/huffman_decoder.h"

#include <algorithm>

#include "tables/built_once.h"

namespace tembra {

namespace {

constexpr int32_t granule_lines = 576;
constexpr uint32_t long_band_boundaries = 23;

// Escape bits (when v is the escaped value 15 of a table with linbits) and
// sign of one value, taken from the top of window. Tables without escape
// have linbits 0; a value of 0 has no sign bit.
inline int32_t signed_value(uint32_t v, uint32_t linbits, uint64_t& window, uint32_t& used) {
  const uint32_t escape = v == 15 ? linbits : 0;
  v += static_cast<uint32_t>((window >> 1) >> (63 - escape));  // two shifts: escape may be 0
  window <<= escape;
  used += escape;
  const uint32_t has_sign = v != 0 ? 1 : 0;
  const uint32_t negative = static_cast<uint32_t>(window >> 63) & has_sign;
  window <<= has_sign;
  used += has_sign;
  return (static_cast<int32_t>(v) ^ -static_cast<int32_t>(negative)) + static_cast<int32_t>(negative);
}

// A pair code with its sign bits, by the bits that begin it, where they
// hold all of it and no escape follows; used 0 otherwise.
struct PairEntry {
  int8_t x, y;
  uint8_t used;
};

// The widest first look-up of a pair; a table whose longest code word and
// two signs take fewer bits gets a narrower one.
constexpr uint32_t pair_bits = 11;

// The length of the longest code word of a decoding tree.
uint32_t longest_code(const uint8_t (*tree)[2], uint32_t pair_count) {
  struct Visit {
    uint32_t node, depth;
  };
  Visit pending[64];  // a complete binary tree: one pending branch per level
  uint32_t count = 0, longest = 0;
  pending[count++] = {0, 0};
  while (count > 0) {
    const Visit v = pending[--count];
    if (tree[v.node][0] == 0) {
      longest = std::max(longest, v.depth);
      continue;
    }
    for (uint32_t bit = 0; bit < 2; ++bit) {
      uint32_t node = v.node, step;
      do {
        step = tree[node][bit];
        node += step;
      } while (step >= huffman_relay_step && node < pair_count);
      if (node < pair_count && count < 64) pending[count++] = {node, v.depth + 1};
    }
  }
  return longest;
}

// The first look-ups of every big-values table. Tables 16..23 share one
// code, and so do 24..31; with escape values left out, their entries are
// the same, so they share one look-up each.
class PairTables {
 public:
  PairTables() {
    uint32_t distinct = 0;
    for (uint32_t table = 0; table < 32; ++table) {
      const HuffmanTable& code = huffman_tables[table];
      if (huffman_lookups[table].entries == nullptr) continue;
      const uint32_t shared = table > 16 && table < 24 ? 16 : table > 24 ? 24 : table;
      if (shared != table) {
        slot_[table] = slot_[shared];
        width_[table] = width_[shared];
        continue;
      }
      width_[table] = std::min(pair_bits, longest_code(code.tree, code.pair_count) + 2);
      slot_[table] = distinct;
      fill(table, entries_[distinct++]);
    }
  }

  const PairEntry* entries(uint32_t table) const { return entries_[slot_[table]]; }
  uint32_t width(uint32_t table) const { return width_[table]; }

 private:
  // The non-empty codes: tables 1-3, 5-13, 15, 16 and 24.
  static constexpr uint32_t distinct_codes = 15;

  void fill(uint32_t table, PairEntry* entries) const {
    const HuffmanLookup& lookup = huffman_lookups[table];
    const uint32_t linbits = huffman_tables[table].linbits;
    const uint32_t width = width_[table];
    for (uint64_t prefix = 0; prefix < (uint64_t{1} << width); ++prefix) {
      uint64_t window = prefix << (64 - width);
      uint32_t used = 0;
      const uint32_t leaf = lookup_code(lookup, window, used);
      if (linbits != 0 && ((leaf >> 4) == 15 || (leaf & 15) == 15)) continue;
      const int32_t x = signed_value(leaf >> 4, 0, window, used);
      const int32_t y = signed_value(leaf & 15, 0, window, used);
      if (used > width) continue;
      entries[prefix] = {static_cast<int8_t>(x), static_cast<int8_t>(y), static_cast<uint8_t>(used)};
    }
  }

  // Only the first 2^width entries of a slot are written, so the pages of
  // narrow tables beyond them are never touched.
  PairEntry entries_[distinct_codes][1u << pair_bits] = {};
  uint32_t slot_[32] = {};
  uint32_t width_[32] = {};
};

constinit BuiltOnce<PairTables> built_pair_tables;

const PairTables& pair_tables() { return built_pair_tables.get(); }

// The most bits one pair can take: a 19-bit code word, 2 x 13 escape bits
// and 2 sign bits.
constexpr uint32_t max_pair_bits = 47;

// Reservoir bits from `position` on, held in a register: the next bit is
// the top bit of `bits`, and `left` of them are the reservoir's (at least
// 57 after a load). Loaded again only when a step may need more than are
// left.
struct BitWindow {
  BitWindow(const BitReservoir& from, int32_t start) : reservoir(from), position(start) { load(); }

  void load() {
    bits = reservoir.window(position);
    left = 64 - (static_cast<uint32_t>(position) & 7);
  }
  void ensure(uint32_t n) {
    if (left < n) load();
  }
  // Counts n bits that were shifted out of `bits` already.
  void used(uint32_t n) {
    left -= n;
    position += static_cast<int32_t>(n);
  }
  void skip(uint32_t n) {
    bits <<= n;
    used(n);
  }

  const BitReservoir& reservoir;
  int32_t position;
  uint64_t bits = 0;
  uint32_t left = 0;
};

// Decodes pairs into lines begin..end - 1 (both even) with one table. A
// fresh window holds a whole pair; short pairs come whole from one look-up.
void decode_region(const BitReservoir& reservoir, uint32_t table, int32_t begin, int32_t end,
                   int32_t& position, int32_t* quantized) {
  if (begin >= end) return;
  const HuffmanLookup& lookup = huffman_lookups[table];
  if (lookup.entries == nullptr) {
    std::fill(quantized + begin, quantized + end, 0);
    return;
  }
  const PairEntry* fast = pair_tables().entries(table);
  const uint32_t fast_width = pair_tables().width(table);
  const uint32_t linbits = huffman_tables[table].linbits;
  BitWindow w(reservoir, position);
  for (int32_t i = begin; i < end; i += 2) {
    w.ensure(pair_bits);
    const PairEntry e = fast[w.bits >> (64 - fast_width)];
    if (e.used != 0) {
      quantized[i] = e.x;
      quantized[i + 1] = e.y;
      w.skip(e.used);
      continue;
    }
    w.ensure(max_pair_bits);
    uint32_t used = 0;
    const uint32_t leaf = lookup_code(lookup, w.bits, used);
    quantized[i] = signed_value(leaf >> 4, linbits, w.bits, used);
    quantized[i + 1] = signed_value(leaf & 15, linbits, w.bits, used);
    w.used(used);
  }
  position = w.position;
}

// A count1 code with its sign bits, by the ten bits that begin it: the
// longest code (6 bits) and four signs fit, so one look-up gives the whole
// quadruple.
struct Count1Entry {
  int8_t value[4];
  uint32_t used;  // code and sign bits
};

constexpr uint32_t count1_bits = 10;

struct Count1Tables {
  Count1Entry entries[2][1u << count1_bits];

  Count1Tables() {
    for (uint32_t table = 0; table < 2; ++table) {
      for (uint64_t prefix = 0; prefix < (1u << count1_bits); ++prefix) {
        uint64_t window = prefix << (64 - count1_bits);
        uint32_t used = 0;
        const uint32_t leaf = lookup_code(huffman_lookups[32 + table], window, used);
        Count1Entry& e = entries[table][prefix];
        for (uint32_t k = 0; k < 4; ++k)
          e.value[k] = static_cast<int8_t>(signed_value((leaf >> (3 - k)) & 1, 0, window, used));
        e.used = used;
      }
    }
  }
};

constinit BuiltOnce<Count1Tables> built_count1_tables;

const Count1Tables& count1_tables() { return built_count1_tables.get(); }

// Count1 region: quadruples of -1, 0, 1 from line begin while the position
// is below end_bit. Returns the line after the last quadruple.
int32_t decode_count1(const BitReservoir& reservoir, uint32_t table, int32_t begin, int32_t end_bit,
                      int32_t& position, int32_t* quantized) {
  const Count1Entry* entries = count1_tables().entries[table - 32];
  BitWindow w(reservoir, position);
  int32_t i = begin;
  while (w.position < end_bit && i < granule_lines) {
    w.ensure(count1_bits);
    const Count1Entry& e = entries[w.bits >> (64 - count1_bits)];
    w.skip(e.used);
    quantized[i] = e.value[0];
    quantized[i + 1] = e.value[1];
    if (i + 2 < granule_lines) {
      quantized[i + 2] = e.value[2];
      quantized[i + 3] = e.value[3];
    }
    i += 4;
  }
  position = w.position;
  return i;
}

}  // namespace

int32_t read_huffman_data(BitReservoir& reservoir, const GranuleInfo& granule,
                          int32_t scalefactor_start_bit, const ScaleFactorBands& bands,
                          int32_t* quantized, bool* overrun) {
  const int32_t end_bit = scalefactor_start_bit + static_cast<int32_t>(granule.part2_3_length);

  // A damaged stream can name more pairs than a granule has lines, and
  // region counts past the last band boundary: both end at line 576.
  const int32_t big_end = 2 * static_cast<int32_t>(std::min<uint32_t>(granule.big_values, 288));
  // Short and mixed blocks: region 1 begins at short band 3 (line 36, or
  // 72 at 8 kHz).
  int32_t region1_line = 3 * bands.short_bounds[3];
  int32_t region2_line = granule_lines;
  if (!is_short_or_mixed(granule)) {
    const uint32_t last = long_band_boundaries - 1;
    region1_line = bands.long_bounds[std::min(granule.region0_count + 1, last)];
    region2_line = bands.long_bounds[std::min(granule.region0_count + granule.region1_count + 2, last)];
  }

  // Big-values region, up to three tables. Region boundaries are even
  // (every band boundary is), so pairs never straddle two regions.
  const int32_t end0 = std::min(region1_line, big_end);
  const int32_t end1 = std::max(end0, std::min(region2_line, big_end));
  int32_t position = reservoir.bit_position;
  decode_region(reservoir, granule.table_select[0] & 31, 0, end0, position, quantized);
  decode_region(reservoir, granule.table_select[1] & 31, end0, end1, position, quantized);
  decode_region(reservoir, granule.table_select[2] & 31, end1, big_end, position, quantized);

  // More pairs than a granule has lines, or pairs (or scale factors) that
  // took more bits than the granule has: no valid granule looks like this.
  if (overrun != nullptr) *overrun = granule.big_values > 288 || position > end_bit;

  // Count1 region: quadruples until the granule's bits are used up.
  int32_t i = decode_count1(reservoir, 32 + (granule.count1table_select & 1), big_end, end_bit,
                            position, quantized);

  // The last code word ran past the granule's data: drop the last four
  // values and go back to the end (the index never goes below line 0, also
  // when the scale factors alone overran). Data left over is skipped.
  if (position > end_bit) i = std::max(i - 4, 0);
  reservoir.bit_position = end_bit;

  i = std::min(i, granule_lines);
  std::fill(quantized + i, quantized + granule_lines, 0);
  return i;
}

}  // namespace tembra
