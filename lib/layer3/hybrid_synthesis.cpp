// Hybrid filter bank: per subband an inverse MDCT (one of 36 points, or
// three of 12 for short blocks), the window of the block type, overlap-add
// with the previous granule and the frequency inversion of odd subbands.
//
// Both inverse transforms go through a DCT-IV of half their length, which
// in turn is a complex DFT of a quarter of the length between two twiddle
// rotations: 18 points via a 9-point DFT (3 x 3), 6 points via a 3-point DFT.
// Every step is a rotation or a short sum, so the single-precision result
// stays within a few roundings of the exact transform. The transform is in
// hybrid_transform.h, the loops over the subbands in hybrid_kernel.h, one
// kernel per instruction-set level.
#include "layer3/hybrid_synthesis.h"

#include <algorithm>

#include "layer3/hybrid_transform.h"
#include "layer3/layer3_kernels.h"
#include "tables/built_once.h"
#include "tables/math_tables.h"

namespace tembra {

HybridTables::HybridTables() {
  namespace m = math_tables;
  std::copy(&m::long_windows[0][0], &m::long_windows[0][0] + 4 * 36, &long_window[0][0]);
  std::copy(m::short_window, m::short_window + 12, short_window);
  auto rotations = [](const float (*from)[2], int count, Complex* to) {
    for (int k = 0; k < count; ++k) to[k] = {from[k][0], from[k][1]};
  };
  rotations(m::pre18, 9, pre18);
  rotations(m::post18, 9, post18);
  rotations(m::dft9_twiddle, 5, dft9_twiddle);
  rotations(m::pre6, 3, pre6);
  rotations(m::post6, 3, post6);
  sin_third = m::sin_third;
}

namespace {

constinit BuiltOnce<HybridTables> hybrid_tables;

const HybridTables& tables() { return hybrid_tables.get(); }

}  // namespace

void hybrid_synthesis(const float* in, const GranuleInfo& granule, float (*overlap)[32], float (*slots)[32]) {
  layer3_kernel().hybrid_synthesis(in, granule, tables(), overlap, slots);
}

}  // namespace tembra
