// The hybrid filter bank of one granule and channel, written once and
// compiled per instruction-set level (layer3_kernels.h): four subbands at a
// time, one per lane of a vector of four (GCC's vector extension; with SSE2
// and WebAssembly SIMD the rows are turned into lanes by a transpose), and
// with AVX2 long
// blocks eight subbands at a time. Each lane does exactly what one subband
// alone does, so every level gives the same bits. The including file sets
// TEMBRA_KERNEL_ISA.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cpu/cpu_features.h"
#include "layer3/hybrid_transform.h"
#include "layer3/layer3_types.h"
#include "cpu/kernel_intrinsics.h"
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
#include "synthesis/transpose8.h"
#endif

// The tuned build must round exactly like the plain one. GCC 12's vectoriser
// turns rotations and butterflies, whose neighbouring results are a sum and
// a difference of products, into fused multiply-add/subtract instructions
// even with contraction switched off; what follows is therefore not
// vectorised by the compiler (the vectors are written out).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

namespace tembra {
namespace {

// Four floats; GCC's vector extension, whose operators work lane by lane.
using Lanes4 = float __attribute__((vector_size(16)));

// The same for 6 points: y[n] = sum_k x[k] cos(pi / 24 (2n + 1)(2k + 1)).
template <typename T>
void dct4_6(const T* x, const HybridTables& t, T* y) {
  ComplexOf<T> a[3], b[3];
  for (int m = 0; m < 3; ++m) a[m] = rotate(ComplexOf<T>{x[2 * m], -x[5 - 2 * m]}, t.pre6[m]);
  dft3(a[0], a[1], a[2], t.sin_third, b[0], b[1], b[2]);
  for (int n = 0; n < 3; ++n) {
    const ComplexOf<T> z = rotate(b[n], t.post6[n]);
    y[2 * n] = z.re;
    y[5 - 2 * n] = z.im;
  }
}

// Three 12-point transforms of the interleaved windows, overlapping by six
// samples, in z[6..29].
template <typename T>
void short_blocks(const T* x, const HybridTables& t, T* z) {
  for (int i = 0; i < 36; ++i) z[i] = splat<T>(0.0f);
  for (int j = 0; j < 3; ++j) {
    T lines[6], y[6];
    for (int k = 0; k < 6; ++k) lines[k] = x[3 * k + j];
    dct4_6(lines, t, y);
    T* part = z + 6 * j + 6;
    for (int i = 0; i < 3; ++i) part[i] += y[i + 3] * splat<T>(t.short_window[i]);
    for (int i = 3; i < 9; ++i) part[i] += -y[8 - i] * splat<T>(t.short_window[i]);
    for (int i = 9; i < 12; ++i) part[i] += -y[i - 9] * splat<T>(t.short_window[i]);
  }
}

// Whether all 18 lines at x are zero (either sign): their bits ORed
// together, sign bits left out.
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_SSE2
bool all_zero(const float* x) {
  __m128i bits = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + 16));
  for (int k = 0; k < 16; k += 4) bits = _mm_or_si128(bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)));
  bits = _mm_slli_epi32(bits, 1);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) == 0xFFFF;
}
#elif TEMBRA_KERNEL_ISA == TEMBRA_ISA_WASM_SIMD128
bool all_zero(const float* x) {
  v128_t bits = wasm_v128_load64_zero(x + 16);
  for (int k = 0; k < 16; k += 4) bits = wasm_v128_or(bits, wasm_v128_load(x + k));
  return !wasm_v128_any_true(wasm_i32x4_shl(bits, 1));
}
#else
bool all_zero(const float* x) {
  uint32_t bits[18];
  std::memcpy(bits, x, sizeof bits);
  uint32_t any = 0;
  for (uint32_t b : bits) any |= b;
  return (any << 1) == 0;
}
#endif

uint32_t subband_block_type(const GranuleInfo& granule, int sb) {
  if (granule.window_switching_flag == 0) return 0;
  if (granule.mixed_block_flag != 0 && sb < 2) return 0;  // long part of mixed blocks
  return granule.block_type <= 3 ? granule.block_type : 0;
}

// Rows of 18 values of four subbands (rows at stride 18) to 18 vectors of
// the four.
void rows_to_lanes(const float* rows, Lanes4* lanes) {
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_SSE2
  for (int k = 0; k < 16; k += 4) {
    __m128 r0 = _mm_loadu_ps(rows + k), r1 = _mm_loadu_ps(rows + 18 + k);
    __m128 r2 = _mm_loadu_ps(rows + 36 + k), r3 = _mm_loadu_ps(rows + 54 + k);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    lanes[k] = r0, lanes[k + 1] = r1, lanes[k + 2] = r2, lanes[k + 3] = r3;
  }
  for (int k = 16; k < 18; ++k) lanes[k] = Lanes4{rows[k], rows[18 + k], rows[36 + k], rows[54 + k]};
#elif TEMBRA_KERNEL_ISA == TEMBRA_ISA_WASM_SIMD128
  for (int k = 0; k < 16; k += 4) {
    const v128_t r0 = wasm_v128_load(rows + k), r1 = wasm_v128_load(rows + 18 + k);
    const v128_t r2 = wasm_v128_load(rows + 36 + k), r3 = wasm_v128_load(rows + 54 + k);
    const v128_t t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);
    const v128_t t1 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
    const v128_t t2 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
    const v128_t t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
    lanes[k] = reinterpret_cast<Lanes4>(wasm_i64x2_shuffle(t0, t1, 0, 2));
    lanes[k + 1] = reinterpret_cast<Lanes4>(wasm_i64x2_shuffle(t0, t1, 1, 3));
    lanes[k + 2] = reinterpret_cast<Lanes4>(wasm_i64x2_shuffle(t2, t3, 0, 2));
    lanes[k + 3] = reinterpret_cast<Lanes4>(wasm_i64x2_shuffle(t2, t3, 1, 3));
  }
  for (int k = 16; k < 18; ++k) lanes[k] = Lanes4{rows[k], rows[18 + k], rows[36 + k], rows[54 + k]};
#else
  for (int k = 0; k < 18; ++k) lanes[k] = Lanes4{rows[k], rows[18 + k], rows[36 + k], rows[54 + k]};
#endif
}

template <typename V>
V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
void store(float* p, V v) { std::memcpy(p, &v, sizeof v); }

// The odd subbands' samples (lanes 1, 3, ...) negated: negation flips the
// sign bit.
Lanes4 negate_odd_lanes(Lanes4 v) {
  using Bits4 = uint32_t __attribute__((vector_size(16)));
  constexpr Bits4 odd = {0, 0x80000000u, 0, 0x80000000u};
  return reinterpret_cast<Lanes4>(reinterpret_cast<Bits4>(v) ^ odd);
}

#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
using Lanes8 = float __attribute__((vector_size(32)));

Lanes8 negate_odd_lanes(Lanes8 v) {
  using Bits8 = uint32_t __attribute__((vector_size(32)));
  constexpr Bits8 odd = {0, 0x80000000u, 0, 0x80000000u, 0, 0x80000000u, 0, 0x80000000u};
  return reinterpret_cast<Lanes8>(reinterpret_cast<Bits8>(v) ^ odd);
}
#endif

// The windowed values z of consecutive subbands (one per lane) overlapped
// with the previous granule's, the odd subbands' odd samples negated, into
// slots[i][first_subband ..]; their second halves become the overlap.
template <typename V>
void overlap_add(const V* z, float (*overlap)[32], float (*slots)[32], int first_subband) {
  for (int i = 0; i < 18; ++i) {
    V out = z[i] + load<V>(overlap[i] + first_subband);
    if (i % 2 == 1) out = negate_odd_lanes(out);
    store(slots[i] + first_subband, out);
    store(overlap[i] + first_subband, z[18 + i]);
  }
}

#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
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
    lanes[k] = Lanes8{rows[k],       rows[18 + k],  rows[36 + k],  rows[54 + k],
                      rows[72 + k],  rows[90 + k],  rows[108 + k], rows[126 + k]};
}
#endif

// As many subbands of one long block type as V has lanes (rows of 18 lines
// at x), one per lane, with the operations of one subband at a time:
// transform, window, overlap-add and frequency inversion, into
// slots[i][first_subband ..].
template <typename V>
void long_blocks(const float* x, const HybridTables& t, const float* window, float (*overlap)[32],
                 float (*slots)[32], int first_subband) {
  V in[18], z[36];
  rows_to_lanes(x, in);
  long_block(in, t, window, z);
  overlap_add(z, overlap, slots, first_subband);
}

// Four subbands of short blocks, one per lane.
void short_blocks4(const float* x, const HybridTables& t, float (*overlap)[32], float (*slots)[32],
                   int first_subband) {
  Lanes4 in[18], z[36];
  rows_to_lanes(x, in);
  short_blocks(in, t, z);
  overlap_add(z, overlap, slots, first_subband);
}

// Four silent subbands: the overlap alone comes out (the odd subbands'
// odd samples negated) and the overlap becomes zero.
void silent_blocks4(float (*overlap)[32], float (*slots)[32], int first_subband) {
  for (int i = 0; i < 18; ++i) {
    const Lanes4 previous = load<Lanes4>(overlap[i] + first_subband);
    store(slots[i] + first_subband, i % 2 == 1 ? negate_odd_lanes(previous) : previous);
    store(overlap[i] + first_subband, Lanes4{});
  }
}

void hybrid_synthesis_kernel(const float* in, const GranuleInfo& granule, const HybridTables& t, float (*overlap)[32],
                             float (*slots)[32]) {
  // Subbands above the last one with a non-zero line transform to zeros.
  int active = 32;
  while (active > 0 && all_zero(in + 18 * (active - 1))) --active;
  for (int sb = 0; sb < 32; ++sb) {
    if (sb % 4 == 0 && sb >= active) {
      silent_blocks4(overlap, slots, sb);
      sb += 3;
      continue;
    }
    const uint32_t block_type = subband_block_type(granule, sb);
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_AVX2
    if (sb % 8 == 0 && sb < active && block_type != 2 &&
        subband_block_type(granule, sb + 7) == block_type) {
      long_blocks<Lanes8>(in + 18 * sb, t, t.long_window[block_type], overlap, slots, sb);
      sb += 7;
      continue;
    }
#endif
    if (sb % 4 == 0 && sb < active && block_type == 2 && subband_block_type(granule, sb + 3) == 2) {
      short_blocks4(in + 18 * sb, t, overlap, slots, sb);
      sb += 3;
      continue;
    }
    // Four subbands of one long block type at a time; a subband of zeros
    // among them transforms to zeros as it would alone.
    if (sb % 4 == 0 && sb < active && block_type != 2 && subband_block_type(granule, sb + 3) == block_type) {
      long_blocks<Lanes4>(in + 18 * sb, t, t.long_window[block_type], overlap, slots, sb);
      sb += 3;
      continue;
    }
    const float* x = in + 18 * sb;
    float z[36];
    if (sb >= active || all_zero(x))
      std::fill(z, z + 36, 0.0f);
    else if (block_type == 2)
      short_blocks(x, t, z);
    else
      long_block(x, t, t.long_window[block_type], z);

    for (int i = 0; i < 18; ++i) {
      const float sample = z[i] + overlap[i][sb];
      overlap[i][sb] = z[18 + i];
      // Undo the frequency inversion of the polyphase filter bank.
      slots[i][sb] = sb % 2 == 1 && i % 2 == 1 ? -sample : sample;
    }
  }
}

}  // namespace
}  // namespace tembra
