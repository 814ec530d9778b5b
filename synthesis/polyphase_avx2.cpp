// The slot kernel for processors with AVX2: eight slots per transform, four
// outputs per window instruction. Compiled for AVX2 in every build (without
// fused multiply-add, which is a further instruction set); the generic
// program calls it only when the processor has AVX2. Every header is read
// before the target switch, so that no shared inline code is compiled for
// AVX2 here.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "synthesis/polyphase_filter.h"

// clang takes the target for the functions of this file through an
// attribute; GCC through its pragma.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#define TEMBRA_SYNTHESIS_WIDE 1
#include "synthesis/synthesis_kernel.h"

namespace tembra {

void synthesize_slots_avx2(SynthesisState& state, const float (*in)[32], uint32_t n, int16_t* pcm,
                           uint32_t stride) {
  synthesize_slots<__m256, 8>(state, in, n, pcm, stride);
}

}  // namespace tembra

#ifdef __clang__
#pragma clang attribute pop
#endif
