/*
 * Answers queries about processor features from flags detected once, at the first query, and kept
 * in a function-local static; without TEMBRA_X86_64_KERNELS every flag stays false.
 */
#include "cpu/cpu_features.h"

namespace tembra {
namespace {

struct Features {
  bool avx2 = false;
  bool avx512f = false;
};

Features detect() {
  Features found;
#if TEMBRA_X86_64_KERNELS
  __builtin_cpu_init();
  found.avx2 = __builtin_cpu_supports("avx2") != 0;
  found.avx512f = __builtin_cpu_supports("avx512f") != 0;
#endif
  return found;
}

}  // namespace

bool cpu_has(CpuFeature feature) {
  static const Features features = detect();
  switch (feature) {
    case CpuFeature::avx2: return features.avx2;
    case CpuFeature::avx512f: return features.avx512f;
  }
  return false;
}

}  // namespace tembra
