// The 32-band polyphase synthesis filter: one time slot of 32 subband
// samples in, 32 PCM samples of one channel out, written into the caller's
// interleaved buffer.
#pragma once

#include <array>
#include <cstdint>

#include "cpu/cpu_features.h"
#include "tables/math_tables.h"


namespace tembra {

// 1 / (2 cos(k pi / 2N)) for the block sizes N = 32, 16, 8, 4, 2 of the fast
// cosine transform, odd k ascending; N's factors start at entry 32 - N.
inline constexpr const float (&dct_factors)[31] = math_tables::dct_factors;

// The window of ISO/IEC 11172-3 Table 3-B.3 in rows of 16 taps:
// row j, tap t holds s(j, t) * D[j + 32 t], with the symmetry signs folded in.
using SynthesisWindow = std::array<std::array<float, 16>, 32>;
const SynthesisWindow& synthesis_window();

// What the synthesis keeps from slot to slot, apart from the inputs.
struct SynthesisState {
  // window_taps[t][j] is tap t of output j's window row times the gain
  // (a single-precision product); taps 16..31 repeat 0..15, so that the
  // taps of any ring position are one contiguous run.
  alignas(64) double window_taps[32][32];
  // Two stores of transform values, one column per time slot of the last
  // 16, each column already expanded to the 32 values that outputs 0..31
  // read (outputs 17..31 mirror rows 15..1). The values are single
  // precision, widened once here so that the window products, exact in
  // double precision, need no conversion.
  alignas(64) double v_store[2][16][32] = {};
  int current_store = 0;
  uint32_t ring_slot = 15;
  float gain = 0.0f;
  uint64_t clip_count = 0;
  double clip_peak = 0.0;
};

// A windowed sum as a 16-bit sample, truncated toward zero; a sum out of
// range is clipped and counted in state.
int16_t convert_clipped(SynthesisState& state, double sum);

class PolyphaseFilter {
 public:
  explicit PolyphaseFilter(float gain);

  // Runs n slots of subband samples (in[slot][subband]) through the filter,
  // slot s into out[32 * stride * s + j * stride], j = 0..31; the same
  // samples however the slots are split into calls.
  void synthesize_slots(const float (*in)[32], uint32_t n, int16_t* out, uint32_t stride);
  // The same slots as floats, full scale 1.0 at the default gain of 32768,
  // neither clipped nor counted as clipped. The filter's state advances as
  // it does for 16-bit samples, so that a stream may switch between the two
  // at any slot.
  void synthesize_slots(const float (*in)[32], uint32_t n, float* out, uint32_t stride);

  uint64_t samples_output() const { return samples_output_; }

  // The filter's place in its ring of 16 slots: the slots synthesised since
  // it was made, modulo 16. The windowed sums add the ring's columns in
  // storage order, so a filter gives the same bits as another only at the
  // same phase. set_phase moves the stored slots to where they would lie at
  // `phase`, keeping their ages.
  uint32_t phase() const { return (state.ring_slot + 1) & 15; }
  void set_phase(uint32_t phase);

  // Samples clipped to the 16-bit range, and the largest magnitude among
  // them relative to full scale (before the gain): 32768 / clip_peak() is
  // a gain that would have kept them in range.
  uint64_t clip_count() const { return state.clip_count; }
  double clip_peak() const { return state.clip_peak; }

 private:
  SynthesisState state;
  uint64_t samples_output_ = 0;
};

// The slot kernels (synthesis_kernel.h), one per instruction set: the
// portable one (four slots at a time in GCC's vector extension), WebAssembly
// SIMD and SSE2 (four slots), AVX2 and AVX-512 (eight slots; AVX-512 also takes eight outputs per
// window step). All give the same samples and leave the same state.
using SlotsKernel = void (*)(SynthesisState&, const float (*)[32], uint32_t, int16_t*, uint32_t);
using FloatSlotsKernel = void (*)(SynthesisState&, const float (*)[32], uint32_t, float*, uint32_t);
struct SynthesisKernel {
  const char* name;
  SlotsKernel pcm16;
  FloatSlotsKernel pcm_float;
};

// The kernels this processor runs, the portable one first; the filters use
// the last, the widest.
using SynthesisKernels = UsableKernels<SynthesisKernel>;
SynthesisKernels usable_synthesis_kernels();

// The kernels, each defined in a file of its own; all but the portable one
// only in builds for their processor (x86-64, or WebAssembly with SIMD).
extern const SynthesisKernel synthesis_kernel_portable;
extern const SynthesisKernel synthesis_kernel_simd128;
extern const SynthesisKernel synthesis_kernel_sse2;
extern const SynthesisKernel synthesis_kernel_avx2;
extern const SynthesisKernel synthesis_kernel_avx512;

}  // namespace tembra
