// The Layer III kernels for WebAssembly with 128-bit SIMD. Built only for
// WebAssembly, with SIMD (-msimd128).
#include <wasm_simd128.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "cpu/isa_target.h"
#include "layer3/layer3_kernels.h"
#include "tables/math_tables.h"

TEMBRA_TARGET_BEGIN(WASM_SIMD128)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_WASM_SIMD128
#include "layer3/requantize_kernel.h"
#include "layer3/alias_kernel.h"
#include "layer3/hybrid_kernel.h"

namespace tembra {

const Layer3Kernel layer3_kernel_simd128 = {"simd128", requantize_lines_kernel, alias_butterflies_kernel,
                                         hybrid_synthesis_kernel};

}  // namespace tembra

TEMBRA_TARGET_END(WASM_SIMD128)
