// The hybrid filter bank's long blocks eight subbands at a time, for
// processors with AVX2: the transform of hybrid_transform.h on vectors of
// eight floats, each lane doing what one subband alone does. Compiled for
// AVX2 in every build (without fused multiply-add, a further instruction
// set); called only where the processor has AVX2. The standard headers are
// read before the target switch, so that no shared inline code is compiled
// for AVX2 here; the transform's templates have internal linkage.
#include <immintrin.h>

#include <cstdint>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif
// clang takes the target for the functions of this file through an
// attribute; GCC through its pragma.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "layer3/hybrid_transform.h"
#include "synthesis/transpose8.h"

namespace tembra {
namespace {

using Lanes8 = float __attribute__((vector_size(32)));

// Rows of 18 values of eight subbands (rows at stride 18) to 18 vectors of
// the eight.
void rows_to_lanes(const float* rows, Lanes8* lanes) {
  for (int k = 0; k < 16; k += 8) {
    __m256 r[8];
    for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(rows + 18 * j + k);
    transpose8(r);
    for (int j = 0; j < 8; ++j) lanes[k + j] = r[j];
  }
  for (int k = 16; k < 18; ++k)
    for (int j = 0; j < 8; ++j) lanes[k][j] = rows[18 * j + k];
}

}  // namespace

void long_blocks8_avx2(const float* x, const HybridTables& t, const float* window, float (*overlap)[32],
                       float (*slots)[32], int first_subband) {
  Lanes8 in[18], z[36];
  rows_to_lanes(x, in);
  long_block(in, t, window, z);
  // The odd subbands are lanes 1, 3, 5, 7; negation flips the sign bit.
  const Lanes8 odd_lanes = _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  for (int i = 0; i < 18; ++i) {
    Lanes8 out = z[i] + _mm256_loadu_ps(overlap[i] + first_subband);
    if (i % 2 == 1) out = _mm256_xor_ps(out, odd_lanes);
    _mm256_storeu_ps(slots[i] + first_subband, out);
    _mm256_storeu_ps(overlap[i] + first_subband, z[18 + i]);
  }
}

}  // namespace tembra

#ifdef __clang__
#pragma clang attribute pop
#endif
