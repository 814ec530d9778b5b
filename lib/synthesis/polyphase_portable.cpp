// The slot kernel in plain C++ (GCC's vector extension, four slots at a
// time), for every processor; the filter uses it where no kernel of the
// processor's own instruction set is built.
#include "synthesis/synthesis_kernel.h"

namespace tembra {

const SynthesisKernel synthesis_kernel_portable = {"portable", synthesize_slots<Lanes4, 4, int16_t>,
                                                               synthesize_slots<Lanes4, 4, float>};

}  // namespace tembra
