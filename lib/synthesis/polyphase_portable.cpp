// The slot kernel in plain C++ (GCC's vector extension, four slots at a
// time), for every processor; the filter uses it where no kernel of the
// processor's own instruction set is built.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/isa_target.h"
#include "synthesis/polyphase_filter.h"

TEMBRA_TARGET_BEGIN(PORTABLE)
#define TEMBRA_KERNEL_ISA TEMBRA_ISA_PORTABLE
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_portable = {"portable", synthesize_slots<Lanes4, 4, int16_t>,
                                                       synthesize_slots<Lanes4, 4, float>};

}  // namespace tembra

TEMBRA_TARGET_END(PORTABLE)
