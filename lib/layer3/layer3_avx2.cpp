// The Layer III kernels for processors with AVX2: eight lines at a time in
// requantisation, eight subbands of long blocks at a time in the hybrid
// filter bank. Compiled for AVX2 in every x86-64 build; the generic program
// runs them only when the processor has AVX2.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "cpu/isa_target.h"
#include "layer3/layer3_kernels.h"
#include "tables/math_tables.h"

TEMBRA_TARGET_BEGIN(AVX2)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_AVX2
#include "layer3/requantize_kernel.h"
#include "layer3/alias_kernel.h"
#include "layer3/hybrid_kernel.h"

namespace tembra {

const Layer3Kernel layer3_kernel_avx2 = {"avx2", requantize_lines_kernel, alias_butterflies_kernel,
                                       hybrid_synthesis_kernel};

}  // namespace tembra

TEMBRA_TARGET_END(AVX2)
