#include "layer3/huffman_decoder.h"

#include <algorithm>

namespace tembra {

int load_huffman_tables(const char*) { return static_cast<int>(huffman_table_count); }

namespace {

constexpr int32_t granule_lines = 576;
constexpr uint32_t long_band_boundaries = 23;

// Decodes pairs into lines begin..end - 1 (both even) with one table.
void decode_region(BitReservoir& reservoir, const HuffmanTable& table, int32_t begin, int32_t end,
                   int32_t* quantized) {
  for (int32_t i = begin; i < end; i += 2) decode_pair(reservoir, table, quantized[i], quantized[i + 1]);
}

}  // namespace

void read_huffman_data(BitReservoir& reservoir, const GranuleInfo& granule,
                       int32_t scalefactor_start_bit, const ScaleFactorBands& bands,
                       int32_t* quantized) {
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
  decode_region(reservoir, huffman_tables[granule.table_select[0] & 31], 0, end0, quantized);
  decode_region(reservoir, huffman_tables[granule.table_select[1] & 31], end0, end1, quantized);
  decode_region(reservoir, huffman_tables[granule.table_select[2] & 31], end1, big_end, quantized);

  // Count1 region: quadruples until the granule's bits are used up.
  const HuffmanTable& count1 = huffman_tables[32 + (granule.count1table_select & 1)];
  int32_t i = big_end;
  while (reservoir.bit_position < end_bit && i < granule_lines) {
    int32_t q[4];
    decode_quadruple(reservoir, count1, q);
    quantized[i] = q[0];
    quantized[i + 1] = q[1];
    if (i + 2 < granule_lines) {
      quantized[i + 2] = q[2];
      quantized[i + 3] = q[3];
    }
    i += 4;
  }

  // The last code word ran past the granule's data: drop the last four
  // values and go back to the end (the index never goes below line 0, also
  // when the scale factors alone overran). Data left over is skipped.
  if (reservoir.bit_position > end_bit) i = std::max(i - 4, 0);
  reservoir.back_up_bits(reservoir.bit_position - end_bit);

  std::fill(quantized + std::min(i, granule_lines), quantized + granule_lines, 0);
}

}  // namespace tembra
