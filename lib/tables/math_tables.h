// Powers, sines and cosines the decoder needs, as single-precision
// constants (tables/math_tables.cpp, written by tools/gen_math_tables.py).
// Each value is its formula computed in double precision and rounded once;
// tests/lib/math_tables_test.cpp computes them again and compares them bit
// for bit.
#pragma once

namespace tembra::math_tables {

// 2^(1 - i / 3) for the Layer I/II scale factor indices 0..62; 63 is silent.
extern const float layer12_scale_factors[64];

// Layer III requantisation: k^(4/3), 2^(-k/2) for long and short bands
// (the latter as (sqrt(2) / 2)^k) and 2^((k - 210) / 4) for the global gain.
// A build that counts its size (the WebAssembly one, TEMBRA_PACKED_TABLES)
// keeps pow43 packed and unpacks it at start-up into the same bits.
#ifdef TEMBRA_PACKED_TABLES
extern float pow43[10240];
#else
extern const float pow43[10240];
#endif
extern const float long_scales[72];
extern const float short_scales[128];
extern const float global_gains[256];

// Intensity stereo of the lower sampling frequencies by intensity_scale and
// position: io^((p + 1) / 2) on the left for odd p, io^(p / 2) on the right
// for even p, io = 2^(-(intensity_scale + 1) / 4); 1 elsewhere.
extern const float lsf_intensity_left[2][32];
extern const float lsf_intensity_right[2][32];

// The hybrid filter bank: windows by block type (type 2 unused, zeros), the
// short window, and the transform's rotations as (cos, sin) of
// pi m / 18, pi (4m + 1) / 72, 2 pi k / 9, pi m / 6 and pi (4m + 1) / 24.
extern const float long_windows[4][36];
extern const float short_window[12];
extern const float pre18[9][2];
extern const float post18[9][2];
extern const float dft9_twiddle[5][2];
extern const float pre6[3][2];
extern const float post6[3][2];
extern const float sin_third;  // sin(2 pi / 3)

// Alias reduction: cs = 1 / sqrt(1 + c^2) and ca = c cs for the eight
// coefficients c of the butterflies (-0.6, -0.535, ... in single precision).
extern const float alias_cs[8];
extern const float alias_ca[8];

// The synthesis transform's factors 1 / (2 cos((2k + 1) pi / 2n)) for odd
// 2k + 1 below n = 32, 16, 8, 4, 2 in turn, with pi in single precision.
extern const float dct_factors[31];

}  // namespace tembra::math_tables
