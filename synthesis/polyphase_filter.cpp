#include "synthesis/polyphase_filter.h"

#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "synthesis/synthesis_window_data.h"

namespace tembra {

const std::array<float, 31> dct_factors = [] {
  std::array<float, 31> factors{};
  // pi rounded to single precision, as the factors have always been made.
  const double pi = static_cast<double>(3.14159274f);
  int entry = 0;
  for (int n = 32; n >= 2; n /= 2)
    for (int k = 1; k < n; k += 2)
      factors[entry++] = static_cast<float>(1.0 / (2.0 * std::cos(pi * k / (2.0 * n))));
  return factors;
}();

const SynthesisWindow& synthesis_window() {
  static const SynthesisWindow window = [] {
    SynthesisWindow w{};
    for (int j = 0; j < 32; ++j) {
      for (int t = 0; t < 16; ++t) {
        const bool even = t % 2 == 0;
        float sign = 1.0f;
        if (j == 0 && !even) sign = -1.0f;
        if (j >= 17 && even) sign = -1.0f;
        w[j][t] = sign * iso_synthesis_window[j + 32 * t];
      }
    }
    return w;
  }();
  return window;
}

namespace {

// Lee's fast cosine transform, decimation in frequency:
// X[m] = sum_k x[k] cos((2k + 1) m pi / 2N), unrolled by the compiler.
template <int N>
[[gnu::always_inline]] inline void fast_dct(const float* x, float* X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr int half = N / 2;
    const float* c = dct_factors.data() + (32 - N);
    float g[half], h[half], G[half], H[half];
#pragma GCC unroll 16
    for (int k = 0; k < half; ++k) {
      g[k] = x[k] + x[N - 1 - k];
      h[k] = (x[k] - x[N - 1 - k]) * c[k];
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

// The 32 windowed sums of one slot: output j is the sum over columns
// c = 0..15, in that order, of columns[c][j] * taps[16 + slot - c][j]. Every
// product is exact in double precision, and each variant adds them in the
// same order, so all give the same sums.
using WindowSums = void (*)(const double (*columns)[32], const double (*taps)[32], uint32_t slot, double* sums);

[[maybe_unused]] void window_sums_plain(const double (*columns)[32], const double (*taps)[32], uint32_t slot, double* sums) {
  // Blocks of eight outputs keep their sums in registers.
  for (int block = 0; block < 32; block += 8) {
    double sum[8] = {};
    for (uint32_t c = 0; c < 16; ++c) {
      const double* v = columns[c] + block;
      const double* w = taps[16 + slot - c] + block;
      for (int j = 0; j < 8; ++j) sum[j] += v[j] * w[j];
    }
    for (int j = 0; j < 8; ++j) sums[block + j] = sum[j];
  }
}

// Four outputs per instruction, all 32 sums in eight registers. Separate
// multiply and add instructions: never fused, so the rounding is that of
// the plain loop.
[[gnu::target("avx2")]] void window_sums_avx2(const double (*columns)[32], const double (*taps)[32],
                                              uint32_t slot, double* sums) {
  __m256d acc[8];
  for (__m256d& a : acc) a = _mm256_setzero_pd();
  for (uint32_t c = 0; c < 16; ++c) {
    const double* v = columns[c];
    const double* w = taps[16 + slot - c];
    for (int k = 0; k < 8; ++k)
      acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(_mm256_load_pd(v + 4 * k), _mm256_load_pd(w + 4 * k)));
  }
  for (int k = 0; k < 8; ++k) _mm256_store_pd(sums + 4 * k, acc[k]);
}

// Chosen once: the processor's widest variant.
WindowSums pick_window_sums() {
#ifdef __AVX2__
  return window_sums_avx2;
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? window_sums_avx2 : window_sums_plain;
#endif
}

const WindowSums window_sums = pick_window_sums();

// Converts eight sums that all lie in -32768..32767 by truncation toward
// zero; returns false, converting nothing, when any of them does not (a
// sum to clip, or no number), so that the caller counts the clipped ones.
bool convert_in_range(const double* sums, int16_t* out) {
  const __m128d low = _mm_set1_pd(-32768.0);
  const __m128d high = _mm_set1_pd(32767.0);
  __m128i words[4];
  int inside = 3;
  for (int k = 0; k < 4; ++k) {
    const __m128d s = _mm_load_pd(sums + 2 * k);
    inside &= _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(s, low), _mm_cmple_pd(s, high)));
    words[k] = _mm_cvttpd_epi32(s);
  }
  if (inside != 3) return false;
  const __m128i first = _mm_unpacklo_epi64(words[0], words[1]);
  const __m128i second = _mm_unpacklo_epi64(words[2], words[3]);
  _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(first, second));
  return true;
}

}  // namespace

PolyphaseFilter::PolyphaseFilter(int channel, float filter_gain)
    : channel_index(channel), gain(filter_gain) {
  const SynthesisWindow& window = synthesis_window();
  for (int j = 0; j < 32; ++j)
    for (int t = 0; t < 16; ++t) window_taps[t][j] = window_taps[t + 16][j] = window[j][t] * gain;
}

inline int16_t PolyphaseFilter::convert(double sum) {
  if (sum >= -32768.0 && sum <= 32767.0) return static_cast<int16_t>(static_cast<int32_t>(sum));
  // Out of range: clip and count. A sum that is no number at all (a gain of
  // inf or nan) gives silence.
  ++clip_count_;
  if (sum != sum) return 0;
  // The peak is kept relative to the largest positive sample, so that a
  // gain of 32768 / peak keeps every sample in range.
  const double peak = std::fabs(sum / static_cast<double>(gain)) * (32768.0 / 32767.0);
  if (peak > clip_peak_) clip_peak_ = peak;
  return sum > 0 ? int16_t{32767} : int16_t{-32768};
}

void PolyphaseFilter::synthesize(int16_t* pcm, uint32_t stride) {
  float X[32];
  fast_dct<32>(subband_in, X);

  // The current store takes the first half of the matrixed values
  // (V[0..16], with V[16] = 0), the other store the second half
  // (V[32..48], its first value negated); each column is stored as the 32
  // values outputs 0..31 read, rows 15..1 mirrored into outputs 17..31.
  const uint32_t slot = ring_slot;
  double* current = v_store[current_store][slot];
  double* other = v_store[current_store ^ 1][slot];
  for (int j = 0; j < 16; ++j) current[j] = X[16 + j];
  current[16] = 0.0;
  for (int j = 17; j < 32; ++j) current[j] = X[48 - j];
  other[0] = X[16];
  for (int j = 1; j <= 16; ++j) other[j] = -X[16 - j];
  for (int j = 17; j < 32; ++j) other[j] = -X[j - 16];

  // Column c of the current store holds the slot of age (slot - c) mod 16:
  // first-half values at even ages, second-half values at odd ages, which
  // is the pairing of the window taps. Each output is its own sum, taken in
  // column order, so the outputs can run in parallel lanes.
  alignas(32) double sums[32];
  window_sums(v_store[current_store], window_taps, slot, sums);
  alignas(16) int16_t out[32];
  for (int block = 0; block < 32; block += 8) {
    if (!convert_in_range(sums + block, out + block))
      for (int j = block; j < block + 8; ++j) out[j] = convert(sums[j]);
  }

  for (uint32_t j = 0; j < 32; ++j) pcm[j * stride] = out[j];

  samples_output_ += 32;
  ring_slot = (ring_slot + 1) & 15;
  current_store ^= 1;
  std::memset(subband_in, 0, sizeof subband_in);
}

}  // namespace tembra
