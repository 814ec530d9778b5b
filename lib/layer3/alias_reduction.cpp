// Alias reduction: butterflies across every boundary between two long-block
// subbands, eight lines on either side (alias_kernel.h, one kernel per
// instruction-set level); the lines the butterflies do not touch are copied.
#include "layer3/alias_reduction.h"

#include <algorithm>

#include "layer3/layer3_kernels.h"

namespace tembra {
namespace {

constexpr int line_count = 576;

}  // namespace

void reduce_aliasing(const float* in, const GranuleInfo& granule, float* out) {
  if (is_pure_short(granule)) {
    std::copy(in, in + line_count, out);
    return;
  }
  const Layer3Kernel& kernel = layer3_kernel();
  if (is_mixed(granule)) {
    std::copy(in, in + 10, out);
    kernel.alias_butterflies(in, 1, 2, out);
    std::copy(in + 26, in + line_count, out + 26);
    return;
  }
  // Lines 0-7, 566-575 and the two middle lines of every subband are
  // untouched by the butterflies.
  std::copy(in, in + 8, out);
  for (int sb = 1; sb < 32; ++sb) {
    out[18 * sb - 10] = in[18 * sb - 10];
    out[18 * sb - 9] = in[18 * sb - 9];
  }
  kernel.alias_butterflies(in, 1, 32, out);
  std::copy(in + 566, in + line_count, out + 566);
}

}  // namespace tembra
