// The one place that switches the compiler to an instruction-set level for
// the kernel compiled in a file (cpu_features.h): the file reads every
// header it needs first, so that no shared inline code is compiled for the
// level, and then
//
//     TEMBRA_TARGET_BEGIN(AVX2)
//     #define TEMBRA_KERNEL_ISA TEMBRA_ISA_AVX2
//     #include "the stage's kernel template"
//     the kernel's definition
//     TEMBRA_TARGET_END(AVX2)
//
// PORTABLE, WASM_SIMD128 and SSE2 switch nothing: SSE2 is part of every
// x86-64 build, and 128-bit SIMD of every WebAssembly build that compiles
// its kernels (-msimd128).
// The wider levels leave out fused multiply-add, a further instruction set,
// so that every level rounds alike. clang takes the target through an
// attribute on the functions of the region; GCC through its pragma, which
// holds to the end of the file (template instances made there keep it).
#pragma once

#define TEMBRA_TARGET_BEGIN(level) TEMBRA_TARGET_BEGIN_##level
#define TEMBRA_TARGET_END(level) TEMBRA_TARGET_END_##level

#define TEMBRA_TARGET_BEGIN_PORTABLE
#define TEMBRA_TARGET_END_PORTABLE
#define TEMBRA_TARGET_BEGIN_WASM_SIMD128
#define TEMBRA_TARGET_END_WASM_SIMD128
#define TEMBRA_TARGET_BEGIN_SSE2
#define TEMBRA_TARGET_END_SSE2

#ifdef __clang__
#define TEMBRA_TARGET_BEGIN_AVX2 _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define TEMBRA_TARGET_BEGIN_AVX512 \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f\"))), apply_to = function)")
#define TEMBRA_TARGET_END_AVX2 _Pragma("clang attribute pop")
#define TEMBRA_TARGET_END_AVX512 _Pragma("clang attribute pop")
#else
#define TEMBRA_TARGET_BEGIN_AVX2 _Pragma("GCC target(\"avx2\")")
#define TEMBRA_TARGET_BEGIN_AVX512 _Pragma("GCC target(\"avx512f\")")
#define TEMBRA_TARGET_END_AVX2
#define TEMBRA_TARGET_END_AVX512
#endif
