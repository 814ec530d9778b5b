// The 32-band polyphase synthesis filter: one time slot of 32 subband
// samples in, 32 PCM samples of one channel out, written into the caller's
// interleaved buffer.
#pragma once

#include <array>
#include <cstdint>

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
  uint32_t clip_count = 0;
  double clip_peak = 0.0;
};

// A windowed sum as a 16-bit sample, truncated toward zero; a sum out of
// range is clipped and counted in state.
int16_t convert_clipped(SynthesisState& state, double sum);

class PolyphaseFilter {
 public:
  explicit PolyphaseFilter(float gain);

  void put_subband_sample(uint32_t subband, float value) { subband_in[subband] = value; }
  float subband_sample(uint32_t subband) const { return subband_in[subband]; }

  // Computes the slot's 32 samples into out[0], out[stride], ...,
  // out[31 * stride].
  void synthesize(int16_t* out, uint32_t stride);

  // Runs n slots of subband samples (in[slot][subband]) through the filter,
  // slot s into out[32 * stride * s + j * stride], j = 0..31; the same
  // samples as n rounds of put_subband_sample and synthesize.
  void synthesize_slots(const float (*in)[32], uint32_t n, int16_t* out, uint32_t stride);

  uint32_t samples_output() const { return samples_output_; }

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
  uint32_t clip_count() const { return state.clip_count; }
  double clip_peak() const { return state.clip_peak; }

 private:
  SynthesisState state;
  uint32_t samples_output_ = 0;
  alignas(16) float subband_in[32] = {};
};

// The slot kernels (synthesis_kernel.h), four slots at a time with SSE2 and
// eight with AVX2 or AVX-512 (which also takes eight outputs per window step).
using SlotsKernel = void (*)(SynthesisState&, const float (*)[32], uint32_t, int16_t*, uint32_t);
void synthesize_slots_sse2(SynthesisState&, const float (*)[32], uint32_t, int16_t*, uint32_t);
// Only for processors with AVX2, and with AVX-512F.
void synthesize_slots_avx2(SynthesisState&, const float (*)[32], uint32_t, int16_t*, uint32_t);
void synthesize_slots_avx512(SynthesisState&, const float (*)[32], uint32_t, int16_t*, uint32_t);

}  // namespace tembra
