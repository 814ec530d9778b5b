// The slot kernel for processors with AVX-512: the AVX2 kernel with eight
// outputs per window instruction. Compiled for AVX-512F in every x86-64
// build; called only when the processor has it. Every header is read before
// the target switch, so that no shared inline code is compiled for AVX-512 here.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synthesis/polyphase_filter.h"

// clang takes the target for the functions of this file through an
// attribute; GCC through its pragma.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

#define TEMBRA_SYNTHESIS_SIMD 3
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_avx512 = {"avx512", synthesize_slots<__m256, 8, int16_t>,
                                                           synthesize_slots<__m256, 8, float>};

}  // namespace tembra

#ifdef __clang__
#pragma clang attribute pop
#endif
