// What the processor offers beyond the instruction set the library is built
// for: the one place that asks, once. Every choice between kernels of
// different instruction sets goes through it.
//
// A kernel is a stage's inner loops written once as a template (a header
// such as synthesis/synthesis_kernel.h or layer3/requantize_kernel.h) and
// compiled once per instruction-set level, in a file of its own per level
// (named *_portable.cpp, *_simd128.cpp, *_sse2.cpp, *_avx2.cpp, *_avx512.cpp)
// that switches
// the compiler to the level with cpu/isa_target.h. The stage lists its
// kernels by level, takes the usable ones from usable_kernels() and runs the
// widest; the tests run every usable one against the portable one.
#pragma once

#include <cstdint>

namespace tembra {

// Kernels for x86-64 processors (SSE2 and, chosen at run time, AVX2 and
// AVX-512) are built only when the compiler targets x86-64; kernels for
// WebAssembly's 128-bit SIMD only when it targets WebAssembly with SIMD
// (-msimd128); elsewhere the portable ones run.
#if defined(__x86_64__)
#define TEMBRA_X86_64_KERNELS 1
#else
#define TEMBRA_X86_64_KERNELS 0
#endif
#if defined(__wasm_simd128__)
#define TEMBRA_WASM_SIMD128_KERNELS 1
#else
#define TEMBRA_WASM_SIMD128_KERNELS 0
#endif

// The instruction-set levels, narrowest first; the kernel headers read the
// level they are compiled for as TEMBRA_KERNEL_ISA, one of these. The
// levels of different processors never meet in one build: WebAssembly's
// comes before the x86-64 ones, so that "TEMBRA_KERNEL_ISA >=
// TEMBRA_ISA_SSE2" reads "an x86-64 level, SSE2 or wider".
#define TEMBRA_ISA_PORTABLE 0      // C++ alone (GCC's vector extension): every processor
#define TEMBRA_ISA_WASM_SIMD128 1  // WebAssembly with 128-bit SIMD
#define TEMBRA_ISA_SSE2 2          // every x86-64 processor
#define TEMBRA_ISA_AVX2 3          // x86-64 with AVX2 (without fused multiply-add)
#define TEMBRA_ISA_AVX512 4        // x86-64 with AVX-512F

enum class Isa : uint8_t {
  portable = TEMBRA_ISA_PORTABLE,
  wasm_simd128 = TEMBRA_ISA_WASM_SIMD128,
  sse2 = TEMBRA_ISA_SSE2,
  avx2 = TEMBRA_ISA_AVX2,
  avx512 = TEMBRA_ISA_AVX512,
};
inline constexpr int isa_levels = 5;

// Whether this build compiles kernels of a level beyond the portable one.
inline constexpr bool simd_kernels_built = TEMBRA_X86_64_KERNELS != 0 || TEMBRA_WASM_SIMD128_KERNELS != 0;

enum class CpuFeature {
  avx2,
  avx512f,
};

// Whether the processor (and the operating system, for the wider registers)
// supports the feature; always false on processors other than x86-64.
bool cpu_has(CpuFeature feature);

// Whether this processor runs code of the level (built for it, and the
// processor has it).
bool isa_usable(Isa level);

// The kernels of one stage that this processor runs, narrowest first; the
// stage runs the last, the widest.
template <typename Kernel>
struct UsableKernels {
  const Kernel* kernel[isa_levels];
  uint32_t count;
};

// by_level: a stage's kernel for each level, null for a level it has none
// for (or that this build does not compile).
template <typename Kernel>
UsableKernels<Kernel> usable_kernels(const Kernel* const (&by_level)[isa_levels]) {
  UsableKernels<Kernel> usable{{}, 0};
  for (int level = 0; level < isa_levels; ++level)
    if (by_level[level] != nullptr && isa_usable(static_cast<Isa>(level))) usable.kernel[usable.count++] = by_level[level];
  return usable;
}

}  // namespace tembra
