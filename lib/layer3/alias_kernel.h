// The alias-reduction butterflies, written once and compiled per
// instruction-set level (layer3_kernels.h): with SSE2 or WebAssembly SIMD
// four lines on either side of a boundary per vector, each lane with the
// multiplies and adds of one butterfly; elsewhere one line at a time. The including file sets
// TEMBRA_KERNEL_ISA.
#pragma once

#include "cpu/cpu_features.h"
#include "tables/math_tables.h"
#include "cpu/kernel_intrinsics.h"

namespace tembra {
namespace {

// The butterflies' factors, from the coefficients c of ISO/IEC 11172-3,
// Table B.9: cs = 1 / sqrt(1 + c^2), ca = c / sqrt(1 + c^2). At the boundary
// before subband sb, line boundary - 1 - i meets line boundary + i, for
// i = 0..7, reading only from in.
void alias_butterflies_kernel(const float* in, int first_subband, int end_subband, float* out) {
  const float* const cs = math_tables::alias_cs;
  const float* const ca = math_tables::alias_ca;
  for (int sb = first_subband; sb < end_subband; ++sb) {
    const int boundary = 18 * sb;
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_SSE2
    // The lines below the boundary in reversed order.
    for (int i = 0; i < 8; i += 4) {
      const __m128 c = _mm_loadu_ps(cs + i);
      const __m128 a = _mm_loadu_ps(ca + i);
      const __m128 below = _mm_loadu_ps(in + boundary - 4 - i);
      const __m128 u = _mm_shuffle_ps(below, below, 0x1B);  // lines boundary - 1 - i, ...
      const __m128 d = _mm_loadu_ps(in + boundary + i);
      const __m128 new_u = _mm_sub_ps(_mm_mul_ps(u, c), _mm_mul_ps(d, a));
      const __m128 new_d = _mm_add_ps(_mm_mul_ps(d, c), _mm_mul_ps(u, a));
      _mm_storeu_ps(out + boundary - 4 - i, _mm_shuffle_ps(new_u, new_u, 0x1B));
      _mm_storeu_ps(out + boundary + i, new_d);
    }
#elif TEMBRA_KERNEL_ISA == TEMBRA_ISA_WASM_SIMD128
    for (int i = 0; i < 8; i += 4) {
      const v128_t c = wasm_v128_load(cs + i);
      const v128_t a = wasm_v128_load(ca + i);
      const v128_t below = wasm_v128_load(in + boundary - 4 - i);
      const v128_t u = wasm_i32x4_shuffle(below, below, 3, 2, 1, 0);  // lines boundary - 1 - i, ...
      const v128_t d = wasm_v128_load(in + boundary + i);
      const v128_t new_u = wasm_f32x4_sub(wasm_f32x4_mul(u, c), wasm_f32x4_mul(d, a));
      const v128_t new_d = wasm_f32x4_add(wasm_f32x4_mul(d, c), wasm_f32x4_mul(u, a));
      wasm_v128_store(out + boundary - 4 - i, wasm_i32x4_shuffle(new_u, new_u, 3, 2, 1, 0));
      wasm_v128_store(out + boundary + i, new_d);
    }
#else
    for (int i = 0; i < 8; ++i) {
      const float u = in[boundary - 1 - i];
      const float d = in[boundary + i];
      out[boundary - 1 - i] = u * cs[i] - d * ca[i];
      out[boundary + i] = d * cs[i] + u * ca[i];
    }
#endif
  }
}

}  // namespace
}  // namespace tembra
