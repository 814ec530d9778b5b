// The constant tables of powers, sines and cosines against their formulas,
// computed here with the C library at run time and compared bit for bit: the
// tables must hold exactly the values the decoder has always computed, or
// its output would change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "tables/math_tables.h"
#include "tables/pow43_packed.h"

namespace tembra {
namespace {

namespace m = math_tables;

// A value the compiler cannot see through, so that every pow, sin and cos
// below is the C library's call rather than a constant worked out while
// compiling.
double opaque(double x) {
  volatile double v = x;
  return v;
}

uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct TableCase {
  std::string name;
  const float* table;
  int size;
  std::function<double(int)> formula;  // the value of entry i, before rounding
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class MathTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(MathTableTest, EveryEntryIsItsFormulaRoundedOnce) {
  const TableCase& c = GetParam();
  for (int i = 0; i < c.size; ++i) {
    const float expected = static_cast<float>(c.formula(i));
    ASSERT_EQ(bits(c.table[i]), bits(expected)) << c.name << "[" << i << "] is " << c.table[i] << ", not " << expected;
  }
}

constexpr double pi = std::numbers::pi;

// The hybrid filter bank's windows: the normal one, and the start and stop
// windows made of it, of ones, of the short window's slopes and of zeros.
double long_window(int type, int i) {
  const double normal = std::sin(opaque((i + 0.5) * 0.087266462));
  auto slope = [](int k) { return std::sin(opaque((k + 0.5) * 0.261799387)); };
  switch (type) {
    case 0: return normal;
    case 1: return i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? slope(i - 18) : 0.0;
    case 3: return i < 6 ? 0.0 : i < 12 ? slope(i - 6) : i < 18 ? 1.0 : normal;
    default: return 0.0;
  }
}

// Entry i of a table of (cos, sin) pairs of angle(i / 2).
std::function<double(int)> rotation(std::function<double(int)> angle) {
  return [angle](int i) { return i % 2 == 0 ? std::cos(opaque(angle(i / 2))) : std::sin(opaque(angle(i / 2))); };
}

double lsf_intensity(int scale, int p, bool right) {
  const double io = std::pow(opaque(2.0), -0.25 * (scale + 1));
  const bool odd = p % 2 != 0;
  if (right) return odd ? 1.0 : std::pow(io, p / 2);
  return odd ? std::pow(io, (p + 1) / 2) : 1.0;
}

// The alias reduction's coefficients of ISO/IEC 11172-3, Table B.9, in
// single precision, and cs = 1 / sqrt(1 + c^2); ca = c cs is the product of
// two single-precision values, exact in double precision.
constexpr float alias_coefficients[8] = {-0.6f, -0.535f, -0.33f, -0.185f, -0.095f, -0.041f, -0.0142f, -0.0037f};

double alias_cs(int i) {
  const double c = alias_coefficients[i];
  return 1.0 / std::sqrt(opaque(1.0 + c * c));
}

double alias_ca(int i) {
  return static_cast<double>(alias_coefficients[i]) * static_cast<float>(alias_cs(i));
}

// 1 / (2 cos((2k + 1) pi / 2n)) for n = 32, 16, 8, 4, 2 in turn, with pi
// rounded to single precision.
double dct_factor(int entry) {
  const double single_pi = static_cast<double>(3.14159274f);
  for (int n = 32; n >= 2; n /= 2) {
    if (entry < n / 2) return 1.0 / (2.0 * std::cos(opaque(single_pi * (2 * entry + 1) / (2.0 * n))));
    entry -= n / 2;
  }
  return 0.0;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MathTableTest,
    ::testing::Values(
        TableCase{"layer12_scale_factors", m::layer12_scale_factors, 64,
                  [](int i) { return i < 63 ? std::pow(opaque(2.0), 1.0 - i / 3.0) : 0.0; }},
        TableCase{"pow43", m::pow43, 10240, [](int k) { return std::pow(opaque(k), 1.333333333333333); }},
        TableCase{"long_scales", m::long_scales, 72, [](int k) { return std::pow(opaque(2.0), -0.5 * k); }},
        TableCase{"short_scales", m::short_scales, 128,
                  [](int k) { return std::pow(opaque(std::sqrt(2.0) * 0.5), static_cast<double>(k)); }},
        TableCase{"global_gains", m::global_gains, 256,
                  [](int k) { return std::pow(opaque(std::sqrt(std::sqrt(2.0))), static_cast<double>(k - 210)); }},
        TableCase{"lsf_intensity_left", &m::lsf_intensity_left[0][0], 64,
                  [](int i) { return lsf_intensity(i / 32, i % 32, false); }},
        TableCase{"lsf_intensity_right", &m::lsf_intensity_right[0][0], 64,
                  [](int i) { return lsf_intensity(i / 32, i % 32, true); }},
        TableCase{"long_windows", &m::long_windows[0][0], 144, [](int i) { return long_window(i / 36, i % 36); }},
        TableCase{"short_window", m::short_window, 12,
                  [](int i) { return std::sin(opaque((i + 0.5) * 0.261799387)); }},
        TableCase{"pre18", &m::pre18[0][0], 18, rotation([](int k) { return pi * k / 18.0; })},
        TableCase{"post18", &m::post18[0][0], 18, rotation([](int k) { return pi * (4 * k + 1) / 72.0; })},
        TableCase{"dft9_twiddle", &m::dft9_twiddle[0][0], 10, rotation([](int k) { return 2.0 * pi * k / 9.0; })},
        TableCase{"pre6", &m::pre6[0][0], 6, rotation([](int k) { return pi * k / 6.0; })},
        TableCase{"post6", &m::post6[0][0], 6, rotation([](int k) { return pi * (4 * k + 1) / 24.0; })},
        TableCase{"sin_third", &m::sin_third, 1, [](int) { return std::sin(opaque(2.0 * pi / 3.0)); }},
        TableCase{"alias_cs", m::alias_cs, 8, alias_cs},
        TableCase{"alias_ca", m::alias_ca, 8, alias_ca},
        TableCase{"dct_factors", m::dct_factors, 31, dct_factor}),
    [](const ::testing::TestParamInfo<TableCase>& param) { return param.param.name; });

// The WebAssembly build unpacks pow43 at start-up instead of carrying the
// constants: unpacking must give every bit of the constant table.
TEST(MathTablesTest, PackedPow43UnpacksToTheConstantTable) {
  std::vector<float> unpacked(std::size(m::pow43), -1.0f);
  m::unpack_pow43(unpacked.data());
  for (size_t k = 0; k < unpacked.size(); ++k)
    ASSERT_EQ(bits(unpacked[k]), bits(m::pow43[k])) << "pow43[" << k << "]";
}

// A few values known in closed form, whatever the C library.
TEST(MathTablesTest, ExactPowersAreExact) {
  EXPECT_EQ(m::pow43[0], 0.0f);
  EXPECT_EQ(m::pow43[1], 1.0f);
  EXPECT_EQ(m::pow43[8], 16.0f);
  EXPECT_EQ(m::pow43[27], 81.0f);
  EXPECT_EQ(m::long_scales[0], 1.0f);
  EXPECT_EQ(m::long_scales[2], 0.5f);
  EXPECT_EQ(m::global_gains[210], 1.0f);
  EXPECT_EQ(m::layer12_scale_factors[0], 2.0f);
  EXPECT_EQ(m::layer12_scale_factors[3], 1.0f);
  EXPECT_EQ(m::layer12_scale_factors[63], 0.0f);
  EXPECT_EQ(m::long_windows[1][20], 1.0f);
  EXPECT_EQ(m::long_windows[3][0], 0.0f);
}

}  // namespace
}  // namespace tembra
