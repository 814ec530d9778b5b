// What the processor offers beyond the instruction set the library is built
// for: the one place that asks, once. Every choice between kernels of
// different instruction sets goes through it.
#pragma once

namespace tembra {

// Kernels for x86-64 processors (SSE2 and, chosen at run time, AVX2 and
// AVX-512) are built only when the compiler targets x86-64; elsewhere the
// portable ones run.
#if defined(__x86_64__)
#define TEMBRA_X86_64_KERNELS 1
#else
#define TEMBRA_X86_64_KERNELS 0
#endif

enum class CpuFeature {
  avx2,
  avx512f,
};

// Whether the processor (and the operating system, for the wider registers)
// supports the feature; always false on processors other than x86-64.
bool cpu_has(CpuFeature feature);

}  // namespace tembra
