/*
 * Splits scalefac_compress into two bit widths, then reads values in stream order into sf. Short
 * and mixed blocks return early; the others run through four band groups. Sharing between granules
 * means leaving entries untouched, so both granules of a channel need the same sf.
 */
#include "layer3/scale_factors.h"

namespace tembra {

namespace {

// Short bands first..last, band by band and window by window within a band.
void read_short_bands(BitReservoir& reservoir, uint32_t first, uint32_t last, uint32_t bits,
                      ScaleFactors& sf) {
  for (uint32_t band = first; band <= last; ++band)
    for (auto& window : sf.scalefac_s)
      window[band] = static_cast<int32_t>(reservoir.read_bits(bits));
}

}  // namespace

void read_scale_factors(BitReservoir& reservoir, const GranuleInfo& granule,
                        const uint32_t (&scfsi)[4], uint32_t gr, ScaleFactors& sf) {
  const uint32_t slen1 = slen1_table[granule.scalefac_compress & 15];
  const uint32_t slen2 = slen2_table[granule.scalefac_compress & 15];

  if (is_short_or_mixed(granule)) {
    if (granule.mixed_block_flag != 0) {
      for (uint32_t band = 0; band < 8; ++band)
        sf.scalefac_l[band] = static_cast<int32_t>(reservoir.read_bits(slen1));
      read_short_bands(reservoir, 3, 5, slen1, sf);
    } else {
      read_short_bands(reservoir, 0, 5, slen1, sf);
    }
    // Both layouts end with 18 values of slen2 bits; before them come 18 of slen1 bits, or 8 + 9 =
    // 17 when mixed.
    read_short_bands(reservoir, 6, 11, slen2, sf);
    for (auto& window : sf.scalefac_s) window[12] = 0;
    return;
  }

  struct Group {
    uint32_t first, last;
    bool uses_slen1;
  };
  static constexpr Group groups[4] = {{0, 5, true}, {6, 10, true}, {11, 15, false}, {16, 20, false}};
  for (uint32_t g = 0; g < 4; ++g) {
    // Shared groups take no bits from the reservoir; granule 0 ignores scfsi and reads all 21
    // values.
    if (gr != 0 && scfsi[g] != 0) continue;
    const uint32_t bits = groups[g].uses_slen1 ? slen1 : slen2;
    for (uint32_t band = groups[g].first; band <= groups[g].last; ++band)
      sf.scalefac_l[band] = static_cast<int32_t>(reservoir.read_bits(bits));
  }
  sf.scalefac_l[21] = 0;
  sf.scalefac_l[22] = 0;
}

}  // namespace tembra
