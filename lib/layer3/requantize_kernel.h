// Requantisation of one band's lines, written once and compiled per
// instruction-set level (layer3_kernels.h): eight lines at a time with AVX2
// (the powers from one gather), four with SSE2 or WebAssembly SIMD, and one
// at a time for the
// rest and on other processors. Every line gets the same products in the
// same order whatever the width. The including file sets TEMBRA_KERNEL_ISA.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

#include "cpu/cpu_features.h"
#include "tables/math_tables.h"
#include "cpu/kernel_intrinsics.h"

namespace tembra {
namespace {

// Lines [begin, end), all with the same scale. The sign is applied to the
// product rather than to the factor, which rounds the same (rounding is
// symmetric), by flipping its sign bit: no branch on the sign of the value.
void requantize_lines_kernel(const int32_t* quantized, float gain, float scale, int begin, int end, float* out) {
  namespace m = math_tables;
  constexpr int32_t largest = static_cast<int32_t>(std::size(m::pow43)) - 1;
  int j = begin;
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
  {
    const __m256 gains = _mm256_set1_ps(gain);
    const __m256 scales = _mm256_set1_ps(scale);
    const __m256i top = _mm256_set1_epi32(largest);
    const __m256i sign_bit = _mm256_set1_epi32(INT32_MIN);
    for (; j + 8 <= end; j += 8) {
      const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantized + j));
      // The magnitude of INT32_MIN stays 2^31 and, unsigned, clamps to largest.
      const __m256i index = _mm256_min_epu32(_mm256_abs_epi32(q), top);
      const __m256 mag = _mm256_mul_ps(gains, _mm256_i32gather_ps(m::pow43, index, 4));
      const __m256 sign = _mm256_castsi256_ps(_mm256_and_si256(q, sign_bit));
      _mm256_storeu_ps(out + j, _mm256_xor_ps(_mm256_mul_ps(mag, scales), sign));
    }
  }
#endif
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_SSE2
  {
    // Four lines at a time: the same look-ups and products, lane by lane.
    const __m128 gains = _mm_set1_ps(gain);
    const __m128 scales = _mm_set1_ps(scale);
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i top = _mm_set1_epi32(largest);
    for (; j + 4 <= end; j += 4) {
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantized + j));
      const __m128i negative = _mm_srai_epi32(q, 31);
      const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(q, negative), negative);
      // Unsigned comparison (the magnitude of INT32_MIN is 2^31).
      const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(magnitude, bias), _mm_xor_si128(top, bias));
      alignas(16) int32_t index[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(index),
                      _mm_or_si128(_mm_andnot_si128(over, magnitude), _mm_and_si128(over, top)));
      const __m128 powers = _mm_setr_ps(m::pow43[index[0]], m::pow43[index[1]], m::pow43[index[2]],
                                        m::pow43[index[3]]);
      const __m128 mag = _mm_mul_ps(gains, powers);
      const __m128 sign = _mm_castsi128_ps(_mm_and_si128(q, bias));
      _mm_storeu_ps(out + j, _mm_xor_ps(_mm_mul_ps(mag, scales), sign));
    }
  }
#endif
#if TEMBRA_KERNEL_ISA == TEMBRA_ISA_WASM_SIMD128
  {
    // Four lines at a time, as with SSE2.
    const v128_t gains = wasm_f32x4_splat(gain);
    const v128_t scales = wasm_f32x4_splat(scale);
    const v128_t top = wasm_i32x4_splat(largest);
    const v128_t sign_bit = wasm_i32x4_splat(INT32_MIN);
    for (; j + 4 <= end; j += 4) {
      const v128_t q = wasm_v128_load(quantized + j);
      // The magnitude of INT32_MIN stays 2^31 and, unsigned, clamps to largest.
      const v128_t index = wasm_u32x4_min(wasm_i32x4_abs(q), top);
      const v128_t powers =
          wasm_f32x4_make(m::pow43[wasm_i32x4_extract_lane(index, 0)], m::pow43[wasm_i32x4_extract_lane(index, 1)],
                          m::pow43[wasm_i32x4_extract_lane(index, 2)], m::pow43[wasm_i32x4_extract_lane(index, 3)]);
      const v128_t mag = wasm_f32x4_mul(gains, powers);
      const v128_t sign = wasm_v128_and(q, sign_bit);
      wasm_v128_store(out + j, wasm_v128_xor(wasm_f32x4_mul(mag, scales), sign));
    }
  }
#endif
  // One line at a time: the rest, and all of them on other processors.
  for (; j < end; ++j) {
    const int32_t q = quantized[j];
    const uint32_t sign = static_cast<uint32_t>(q) & 0x80000000u;
    const uint32_t magnitude = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
    const float mag = gain * m::pow43[std::min(magnitude, static_cast<uint32_t>(largest))];
    out[j] = std::bit_cast<float>(std::bit_cast<uint32_t>(mag * scale) ^ sign);
  }
}

}  // namespace
}  // namespace tembra
