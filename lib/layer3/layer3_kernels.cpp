/*
 * Builds a table of the compiled kernels and, during static initialisation, copies the widest
 * usable one for the stages to call.
 */
#include "layer3/layer3_kernels.h"

namespace tembra {

Layer3Kernels usable_layer3_kernels() {
  // The index is the instruction-set level, so nullptr keeps later entries in place.
  static constexpr const Layer3Kernel* by_level[isa_levels] = {
      &layer3_kernel_portable,
#if TEMBRA_WASM_SIMD128_KERNELS
      &layer3_kernel_simd128,
#else
      nullptr,
#endif
#if TEMBRA_X86_64_KERNELS
      &layer3_kernel_sse2, &layer3_kernel_avx2, nullptr,
#endif
  };
  return usable_kernels(by_level);
}

namespace {

const Layer3Kernel chosen_kernel = [] {
  // Levels ascend, so the last usable kernel is the widest.
  const Layer3Kernels usable = usable_layer3_kernels();
  return *usable.kernel[usable.count - 1];
}();

}  // namespace

const Layer3Kernel& layer3_kernel() { return chosen_kernel; }

}  // namespace tembra
