#!/usr/bin/env python3
"""Writes lib/tables/math_tables.cpp: the decoder's tables of powers, sines and
cosines, as exact single-precision constants.

Every value is computed in double precision with the C library's pow, sin
and cos (Python's math module calls them), in the order of operations given
below, and then rounded to single precision. The program reads the values
instead of computing them at start-up, so it needs no maths library at run
time; tests/lib/math_tables_test.cpp computes them again and compares
every bit.

The largest table, pow43 (40 KB), is also written packed, for the
WebAssembly build, whose download size counts: each value's bits as the
difference from the value the two before it predict (a straight line), in
a zigzag variable-length code; a tenth of the size once compressed. That
build unpacks it at start-up (TEMBRA_PACKED_TABLES), with integer
arithmetic only, and tests/lib/math_tables_test.cpp checks that unpacking
gives the constant table's bits.
Usage: tools/gen_math_tables.py > lib/tables/math_tables.cpp
       tools/gen_math_tables.py --packed-pow43 > lib/tables/pow43_packed.h
"""
import math
import struct
import sys


def f32(x):
    """x rounded to the nearest single-precision value."""
    return struct.unpack('f', struct.pack('f', x))[0]


def literal(x):
    """An exact C++ float literal."""
    v = f32(x)
    if v == 0.0:
        return '-0.0f' if math.copysign(1.0, v) < 0 else '0.0f'
    mantissa, exponent = v.hex().split('p')
    return '%sp%sf' % (mantissa.rstrip('0').rstrip('.'), exponent)


def write_array(out, name, values, per_line=6):
    """A one- or two-dimensional array (a list of rows)."""
    out.write('const float %s = {\n' % name)
    if isinstance(values[0], list):
        for row in values:
            out.write('    {\n')
            for k in range(0, len(row), per_line):
                out.write('       ' + ''.join(' %s,' % literal(v) for v in row[k:k + per_line]) + '\n')
            out.write('    },\n')
    else:
        for k in range(0, len(values), per_line):
            out.write('   ' + ''.join(' %s,' % literal(v) for v in values[k:k + per_line]) + '\n')
    out.write('};\n\n')


pi = math.pi

# Layer I/II scale factors: 2^(1 - i/3), the last entry silent.
layer12_scale_factors = [math.pow(2.0, 1.0 - i / 3.0) for i in range(63)] + [0.0]

# Layer III requantisation.
pow43 = [math.pow(float(k), 1.333333333333333) for k in range(10240)]
long_scales = [math.pow(2.0, -0.5 * k) for k in range(72)]
short_base = math.sqrt(2.0) * 0.5
short_scales = [math.pow(short_base, float(k)) for k in range(128)]
gain_base = math.sqrt(math.sqrt(2.0))
global_gains = [math.pow(gain_base, float(k - 210)) for k in range(256)]

# Intensity stereo of the lower sampling frequencies: io^((p + 1) / 2) on
# the left for odd positions, io^(p / 2) on the right for even ones.
lsf_left, lsf_right = [], []
for scale in range(2):
    io = math.pow(2.0, -0.25 * (scale + 1))
    lsf_left.append([math.pow(io, (p + 1) // 2) if p % 2 else 1.0 for p in range(32)])
    lsf_right.append([1.0 if p % 2 else math.pow(io, p // 2) for p in range(32)])

# The hybrid filter bank's windows by block type (entry 2 unused) and its
# transform's rotations.
long_windows = [[], [], [], []]
for i in range(36):
    normal = math.sin((i + 0.5) * 0.087266462)
    start = normal if i < 18 else 1.0 if i < 24 else math.sin((i - 18 + 0.5) * 0.261799387) if i < 30 else 0.0
    stop = 0.0 if i < 6 else math.sin((i - 6 + 0.5) * 0.261799387) if i < 12 else 1.0 if i < 18 else normal
    long_windows[0].append(normal)
    long_windows[1].append(start)
    long_windows[2].append(0.0)
    long_windows[3].append(stop)
short_window = [math.sin((i + 0.5) * 0.261799387) for i in range(12)]


def unit(angle):
    return [math.cos(angle), math.sin(angle)]


pre18 = [unit(pi * m / 18.0) for m in range(9)]
post18 = [unit(pi * (4 * m + 1) / 72.0) for m in range(9)]
dft9_twiddle = [unit(2.0 * pi * k / 9.0) for k in range(5)]
pre6 = [unit(pi * m / 6.0) for m in range(3)]
post6 = [unit(pi * (4 * m + 1) / 24.0) for m in range(3)]
sin_third = math.sin(2.0 * pi / 3.0)

# Alias reduction: cs = 1 / sqrt(1 + c^2) and ca = c * cs for the
# coefficients c of ISO/IEC 11172-3, Table B.9 as single-precision values;
# ca is the single-precision product of c and cs.
alias_coefficients = [f32(c) for c in (-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037)]
alias_cs = [f32(1.0 / math.sqrt(1.0 + c * c)) for c in alias_coefficients]
alias_ca = [c * cs for c, cs in zip(alias_coefficients, alias_cs)]

# The synthesis transform's factors 1 / (2 cos((2k + 1) pi / 2n)) for
# n = 32, 16, 8, 4, 2, with pi rounded to single precision.
pi_single = f32(math.pi)
dct_factors = []
n = 32
while n >= 2:
    dct_factors += [1.0 / (2.0 * math.cos(pi_single * k / (2.0 * n))) for k in range(1, n, 2)]
    n //= 2



def bits(x):
    """The single-precision bits of x."""
    return struct.unpack('<I', struct.pack('<f', x))[0]


def packed(values):
    """Each value's bits minus the straight line through the two before it
    (modulo 2^32, as a signed number), zigzag-coded in 7-bit groups, the
    last group of a value with its top bit clear."""
    out = bytearray()
    before, last = 0, 0
    for x in values:
        b = bits(x)
        r = (b - 2 * last + before) & 0xFFFFFFFF
        r = r - (1 << 32) if r >= 1 << 31 else r
        z = ((r << 1) ^ (r >> 31)) & 0xFFFFFFFF
        while z >= 0x80:
            out.append((z & 0x7F) | 0x80)
            z >>= 7
        out.append(z)
        before, last = last, b
    return bytes(out)


def write_packed_pow43(out):
    data = packed(pow43)
    out.write('// Generated by tools/gen_math_tables.py --packed-pow43: the table pow43 of\n')
    out.write('// tables/math_tables.cpp packed (see the generator). Do not edit; run the\n')
    out.write('// generator again.\n')
    out.write('#pragma once\n\n#include <bit>\n#include <cstddef>\n#include <cstdint>\n\n')
    out.write('namespace tembra::math_tables {\n\n')
    out.write('inline constexpr unsigned char pow43_packed[%d] = {\n' % len(data))
    for k in range(0, len(data), 18):
        out.write('   ' + ''.join(' %d,' % v for v in data[k:k + 18]) + '\n')
    out.write('};\n\n')
    out.write('// Writes the %d values of pow43 to out.\n' % len(pow43))
    out.write('inline void unpack_pow43(float* out) {\n')
    out.write('  uint32_t before = 0, last = 0;\n')
    out.write('  size_t at = 0;\n')
    out.write('  for (int k = 0; k < %d; ++k) {\n' % len(pow43))
    out.write('    uint32_t z = 0;\n')
    out.write('    for (int shift = 0; at < sizeof pow43_packed; shift += 7) {\n')
    out.write('      const uint32_t group = pow43_packed[at++];\n')
    out.write('      z |= (group & 0x7Fu) << shift;\n')
    out.write('      if (group < 0x80u) break;\n')
    out.write('    }\n')
    out.write('    const uint32_t value = 2u * last - before + ((z >> 1) ^ (0u - (z & 1u)));\n')
    out.write('    before = last;\n')
    out.write('    last = value;\n')
    out.write('    out[k] = std::bit_cast<float>(value);\n')
    out.write('  }\n')
    out.write('}\n\n')
    out.write('}  // namespace tembra::math_tables\n')


if sys.argv[1:] == ['--packed-pow43']:
    write_packed_pow43(sys.stdout)
    sys.exit(0)
elif sys.argv[1:]:
    sys.exit('usage: gen_math_tables.py [--packed-pow43]')

out = sys.stdout
out.write('// Generated by tools/gen_math_tables.py: powers, sines and cosines computed\n')
out.write('// in double precision and rounded to single precision. Do not edit; run\n')
out.write('// the generator again.\n')
out.write('#include "tables/math_tables.h"\n\n#ifdef TEMBRA_PACKED_TABLES\n#include "tables/pow43_packed.h"\n#endif\n\n')
out.write('namespace tembra::math_tables {\n\n')
write_array(out, 'layer12_scale_factors[64]', layer12_scale_factors)
out.write('#ifdef TEMBRA_PACKED_TABLES\n')
out.write('// Unpacked once, as the program starts (tables/pow43_packed.h).\n')
out.write('float pow43[10240];\n\nnamespace {\n')
out.write('const struct Pow43Unpacker {\n  Pow43Unpacker() { unpack_pow43(pow43); }\n} unpack_pow43_at_start;\n')
out.write('}  // namespace\n#else\n')
write_array(out, 'pow43[10240]', pow43)
out.write('#endif\n\n')
write_array(out, 'long_scales[72]', long_scales)
write_array(out, 'short_scales[128]', short_scales)
write_array(out, 'global_gains[256]', global_gains)
write_array(out, 'lsf_intensity_left[2][32]', lsf_left)
write_array(out, 'lsf_intensity_right[2][32]', lsf_right)
write_array(out, 'long_windows[4][36]', long_windows)
write_array(out, 'short_window[12]', short_window)
write_array(out, 'pre18[9][2]', pre18)
write_array(out, 'post18[9][2]', post18)
write_array(out, 'dft9_twiddle[5][2]', dft9_twiddle)
write_array(out, 'pre6[3][2]', pre6)
write_array(out, 'post6[3][2]', post6)
out.write('const float sin_third = %s;\n\n' % literal(sin_third))
write_array(out, 'alias_cs[8]', alias_cs)
write_array(out, 'alias_ca[8]', alias_ca)
write_array(out, 'dct_factors[31]', dct_factors)
out.write('}  // namespace tembra::math_tables\n')
