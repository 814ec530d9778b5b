// The slot kernel for WebAssembly with 128-bit SIMD: four slots per
// transform, two outputs per window instruction. Built only for
// WebAssembly, with SIMD (-msimd128).
#include <wasm_simd128.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/isa_target.h"
#include "synthesis/polyphase_filter.h"

TEMBRA_TARGET_BEGIN(WASM_SIMD128)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_WASM_SIMD128
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_simd128 = {"simd128", synthesize_slots<Lanes4, 4, int16_t>,
                                                  synthesize_slots<Lanes4, 4, float>};

}  // namespace tembra

TEMBRA_TARGET_END(WASM_SIMD128)
