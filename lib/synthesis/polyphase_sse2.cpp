// The slot kernel for x86-64 processors, which all have SSE2: four slots per
// transform, two outputs per window instruction. Built only for x86-64.
#define TEMBRA_SYNTHESIS_SIMD 1
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_sse2 = {"sse2", synthesize_slots<__m128, 4, int16_t>,
                                                       synthesize_slots<__m128, 4, float>};

}  // namespace tembra
