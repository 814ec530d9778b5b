// The slot kernel for processors with AVX2: eight slots per transform, four
// outputs per window instruction. Compiled for AVX2 in every x86-64 build (without
// fused multiply-add, which is a further instruction set); the generic
// program calls it only when the processor has AVX2. Every header is read
// before the target switch, so that no shared inline code is compiled for
// AVX2 here.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synthesis/polyphase_filter.h"

// clang takes the target for the functions of this file through an
// attribute; GCC through its pragma.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#define TEMBRA_SYNTHESIS_SIMD 2
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_avx2 = {"avx2", synthesize_slots<__m256, 8, int16_t>,
                                                       synthesize_slots<__m256, 8, float>};

}  // namespace tembra

#ifdef __clang__
#pragma clang attribute pop
#endif
