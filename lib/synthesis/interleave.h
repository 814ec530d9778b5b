// Two channels of 16-bit samples into one buffer, left first.
#pragma once

#include <cstdint>

#include "cpu/cpu_features.h"
#if TEMBRA_X86_64_KERNELS
#include <emmintrin.h>
#endif

namespace tembra {

// out[2i] = left[i], out[2i + 1] = right[i] for i < n; n a multiple of 8.
inline void interleave_channels(const int16_t* left, const int16_t* right, uint32_t n, int16_t* out) {
#if TEMBRA_X86_64_KERNELS
  for (uint32_t i = 0; i < n; i += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
#else
  for (uint32_t i = 0; i < n; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
#endif
}

}  // namespace tembra
