// The fast transform of the hybrid filter bank, on floats or on vectors of
// floats (hybrid_kernel.h, compiled once per instruction-set level). The
// templates have internal linkage, so that the compilations never mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tembra {

// A complex number of floats, or of vectors of floats (subbands in lanes,
// each lane doing exactly what one float does).
template <typename T>
struct ComplexOf {
  T re, im;
};
using Complex = ComplexOf<float>;

struct HybridTables {
  // Windows by block type, 36 samples each; entry 2 is unused (short
  // blocks use short_window).
  float long_window[4][36];
  float short_window[12];
  // DCT-IV of 18 points: pre-rotation by e^(i pi m / 18), post-rotation by
  // e^(i pi (4n + 1) / 72), and the 9-point DFT's own factors e^(i 2 pi k / 9).
  Complex pre18[9], post18[9], dft9_twiddle[5];
  // DCT-IV of 6 points: e^(i pi m / 6) and e^(i pi (4n + 1) / 24).
  Complex pre6[3], post6[3];
  float sin_third;  // sin(2 pi / 3), the 3-point DFT's factor

  HybridTables();
};

namespace {

template <typename T, std::size_t... lane>
[[gnu::always_inline]] inline T splat_lanes(float c, std::index_sequence<lane...>) {
  return T{((void)lane, c)...};
}

// A constant in every lane of T.
template <typename T>
[[gnu::always_inline]] inline T splat(float c) {
  if constexpr (sizeof(T) == sizeof(float)) {
    return c;
  } else {
    // A constructor with every element the same becomes one broadcast;
    // element-wise assignment became a chain of inserts.
    return splat_lanes<T>(c, std::make_index_sequence<sizeof(T) / sizeof(float)>{});
  }
}

template <typename T>
[[gnu::always_inline]] inline ComplexOf<T> operator+(ComplexOf<T> a, ComplexOf<T> b) {
  return {a.re + b.re, a.im + b.im};
}
template <typename T>
[[gnu::always_inline]] inline ComplexOf<T> operator-(ComplexOf<T> a, ComplexOf<T> b) {
  return {a.re - b.re, a.im - b.im};
}
// a times the constant w; separate multiplies and adds, never fused.
template <typename T>
[[gnu::always_inline]] inline ComplexOf<T> rotate(ComplexOf<T> a, Complex w) {
  const T wr = splat<T>(w.re), wi = splat<T>(w.im);
  return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}

// X[n] = sum_k a[k] e^(+i 2 pi k n / 3), written to x0, x1, x2.
template <typename T>
[[gnu::always_inline]] inline void dft3(ComplexOf<T> a0, ComplexOf<T> a1, ComplexOf<T> a2, float sin_third, ComplexOf<T>& x0,
          ComplexOf<T>& x1, ComplexOf<T>& x2) {
  const ComplexOf<T> sum = a1 + a2;
  const ComplexOf<T> diff = a1 - a2;
  const T half = splat<T>(0.5f);
  const ComplexOf<T> middle = {a0.re - half * sum.re, a0.im - half * sum.im};
  // i sin(2pi/3) (a1 - a2)
  const ComplexOf<T> turn = {splat<T>(-sin_third) * diff.im, splat<T>(sin_third) * diff.re};
  x0 = a0 + sum;
  x1 = middle + turn;
  x2 = middle - turn;
}

// b[n] = sum_m a[m] e^(+i 2 pi m n / 9), as three 3-point DFTs over every
// third input, a rotation, and three 3-point DFTs across them.
template <typename T>
[[gnu::always_inline]] inline void dft9(const ComplexOf<T>* a, const HybridTables& t, ComplexOf<T>* b) {
  ComplexOf<T> column[3][3];  // [m mod 3][n mod 3]
  for (int m2 = 0; m2 < 3; ++m2)
    dft3(a[m2], a[m2 + 3], a[m2 + 6], t.sin_third, column[m2][0], column[m2][1], column[m2][2]);
  column[1][1] = rotate(column[1][1], t.dft9_twiddle[1]);
  column[1][2] = rotate(column[1][2], t.dft9_twiddle[2]);
  column[2][1] = rotate(column[2][1], t.dft9_twiddle[2]);
  column[2][2] = rotate(column[2][2], t.dft9_twiddle[4]);
  for (int n1 = 0; n1 < 3; ++n1)
    dft3(column[0][n1], column[1][n1], column[2][n1], t.sin_third, b[n1], b[n1 + 3], b[n1 + 6]);
}

// y[n] = sum_k x[k] cos(pi / 72 (2n + 1)(2k + 1)), n, k = 0..17.
// With a[m] = (x[2m] - i x[17 - 2m]) e^(i pi m / 18) and
// Z[n] = e^(i pi (4n + 1) / 72) sum_m a[m] e^(i 2 pi m n / 9),
// y[2n] = Re Z[n] and y[17 - 2n] = Im Z[n].
template <typename T>
[[gnu::always_inline]] inline void dct4_18(const T* x, const HybridTables& t, T* y) {
  ComplexOf<T> a[9], b[9];
  for (int m = 0; m < 9; ++m) a[m] = rotate(ComplexOf<T>{x[2 * m], -x[17 - 2 * m]}, t.pre18[m]);
  dft9(a, t, b);
  for (int n = 0; n < 9; ++n) {
    const ComplexOf<T> z = rotate(b[n], t.post18[n]);
    y[2 * n] = z.re;
    y[17 - 2 * n] = z.im;
  }
}

// The inverse MDCT of 18 lines, windowed: the DCT-IV y unfolded (with
// cos(pi / 72 (2i + 19)(2k + 1)) the outputs are y[i + 9], then
// -y[26 - i], then -y[i - 27]) and multiplied by the block type's window.
template <typename T>
[[gnu::always_inline]] inline void long_block(const T* x, const HybridTables& t, const float* window, T* z) {
  T y[18];
  dct4_18(x, t, y);
  for (int i = 0; i < 9; ++i) z[i] = y[i + 9] * splat<T>(window[i]);
  for (int i = 9; i < 27; ++i) z[i] = -y[26 - i] * splat<T>(window[i]);
  for (int i = 27; i < 36; ++i) z[i] = -y[i - 27] * splat<T>(window[i]);
}

}  // namespace
}  // namespace tembra
