// The slot kernel for x86-64 processors, which all have SSE2: four slots per
// transform, two outputs per window instruction. Built only for x86-64.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/isa_target.h"
#include "synthesis/polyphase_filter.h"

TEMBRA_TARGET_BEGIN(SSE2)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_SSE2
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_sse2 = {"sse2", synthesize_slots<__m128, 4, int16_t>,
                                                       synthesize_slots<__m128, 4, float>};

}  // namespace tembra

TEMBRA_TARGET_END(SSE2)
