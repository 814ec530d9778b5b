// The synthesis of several time slots of one channel, written once and
// compiled once per instruction set: plainly (polyphase_portable.cpp), for
// WebAssembly SIMD (polyphase_simd128.cpp), SSE2 (polyphase_sse2.cpp), AVX2
// (polyphase_avx2.cpp) and AVX-512 (polyphase_avx512.cpp); the filter picks
// one at start-up. The including
// file sets TEMBRA_KERNEL_ISA to the level it is compiled for
// (cpu/cpu_features.h).
//
// The cosine transform runs several slots at once, one slot per lane: every
// lane performs exactly the operations of the one-slot transform in the
// same order, so each slot's values are those of a slot transformed alone.
// The window sums add the same exact products in the same order in every
// variant, so all of them give the same samples.
// Only the filter's own sources include this header; everything in it has
// internal linkage, so the compilations never mix.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/cpu_features.h"
#include "synthesis/polyphase_filter.h"

#include "cpu/kernel_intrinsics.h"
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
#include "synthesis/transpose8.h"
#endif

namespace tembra {
namespace {

template <typename V> V splat(float c);
#if TEMBRA_KERNEL_ISA < TEMBRA_ISA_SSE2
// Four floats; GCC's vector extension, whose operators work lane by lane
// (with WebAssembly SIMD, one instruction each).
using Lanes4 = float __attribute__((vector_size(16)));
template <> [[gnu::always_inline]] inline Lanes4 splat<Lanes4>(float c) { return Lanes4{c, c, c, c}; }
#else
template <> [[gnu::always_inline]] inline __m128 splat<__m128>(float c) { return _mm_set1_ps(c); }
#endif
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
template <> [[gnu::always_inline]] inline __m256 splat<__m256>(float c) { return _mm256_set1_ps(c); }
#endif

// Lee's fast cosine transform, decimation in frequency, on vectors of
// slots: X[m] = sum_k x[k] cos((2k + 1) m pi / 2N), unrolled by the compiler.
// Separate multiply and add: never fused.
template <int N, typename V>
[[gnu::always_inline]] inline void fast_dct(const V* x, V* X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr int half = N / 2;
    const float* c = dct_factors + (32 - N);
    V g[half], h[half], G[half], H[half];
#pragma GCC unroll 16
    for (int k = 0; k < half; ++k) {
      g[k] = x[k] + x[N - 1 - k];
      h[k] = (x[k] - x[N - 1 - k]) * splat<V>(c[k]);
    }
    fast_dct<half>(g, G);
    fast_dct<half>(h, H);
#pragma GCC unroll 16
    for (int m = 0; m < half; ++m) X[2 * m] = G[m];
#pragma GCC unroll 16
    for (int m = 0; m < half - 1; ++m) X[2 * m + 1] = H[m] + H[m + 1];
    X[N - 1] = H[half - 1];
  }
}

// A row of transform values with room for the zero that follows X[31].
constexpr int row_floats = 36;

// A windowed sum as a float sample: full scale (32768 at the default gain,
// which the window taps carry) becomes 1.0. Dividing by a power of two is
// exact, so only the narrowing rounds.
constexpr double float_scale = 1.0 / 32768.0;

#if TEMBRA_KERNEL_ISA == TEMBRA_ISA_PORTABLE

// Lanes <-> slots: rows of 32 floats per slot in, one vector per subband
// out (and back for the transform's values).
[[gnu::always_inline]] inline void to_lanes(const float (*in)[32], Lanes4* x) {
  for (int k = 0; k < 32; ++k) x[k] = Lanes4{in[0][k], in[1][k], in[2][k], in[3][k]};
}

[[gnu::always_inline]] inline void from_lanes(const Lanes4* X, float (*rows)[row_floats]) {
  for (int k = 0; k < 32; ++k)
    for (int s = 0; s < 4; ++s) rows[s][k] = X[k][s];
}

// The columns of one slot from its transform values X[0..31] (X[32] = 0):
// the current store takes V[0..16] = X[16..31], 0 as the 32 values outputs
// 0..31 read (rows 15..1 mirrored into outputs 17..31), the other store
// V[32..48] = X[16], -X[15..0] the same way. Negation flips the sign bit.
[[gnu::always_inline]] inline void store_columns(const float* X, double* current, double* other) {
  for (int i = 0; i < 16; ++i) current[i] = X[16 + i];
  for (int i = 0; i < 16; ++i) current[16 + i] = X[32 - i];
  other[0] = X[16];
  for (int i = 1; i < 16; ++i) other[i] = -X[16 - i];
  for (int i = 0; i < 16; ++i) other[16 + i] = -X[i];
}

// The 32 windowed sums of one slot: output j is the sum over columns
// c = 0..15, in that order, of columns[c][j] * taps[16 + slot - c][j]. Every
// product is exact in double precision and the order of the sums is fixed,
// so every variant gives the same sums. As 16-bit samples they are
// truncated toward zero; false, with nothing converted, when any of them
// lies outside -32768..32767 (a sum to clip, or no number), so that the
// caller counts the clipped ones. As floats they are scaled and rounded,
// never clipped.
template <typename Out>
[[gnu::always_inline]] inline bool window_sums(const double (*columns)[32], const double (*taps)[32],
                                               uint32_t slot, double* sums, Out* out) {
  const double* const v = columns[0];
  const double* const w = taps[16 + slot];
  for (int j = 0; j < 32; ++j) {
    double acc = 0.0;
    for (int c = 0; c < 16; ++c) acc = acc + v[32 * c + j] * w[j - 32 * c];
    sums[j] = acc;
  }
  if constexpr (std::is_same_v<Out, float>) {
    for (int j = 0; j < 32; ++j) out[j] = static_cast<float>(sums[j] * float_scale);
    return true;
  } else {
    bool inside = true;
    for (int j = 0; j < 32; ++j) inside &= sums[j] >= -32768.0 && sums[j] <= 32767.0;
    if (!inside) return false;
    for (int j = 0; j < 32; ++j) out[j] = static_cast<int16_t>(static_cast<int32_t>(sums[j]));
    return true;
  }
}

#elif TEMBRA_KERNEL_ISA == TEMBRA_ISA_WASM_SIMD128

// The transform runs on Lanes4 (its operators are WebAssembly's four-lane
// instructions); everything else on v128_t, WebAssembly's own vector.
[[gnu::always_inline]] inline Lanes4 as_lanes(v128_t v) { return reinterpret_cast<Lanes4>(v); }
[[gnu::always_inline]] inline v128_t as_v128(Lanes4 v) { return reinterpret_cast<v128_t>(v); }

// Rows r0..r3 of a 4x4 block of floats become its columns.
[[gnu::always_inline]] inline void transpose4(v128_t& r0, v128_t& r1, v128_t& r2, v128_t& r3) {
  const v128_t t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);
  const v128_t t1 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
  const v128_t t2 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
  const v128_t t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
  r0 = wasm_i64x2_shuffle(t0, t1, 0, 2);
  r1 = wasm_i64x2_shuffle(t0, t1, 1, 3);
  r2 = wasm_i64x2_shuffle(t2, t3, 0, 2);
  r3 = wasm_i64x2_shuffle(t2, t3, 1, 3);
}

[[gnu::always_inline]] inline void to_lanes(const float (*in)[32], Lanes4* x) {
  for (int k = 0; k < 32; k += 4) {
    v128_t r0 = wasm_v128_load(in[0] + k), r1 = wasm_v128_load(in[1] + k);
    v128_t r2 = wasm_v128_load(in[2] + k), r3 = wasm_v128_load(in[3] + k);
    transpose4(r0, r1, r2, r3);
    x[k] = as_lanes(r0), x[k + 1] = as_lanes(r1), x[k + 2] = as_lanes(r2), x[k + 3] = as_lanes(r3);
  }
}

[[gnu::always_inline]] inline void from_lanes(const Lanes4* X, float (*rows)[row_floats]) {
  for (int k = 0; k < 32; k += 4) {
    v128_t r0 = as_v128(X[k]), r1 = as_v128(X[k + 1]), r2 = as_v128(X[k + 2]), r3 = as_v128(X[k + 3]);
    transpose4(r0, r1, r2, r3);
    wasm_v128_store(rows[0] + k, r0), wasm_v128_store(rows[1] + k, r1);
    wasm_v128_store(rows[2] + k, r2), wasm_v128_store(rows[3] + k, r3);
  }
}

// Four floats widened to doubles at dst (exact).
[[gnu::always_inline]] inline void store_widened(double* dst, v128_t v) {
  wasm_v128_store(dst, wasm_f64x2_promote_low_f32x4(v));
  wasm_v128_store(dst + 2, wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(v, v, 1, 1)));
}

[[gnu::always_inline]] inline v128_t reversed(const float* p) {
  const v128_t v = wasm_v128_load(p);
  return wasm_i32x4_shuffle(v, v, 3, 2, 1, 0);
}

// The columns of one slot, as in the portable store_columns above.
[[gnu::always_inline]] inline void store_columns(const float* X, double* current, double* other) {
  const v128_t sign = wasm_f32x4_splat(-0.0f);
  for (int i = 0; i < 4; ++i) store_widened(current + 4 * i, wasm_v128_load(X + 16 + 4 * i));
  for (int i = 0; i < 4; ++i) store_widened(current + 16 + 4 * i, reversed(X + 29 - 4 * i));
  const v128_t first_kept = wasm_i32x4_make(0, INT32_MIN, INT32_MIN, INT32_MIN);
  store_widened(other, wasm_v128_xor(reversed(X + 13), first_kept));
  for (int i = 1; i < 4; ++i) store_widened(other + 4 * i, wasm_v128_xor(reversed(X + 13 - 4 * i), sign));
  for (int i = 0; i < 4; ++i) store_widened(other + 16 + 4 * i, wasm_v128_xor(wasm_v128_load(X + 4 * i), sign));
}

// The 32 windowed sums of one slot, as in the portable window_sums above:
// two outputs per instruction, eight outputs' sums at a time (with more,
// V8 keeps some of the sums in memory).
template <typename Out>
[[gnu::always_inline]] inline bool window_sums(const double (*columns)[32], const double (*taps)[32],
                                               uint32_t slot, double* sums, Out* out) {
  const double* const v = columns[0];
  const double* const w = taps[16 + slot];
  for (int part = 0; part < 32; part += 8) {
    v128_t acc[4];
    for (v128_t& a : acc) a = wasm_f64x2_splat(0.0);
    for (int c = 0; c < 16; ++c)
      for (int k = 0; k < 4; ++k)
        acc[k] = wasm_f64x2_add(acc[k], wasm_f64x2_mul(wasm_v128_load(v + 32 * c + part + 2 * k),
                                                       wasm_v128_load(w - 32 * c + part + 2 * k)));
    if constexpr (std::is_same_v<Out, float>) {
      const v128_t scale = wasm_f64x2_splat(float_scale);
      for (int k = 0; k < 4; k += 2) {
        const v128_t low = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(acc[k], scale));
        const v128_t high = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(acc[k + 1], scale));
        wasm_v128_store(out + part + 2 * k, wasm_i64x2_shuffle(low, high, 0, 2));
      }
    } else {
      for (int k = 0; k < 4; ++k) wasm_v128_store(sums + part + 2 * k, acc[k]);
    }
  }
  if constexpr (std::is_same_v<Out, float>) {
    return true;
  } else {
    const v128_t low = wasm_f64x2_splat(-32768.0);
    const v128_t high = wasm_f64x2_splat(32767.0);
    v128_t inside = wasm_i32x4_splat(-1);
    v128_t words[16];
    for (int k = 0; k < 16; ++k) {
      const v128_t s = wasm_v128_load(sums + 2 * k);
      inside = wasm_v128_and(inside, wasm_v128_and(wasm_f64x2_ge(s, low), wasm_f64x2_le(s, high)));
      words[k] = wasm_i32x4_trunc_sat_f64x2_zero(s);
    }
    if (!wasm_i64x2_all_true(inside)) return false;
    for (int k = 0; k < 16; k += 4) {
      const v128_t first = wasm_i64x2_shuffle(words[k], words[k + 1], 0, 2);
      const v128_t second = wasm_i64x2_shuffle(words[k + 2], words[k + 3], 0, 2);
      wasm_v128_store(out + 2 * k, wasm_i16x8_narrow_i32x4(first, second));
    }
    return true;
  }
}

#else  // x86

[[gnu::always_inline]] inline void to_lanes(const float (*in)[32], __m128* x) {
  for (int k = 0; k < 32; k += 4) {
    __m128 r0 = _mm_loadu_ps(in[0] + k), r1 = _mm_loadu_ps(in[1] + k);
    __m128 r2 = _mm_loadu_ps(in[2] + k), r3 = _mm_loadu_ps(in[3] + k);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    x[k] = r0, x[k + 1] = r1, x[k + 2] = r2, x[k + 3] = r3;
  }
}

[[gnu::always_inline]] inline void from_lanes(const __m128* X, float (*rows)[row_floats]) {
  for (int k = 0; k < 32; k += 4) {
    __m128 r0 = X[k], r1 = X[k + 1], r2 = X[k + 2], r3 = X[k + 3];
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_store_ps(rows[0] + k, r0), _mm_store_ps(rows[1] + k, r1);
    _mm_store_ps(rows[2] + k, r2), _mm_store_ps(rows[3] + k, r3);
  }
}

#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
[[gnu::always_inline]] inline void to_lanes(const float (*in)[32], __m256* x) {
  for (int k = 0; k < 32; k += 8) {
    for (int s = 0; s < 8; ++s) x[k + s] = _mm256_loadu_ps(in[s] + k);
    transpose8(x + k);
  }
}

[[gnu::always_inline]] inline void from_lanes(const __m256* X, float (*rows)[row_floats]) {
  for (int k = 0; k < 32; k += 8) {
    __m256 r[8];
    for (int s = 0; s < 8; ++s) r[s] = X[k + s];
    transpose8(r);
    // Rows are 16-byte aligned only.
    for (int s = 0; s < 8; ++s) _mm256_storeu_ps(rows[s] + k, r[s]);
  }
}
#endif

// Four floats widened to doubles at dst (exact).
[[gnu::always_inline]] inline void store_widened(double* dst, __m128 v) {
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
  _mm256_store_pd(dst, _mm256_cvtps_pd(v));
#else
  _mm_store_pd(dst, _mm_cvtps_pd(v));
  _mm_store_pd(dst + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
#endif
}

[[gnu::always_inline]] inline __m128 reversed(const float* p) {
  const __m128 v = _mm_loadu_ps(p);
  return _mm_shuffle_ps(v, v, 0x1B);
}

// The columns of one slot, as in the portable store_columns above.
[[gnu::always_inline]] inline void store_columns(const float* X, double* current, double* other) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (int i = 0; i < 4; ++i) store_widened(current + 4 * i, _mm_loadu_ps(X + 16 + 4 * i));
  for (int i = 0; i < 4; ++i) store_widened(current + 16 + 4 * i, reversed(X + 29 - 4 * i));
  const __m128 first_kept = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0));
  store_widened(other, _mm_xor_ps(reversed(X + 13), first_kept));
  for (int i = 1; i < 4; ++i) store_widened(other + 4 * i, _mm_xor_ps(reversed(X + 13 - 4 * i), sign));
  for (int i = 0; i < 4; ++i) store_widened(other + 16 + 4 * i, _mm_xor_ps(_mm_loadu_ps(X + 4 * i), sign));
}

// The 32 windowed sums of one slot, as in the portable window_sums above.
template <typename Out>
[[gnu::always_inline]] inline bool window_sums(const double (*columns)[32], const double (*taps)[32],
                                               uint32_t slot, double* sums, Out* out) {
  constexpr bool to_float = std::is_same_v<Out, float>;
  // Tap rows go down by one row per column: one base for all.
  const double* const v = columns[0];
  const double* const w = taps[16 + slot];
#if TEMBRA_KERNEL_ISA == TEMBRA_ISA_AVX512
  __m512d acc[4];
  for (__m512d& a : acc) a = _mm512_setzero_pd();
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      acc[k] = _mm512_add_pd(acc[k], _mm512_mul_pd(_mm512_loadu_pd(v + 32 * c + 8 * k),
                                                   _mm512_loadu_pd(w - 32 * c + 8 * k)));
  }
  if constexpr (to_float) {
    const __m512d scale = _mm512_set1_pd(float_scale);
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(out + 8 * k, _mm512_maskz_cvtpd_ps(0xFF, _mm512_mul_pd(acc[k], scale)));
    return true;
  } else {
    const __m512d low = _mm512_set1_pd(-32768.0);
    const __m512d high = _mm512_set1_pd(32767.0);
    __mmask8 inside = 0xFF;
    for (int k = 0; k < 4; ++k) {
      _mm512_storeu_pd(sums + 8 * k, acc[k]);
      inside = static_cast<__mmask8>(inside & _mm512_cmp_pd_mask(acc[k], low, _CMP_GE_OQ) &
                                      _mm512_cmp_pd_mask(acc[k], high, _CMP_LE_OQ));
    }
    if (inside != 0xFF) return false;
    for (int k = 0; k < 4; ++k) {
      const __m256i words = _mm512_maskz_cvttpd_epi32(0xFF, acc[k]);
      const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), packed);
    }
    return true;
  }
#elif TEMBRA_KERNEL_ISA == TEMBRA_ISA_AVX2
  __m256d acc[8];
  for (__m256d& a : acc) a = _mm256_setzero_pd();
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
      acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(_mm256_load_pd(v + 32 * c + 4 * k),
                                                   _mm256_load_pd(w - 32 * c + 4 * k)));
  }
  if constexpr (to_float) {
    const __m256d scale = _mm256_set1_pd(float_scale);
    for (int k = 0; k < 8; ++k) _mm_storeu_ps(out + 4 * k, _mm256_cvtpd_ps(_mm256_mul_pd(acc[k], scale)));
    return true;
  } else {
    const __m256d low = _mm256_set1_pd(-32768.0);
    const __m256d high = _mm256_set1_pd(32767.0);
    __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    for (int k = 0; k < 8; ++k) {
      _mm256_store_pd(sums + 4 * k, acc[k]);
      inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(acc[k], low, _CMP_GE_OQ),
                                                   _mm256_cmp_pd(acc[k], high, _CMP_LE_OQ)));
    }
    if (_mm256_movemask_pd(inside) != 15) return false;
    for (int k = 0; k < 8; k += 2) {
      const __m128i words = _mm_packs_epi32(_mm256_cvttpd_epi32(acc[k]), _mm256_cvttpd_epi32(acc[k + 1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), words);
    }
    return true;
  }
#else
  // Two halves of 16 outputs keep their sums in registers.
  for (int half = 0; half < 32; half += 16) {
    __m128d acc[8];
    for (__m128d& a : acc) a = _mm_setzero_pd();
    for (int c = 0; c < 16; ++c)
      for (int k = 0; k < 8; ++k)
        acc[k] = _mm_add_pd(acc[k], _mm_mul_pd(_mm_load_pd(v + 32 * c + half + 2 * k),
                                               _mm_load_pd(w - 32 * c + half + 2 * k)));
    if constexpr (to_float) {
      const __m128d scale = _mm_set1_pd(float_scale);
      for (int k = 0; k < 8; k += 2) {
        const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(acc[k], scale));
        const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(acc[k + 1], scale));
        _mm_storeu_ps(out + half + 2 * k, _mm_movelh_ps(low, high));
      }
    } else {
      for (int k = 0; k < 8; ++k) _mm_store_pd(sums + half + 2 * k, acc[k]);
    }
  }
  if constexpr (to_float) {
    return true;
  } else {
    const __m128d low = _mm_set1_pd(-32768.0);
    const __m128d high = _mm_set1_pd(32767.0);
    __m128d inside = _mm_castsi128_pd(_mm_set1_epi32(-1));
    __m128i words[16];
    for (int k = 0; k < 16; ++k) {
      const __m128d s = _mm_load_pd(sums + 2 * k);
      inside = _mm_and_pd(inside, _mm_and_pd(_mm_cmpge_pd(s, low), _mm_cmple_pd(s, high)));
      words[k] = _mm_cvttpd_epi32(s);
    }
    if (_mm_movemask_pd(inside) != 3) return false;
    for (int k = 0; k < 16; k += 4) {
      const __m128i first = _mm_unpacklo_epi64(words[k], words[k + 1]);
      const __m128i second = _mm_unpacklo_epi64(words[k + 2], words[k + 3]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_packs_epi32(first, second));
    }
    return true;
  }
#endif
}

#endif  // x86

// One slot from its transform values: store, window, convert, write.
template <typename Out>
[[gnu::always_inline]] inline void finish_slot(SynthesisState& state, const float* X, Out* pcm, uint32_t stride) {
  const uint32_t slot = state.ring_slot;
  store_columns(X, state.v_store[state.current_store][slot], state.v_store[state.current_store ^ 1][slot]);

  // Column c of the current store holds the slot of age (slot - c) mod 16:
  // first-half values at even ages, second-half values at odd ages, which
  // is the pairing of the window taps.
  alignas(64) double sums[32];
  alignas(32) Out out[32];
  Out* const direct = stride == 1 ? pcm : out;
  if (!window_sums(state.v_store[state.current_store], state.window_taps, slot, sums, direct)) {
    if constexpr (std::is_same_v<Out, int16_t>)
      for (int j = 0; j < 32; ++j) direct[j] = convert_clipped(state, sums[j]);
  }
  if (stride != 1)
    for (uint32_t j = 0; j < 32; ++j) pcm[j * stride] = out[j];

  state.ring_slot = (slot + 1) & 15;
  state.current_store ^= 1;
}

// n slots of subband samples (rows of 32) into pcm, slot after slot.
template <typename V, int lanes, typename Out>
void synthesize_slots(SynthesisState& state, const float (*in)[32], uint32_t n, Out* pcm, uint32_t stride) {
  alignas(32) float X[lanes][row_floats];
  for (auto& row : X) row[32] = 0.0f;
  for (uint32_t first = 0; first < n; first += lanes) {
    const uint32_t count = n - first < lanes ? n - first : lanes;
    // A last, partial block runs on zero rows in the lanes it does not use.
    alignas(32) float partial[lanes][32];
    const float (*rows)[32] = in + first;
    if (count < lanes) {
      std::memset(partial, 0, sizeof partial);
      std::memcpy(partial, rows, sizeof(float) * 32 * count);
      rows = partial;
    }
    V x[32], Xv[32];
    to_lanes(rows, x);
    fast_dct<32>(x, Xv);
    from_lanes(Xv, X);
    for (uint32_t s = 0; s < count; ++s) finish_slot(state, X[s], pcm + 32 * stride * (first + s), stride);
  }
}

}  // namespace
}  // namespace tembra
