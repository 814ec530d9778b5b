// The Layer III kernels for x86-64 processors, which all have SSE2. Built
// only for x86-64.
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

TEMBRA_TARGET_BEGIN(SSE2)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_SSE2
#include "layer3/requantize_kernel.h"
#include "layer3/alias_kernel.h"
#include "layer3/hybrid_kernel.h"

namespace tembra {

const Layer3Kernel layer3_kernel_sse2 = {"sse2", requantize_lines_kernel, alias_butterflies_kernel,
                                       hybrid_synthesis_kernel};

}  // namespace tembra

TEMBRA_TARGET_END(SSE2)
