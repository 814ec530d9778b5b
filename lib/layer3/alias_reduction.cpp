// Alias reduction: butterflies across every boundary between two long-block
// subbands, eight lines on either side.
#include "layer3/alias_reduction.h"

#include <algorithm>

#include "cpu/cpu_features.h"
#if TEMBRA_X86_64_KERNELS
#include <immintrin.h>
#endif

#include "tables/math_tables.h"

namespace tembra {
namespace {

constexpr int line_count = 576;

// The butterflies' factors, from the coefficients c of ISO/IEC 11172-3,
// Table B.9.
struct AliasTables {
  const float* alias_cs;  // 1 / sqrt(1 + c^2)
  const float* alias_ca;  // c / sqrt(1 + c^2)
};

constexpr AliasTables alias_tables{math_tables::alias_cs, math_tables::alias_ca};

const AliasTables& tables() { return alias_tables; }

// The butterflies at the boundary before subband sb, reading only from in:
// line boundary - 1 - i with line boundary + i, for i = 0..7.
#if TEMBRA_X86_64_KERNELS
// Four lines on either side per vector, the lines below the boundary in
// reversed order, each with the multiplies and adds of one butterfly.
void butterfly(const float* in, const AliasTables& t, int sb, float* out) {
  const int boundary = 18 * sb;
  for (int i = 0; i < 8; i += 4) {
    const __m128 cs = _mm_loadu_ps(t.alias_cs + i);
    const __m128 ca = _mm_loadu_ps(t.alias_ca + i);
    const __m128 below = _mm_loadu_ps(in + boundary - 4 - i);
    const __m128 u = _mm_shuffle_ps(below, below, 0x1B);  // lines boundary - 1 - i, ...
    const __m128 d = _mm_loadu_ps(in + boundary + i);
    const __m128 new_u = _mm_sub_ps(_mm_mul_ps(u, cs), _mm_mul_ps(d, ca));
    const __m128 new_d = _mm_add_ps(_mm_mul_ps(d, cs), _mm_mul_ps(u, ca));
    _mm_storeu_ps(out + boundary - 4 - i, _mm_shuffle_ps(new_u, new_u, 0x1B));
    _mm_storeu_ps(out + boundary + i, new_d);
  }
}
#else
void butterfly(const float* in, const AliasTables& t, int sb, float* out) {
  const int boundary = 18 * sb;
  for (int i = 0; i < 8; ++i) {
    const float u = in[boundary - 1 - i];
    const float d = in[boundary + i];
    out[boundary - 1 - i] = u * t.alias_cs[i] - d * t.alias_ca[i];
    out[boundary + i] = d * t.alias_cs[i] + u * t.alias_ca[i];
  }
}
#endif

}  // namespace

void reduce_aliasing(const float* in, const GranuleInfo& granule, float* out) {
  const AliasTables& t = tables();
  if (is_pure_short(granule)) {
    std::copy(in, in + line_count, out);
    return;
  }
  if (is_mixed(granule)) {
    std::copy(in, in + 10, out);
    butterfly(in, t, 1, out);
    std::copy(in + 26, in + line_count, out + 26);
    return;
  }
  // Lines 0-7, 566-575 and the two middle lines of every subband are
  // untouched by the butterflies.
  std::copy(in, in + 8, out);
  for (int sb = 1; sb < 32; ++sb) {
    out[18 * sb - 10] = in[18 * sb - 10];
    out[18 * sb - 9] = in[18 * sb - 9];
    butterfly(in, t, sb, out);
  }
  std::copy(in + 566, in + line_count, out + 566);
}

}  // namespace tembra
