/*
 * Decodes scalefac_compress into a partition table and bit lengths, then reads the scale factors
 * as one run. A single counter crosses all four partitions, and slot_of maps it to a band and
 * window plus the matching limit entry. Stereo decoding compares positions with these limits, so
 * each value and its limit are written together.
 */
#include "layer3/scale_factors_lsf.h"

#include <algorithm>

namespace tembra {

LsfScaleFactorLayout lsf_scale_factor_layout(uint32_t scalefac_compress, bool intensity_right) {
  const uint32_t c = scalefac_compress & 511;
  if (intensity_right) {
    // Bit 0 is the scale, the rest an index of 0..255: c = 250 gives i = 125 and lengths 3, 2, 5.
    const uint32_t i = c >> 1;
    const uint32_t scale = c & 1;
    if (i < 180) return {3, {i / 36, i % 36 / 6, i % 36 % 6, 0}, false, scale};
    if (i < 244) {
      const uint32_t t = i - 180;
      return {4, {(t & 63) >> 4, (t & 15) >> 2, t & 3, 0}, false, scale};
    }
    const uint32_t t = i - 244;
    return {5, {t / 3, t % 3, 0, 0}, false, scale};
  }
  // c = 399 splits into 24 and 15, so the lengths are 4, 4, 3, 3.
  if (c < 400) return {0, {(c >> 4) / 5, (c >> 4) % 5, (c & 15) >> 2, c & 3}, false, 0};
  if (c < 500) {
    const uint32_t t = c - 400;
    return {1, {(t >> 2) / 5, (t >> 2) % 5, t & 3, 0}, false, 0};
  }
  const uint32_t t = c - 500;
  return {2, {t / 3, t % 3, 0, 0}, true, 0};
}

namespace {

// Where the n-th value of the run goes.
struct Slot {
  int32_t* value;
  int32_t* limit;
};

// Short values go window by window within a band: for mixed blocks n = 10 becomes 4, which is band
// 4, window 1.
Slot slot_of(uint32_t n, LsfBlockKind kind, ScaleFactors& sf, LsfIntensityLimits& limits) {
  if (kind == lsf_long_blocks) return {&sf.scalefac_l[n], &limits.long_max[n]};
  uint32_t first_short_band = 0;
  if (kind == lsf_mixed_blocks) {
    if (n < 6) return {&sf.scalefac_l[n], &limits.long_max[n]};
    n -= 6;
    first_short_band = 3;
  }
  const uint32_t band = first_short_band + n / 3;
  return {&sf.scalefac_s[n % 3][band], &limits.short_max[band]};
}

}  // namespace

void read_scale_factors_lsf(BitReservoir& reservoir, const GranuleInfo& granule,
                            bool intensity_right, ScaleFactors& sf, LsfIntensityLimits& limits) {
  const LsfScaleFactorLayout layout =
      lsf_scale_factor_layout(granule.scalefac_compress, intensity_right);
  const LsfBlockKind kind = !is_short_or_mixed(granule)      ? lsf_long_blocks
                            : granule.mixed_block_flag != 0 ? lsf_mixed_blocks
                                                            : lsf_short_blocks;
  std::fill(std::begin(limits.long_max), std::end(limits.long_max), -1);
  std::fill(std::begin(limits.short_max), std::end(limits.short_max), -1);
  limits.intensity_scale = layout.intensity_scale;

  uint32_t n = 0;
  for (uint32_t part = 0; part < 4; ++part) {
    const uint32_t bits = layout.slen[part];
    // A length of 3 bits gives 7; a length of 0 gives 0.
    const auto largest = static_cast<int32_t>((1u << bits) - 1);
    for (uint32_t i = 0; i < nr_of_sfb_block[layout.table][kind][part]; ++i, ++n) {
      const Slot slot = slot_of(n, kind, sf, limits);
      *slot.value = static_cast<int32_t>(reservoir.read_bits(bits));
      *slot.limit = largest;
    }
  }
  // Every long row of the table sums to 21, so the run ends at band 20.
  if (kind == lsf_long_blocks) {
    sf.scalefac_l[21] = 0;
    sf.scalefac_l[22] = 0;
  } else {
    for (auto& window : sf.scalefac_s) window[12] = 0;
  }
}

}  // namespace tembra
