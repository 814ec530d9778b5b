// The slot kernel for processors with AVX-512: the AVX2 kernel with eight
// outputs per window instruction. Compiled for AVX-512F in every x86-64
// build; called only when the processor has it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/isa_target.h"
#include "synthesis/polyphase_filter.h"

TEMBRA_TARGET_BEGIN(AVX512)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_AVX512
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_avx512 = {"avx512", synthesize_slots<__m256, 8, int16_t>,
                                                       synthesize_slots<__m256, 8, float>};

}  // namespace tembra

TEMBRA_TARGET_END(AVX512)
