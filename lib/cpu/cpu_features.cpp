#include "cpu/cpu_features.h"

namespace tembra {
namespace {

enum : unsigned { detected = 1u, has_avx2 = 2u, has_avx512f = 4u };

unsigned detect() {
  unsigned found = detected;
#if TEMBRA_X86_64_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) found |= has_avx2;
  if (__builtin_cpu_supports("avx512f")) found |= has_avx512f;
#endif
  return found;
}

// The processor's features, asked once. The word is constant-initialised,
// so no guard (and no C++ runtime) is involved; threads that race to fill
// it find and store the same value.
unsigned features() {
  static unsigned known = 0;
  unsigned bits = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (bits == 0) {
    bits = detect();
    __atomic_store_n(&known, bits, __ATOMIC_RELAXED);
  }
  return bits;
}

}  // namespace

bool cpu_has(CpuFeature feature) {
  switch (feature) {
    case CpuFeature::avx2: return (features() & has_avx2) != 0;
    case CpuFeature::avx512f: return (features() & has_avx512f) != 0;
  }
  return false;
}

bool isa_usable(Isa level) {
  switch (level) {
    case Isa::portable: return true;
    case Isa::wasm_simd128: return TEMBRA_WASM_SIMD128_KERNELS != 0;
    case Isa::sse2: return TEMBRA_X86_64_KERNELS != 0;
    case Isa::avx2: return cpu_has(CpuFeature::avx2);
    case Isa::avx512: return cpu_has(CpuFeature::avx512f);
  }
  return false;
}

}  // namespace tembra
