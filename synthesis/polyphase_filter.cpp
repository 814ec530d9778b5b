#include "synthesis/polyphase_filter.h"

#include <cmath>
#include <cstring>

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

}  // namespace

PolyphaseFilter::PolyphaseFilter(int channel, float filter_gain)
    : channel_index(channel), gain(filter_gain) {
  const SynthesisWindow& window = synthesis_window();
  for (int j = 0; j < 32; ++j)
    for (int t = 0; t < 16; ++t) window_rows[j][t] = window_rows[j][t + 16] = window[j][t] * gain;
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

void PolyphaseFilter::synthesize(PcmSink& sink) {
  float X[32];
  fast_dct<32>(subband_in, X);

  float(*current)[16] = v_store[current_store];
  float(*other)[16] = v_store[current_store ^ 1];
  const uint32_t slot = ring_slot;
  for (int r = 0; r < 16; ++r) current[r][slot] = X[16 + r];
  other[0][slot] = X[16];
  for (int r = 1; r <= 16; ++r) other[r][slot] = -X[16 - r];

  // Column c of the current store holds the slot of age (slot - c) mod 16;
  // the duplicated window row makes its taps one contiguous run.
  int16_t out[32];
  for (int j = 0; j < 32; ++j) {
    const float* v = current[j <= 16 ? j : 32 - j];
    const float* w = window_rows[j] + 16 + slot;
    double sum0 = 0.0, sum1 = 0.0;
    if (j == 16) {
      // Row 16 of the current store holds values only in the columns of odd age.
      for (int c = (slot + 1) & 1; c < 16; c += 2)
        sum0 += static_cast<double>(v[c]) * static_cast<double>(w[-c]);
    } else {
      for (int c = 0; c < 16; c += 2) {
        sum0 += static_cast<double>(v[c]) * static_cast<double>(w[-c]);
        sum1 += static_cast<double>(v[c + 1]) * static_cast<double>(w[-c - 1]);
      }
    }
    out[j] = convert(sum0 + sum1);
  }

  // The bound holds for every caller; it keeps a faulty caller from ever
  // writing past the frame buffer.
  if (sink.has_room(channel_index, 32)) {
    const uint32_t stride = sink.channels;
    int16_t* dest = sink.write_pos[channel_index];
    for (int j = 0; j < 32; ++j) dest[j * stride] = out[j];
    sink.write_pos[channel_index] = dest + 32 * stride;
  }

  samples_output_ += 32;
  ring_slot = (ring_slot + 1) & 15;
  current_store ^= 1;
  std::memset(subband_in, 0, sizeof subband_in);
}

}  // namespace tembra
