// The intrinsics of the instruction-set level a kernel file compiles for
// (TEMBRA_KERNEL_ISA, set by that file before it includes its kernel
// template; see isa_target.h).
#pragma once

#include "cpu/cpu_features.h"

#ifndef TEMBRA_KERNEL_ISA
#error "a kernel file sets TEMBRA_KERNEL_ISA"
#endif
#if TEMBRA_KERNEL_ISA == TEMBRA_ISA_WASM_SIMD128
#include <wasm_simd128.h>
#endif
#if TEMBRA_KERNEL_ISA >= TEMBRA_ISA_SSE2
#include <immintrin.h>
#endif
