// The inner loops of Layer III's vector-friendly stages as kernels, one per
// instruction-set level (cpu/cpu_features.h): requantisation of a band's
// lines (requantize_kernel.h), the alias-reduction butterflies
// (alias_kernel.h) and the hybrid filter bank (hybrid_kernel.h), compiled
// together in layer3_portable.cpp, layer3_simd128.cpp (WebAssembly),
// layer3_sse2.cpp and layer3_avx2.cpp.
// Every kernel gives the same bits; the stages run the widest usable one.
#pragma once

#include <cstdint>

#include "cpu/cpu_features.h"
#include "layer3/layer3_types.h"

namespace tembra {

struct HybridTables;

struct Layer3Kernel {
  const char* name;
  // Lines [begin, end) of quantized become sign(q) * ((gain * |q|^(4/3))
  // * scale) into out (|q| beyond the table counted as its last entry).
  void (*requantize_lines)(const int32_t* quantized, float gain, float scale, int begin, int end, float* out);
  // The butterflies at the boundaries before subbands first..last-1 (eight
  // lines on either side), from in to out (576 lines each, apart).
  void (*alias_butterflies)(const float* in, int first_subband, int end_subband, float* out);
  // The hybrid filter bank of one granule and channel (hybrid_synthesis.h).
  void (*hybrid_synthesis)(const float* in, const GranuleInfo& granule, const HybridTables& tables,
                           float (*overlap)[32], float (*slots)[32]);
};

// The kernels this processor runs, the portable one first.
using Layer3Kernels = UsableKernels<Layer3Kernel>;
Layer3Kernels usable_layer3_kernels();

// The one the stages run: the widest usable, chosen once.
const Layer3Kernel& layer3_kernel();

// The kernels, each defined in a file of its own; all but the portable one
// only in builds for their processor (x86-64, or WebAssembly with SIMD).
extern const Layer3Kernel layer3_kernel_portable;
extern const Layer3Kernel layer3_kernel_simd128;
extern const Layer3Kernel layer3_kernel_sse2;
extern const Layer3Kernel layer3_kernel_avx2;

}  // namespace tembra
