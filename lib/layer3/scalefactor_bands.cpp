#include "layer3/scalefactor_bands.h"

namespace tembra {

// First line of every band, 576 (long) and 192 (short, per window) at the
// end: ISO/IEC 13818-3, Table B.2 for 22.05, 24 and 16 kHz. MPEG-2.5 uses
// the 16 kHz bands at 11.025 and 12 kHz and bands twice as wide at 8 kHz.
const ScaleFactorBands lsf_scalefactor_bands[2][3] = {
    {
        // 22.05 kHz
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464,
          522, 576},
         {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
        // 24 kHz
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464,
          540, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
        // 16 kHz
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464,
          522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    },
    {
        // 11.025 kHz
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464,
          522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
        // 12 kHz
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464,
          522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
        // 8 kHz
        {{0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570,
          572, 574, 576},
         {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
    },
};

const ScaleFactorBands& scalefactor_bands_of(int32_t frequency_index) {
  if (frequency_index >= 3 && frequency_index < 9)
    return lsf_scalefactor_bands[frequency_index / 3 - 1][frequency_index % 3];
  // MPEG-1; a reserved frequency has no frame and never gets here.
  return scalefactor_bands[frequency_index >= 0 && frequency_index < 3 ? frequency_index : 0];
}

int32_t mixed_long_bands(const ScaleFactorBands& bands) {
  const int32_t short_start = 3 * bands.short_bounds[3];
  int32_t count = 0;
  while (count < 22 && bands.long_bounds[count + 1] <= short_start) ++count;
  return count;
}

}  // namespace tembra
