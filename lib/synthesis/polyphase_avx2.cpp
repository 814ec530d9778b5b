// The slot kernel for processors with AVX2: eight slots per transform, four
// outputs per window instruction. Compiled for AVX2 in every x86-64 build;
// the generic program calls it only when the processor has AVX2.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/isa_target.h"
#include "synthesis/polyphase_filter.h"

TEMBRA_TARGET_BEGIN(AVX2)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_AVX2
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_avx2 = {"avx2", synthesize_slots<__m256, 8, int16_t>,
                                                       synthesize_slots<__m256, 8, float>};

}  // namespace tembra

TEMBRA_TARGET_END(AVX2)
