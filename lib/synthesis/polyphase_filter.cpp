#include "synthesis/polyphase_filter.h"

#include <cmath>
#include <cstring>

#include "cpu/cpu_features.h"
#include "synthesis/synthesis_window_data.h"

namespace tembra {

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

SynthesisKernels usable_synthesis_kernels() {
  static constexpr const SynthesisKernel* by_level[isa_levels] = {
      &synthesis_kernel_portable,
#if TEMBRA_WASM_SIMD128_KERNELS
      &synthesis_kernel_simd128,
#else
      nullptr,
#endif
#if TEMBRA_X86_64_KERNELS
      &synthesis_kernel_sse2, &synthesis_kernel_avx2, &synthesis_kernel_avx512,
#endif
  };
  return usable_kernels(by_level);
}

namespace {

// Chosen once: the processor's widest kernel. The AVX-512 one is chosen at
// run time in every build, the tuned one included.
const SynthesisKernel chosen_kernel = [] {
  const SynthesisKernels usable = usable_synthesis_kernels();
  return *usable.kernel[usable.count - 1];
}();

}  // namespace

PolyphaseFilter::PolyphaseFilter(float filter_gain) {
  state.gain = filter_gain;
  const SynthesisWindow& window = synthesis_window();
  for (int j = 0; j < 32; ++j)
    for (int t = 0; t < 16; ++t)
      state.window_taps[t][j] = state.window_taps[t + 16][j] = window[j][t] * filter_gain;
}

int16_t convert_clipped(SynthesisState& state, double sum) {
  if (sum >= -32768.0 && sum <= 32767.0) return static_cast<int16_t>(static_cast<int32_t>(sum));
  // Out of range: clip and count. A sum that is no number at all (a gain of
  // inf or nan) gives silence.
  ++state.clip_count;
  if (sum != sum) return 0;
  // The peak is kept relative to the largest positive sample, so that a
  // gain of 32768 / peak keeps every sample in range.
  const double peak = std::fabs(sum / static_cast<double>(state.gain)) * (32768.0 / 32767.0);
  if (peak > state.clip_peak) state.clip_peak = peak;
  return sum > 0 ? int16_t{32767} : int16_t{-32768};
}

void PolyphaseFilter::set_phase(uint32_t target) {
  const uint32_t shift = (target - phase()) & 15;
  if (shift == 0) return;
  // Column c of store s moves to column c + shift of store s ^ (shift & 1):
  // every slot keeps its age relative to the ring's current slot.
  double moved[2][16][32];
  for (int s = 0; s < 2; ++s)
    for (uint32_t c = 0; c < 16; ++c)
      std::memcpy(moved[s ^ static_cast<int>(shift & 1)][(c + shift) & 15], state.v_store[s][c],
                  sizeof moved[0][0]);
  std::memcpy(state.v_store, moved, sizeof moved);
  state.ring_slot = (state.ring_slot + shift) & 15;
  state.current_store ^= static_cast<int>(shift & 1);
}

void PolyphaseFilter::synthesize_slots(const float (*in)[32], uint32_t n, int16_t* pcm, uint32_t stride) {
  chosen_kernel.pcm16(state, in, n, pcm, stride);
  samples_output_ += 32 * n;
}

void PolyphaseFilter::synthesize_slots(const float (*in)[32], uint32_t n, float* out, uint32_t stride) {
  chosen_kernel.pcm_float(state, in, n, out, stride);
  samples_output_ += 32 * n;
}

}  // namespace tembra
