// Requantisation eight lines at a time for processors with AVX2: the powers
// come from one gather, and every line gets the products of the four-line
// loop in requantize.cpp in the same order. Compiled for AVX2 in every
// build; called only where the processor has it. The standard headers are
// read before the target switch, so that no shared inline code is compiled
// for AVX2 here.
#include <immintrin.h>

#include <cstdint>

#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "layer3/requantize_lines.h"

namespace tembra {

int requantize_lines8_avx2(const int32_t* quantized, const float* pow43, int32_t largest, float gain, float scale,
                           int begin, int end, float* out) {
  const __m256 gains = _mm256_set1_ps(gain);
  const __m256 scales = _mm256_set1_ps(scale);
  const __m256i top = _mm256_set1_epi32(largest);
  const __m256i sign_bit = _mm256_set1_epi32(INT32_MIN);
  int j = begin;
  for (; j + 8 <= end; j += 8) {
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantized + j));
    // The magnitude of INT32_MIN stays 2^31 and, unsigned, clamps to largest.
    const __m256i index = _mm256_min_epu32(_mm256_abs_epi32(q), top);
    const __m256 m = _mm256_mul_ps(gains, _mm256_i32gather_ps(pow43, index, 4));
    const __m256 sign = _mm256_castsi256_ps(_mm256_and_si256(q, sign_bit));
    _mm256_storeu_ps(out + j, _mm256_xor_ps(_mm256_mul_ps(m, scales), sign));
  }
  return j;
}

}  // namespace tembra

#ifdef __clang__
#pragma clang attribute pop
#endif
