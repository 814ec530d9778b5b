// The Layer III kernels in plain C++ (GCC's vector extension for four
// subbands at a time in the hybrid filter bank), for every processor; the
// stages run them where no kernel of the processor's own instruction set is
// built.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "cpu/isa_target.h"
#include "layer3/layer3_kernels.h"
#include "tables/math_tables.h"

TEMBRA_TARGET_BEGIN(PORTABLE)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_PORTABLE
#include "layer3/requantize_kernel.h"
#include "layer3/alias_kernel.h"
#include "layer3/hybrid_kernel.h"

namespace tembra {

const Layer3Kernel layer3_kernel_portable = {"portable", requantize_lines_kernel, alias_butterflies_kernel,
                                       hybrid_synthesis_kernel};

}  // namespace tembra

TEMBRA_TARGET_END(PORTABLE)
