// The compliance streams decode to within 2 steps of their reference PCM.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tembra::test {
namespace {

// Runs the player once for each named stream and compares the PCM it leaves in testout.raw with
// the reference file of the same name. The name in a Vector leads to the .bit and .pcm files and
// the temporary directory, and vector_name() turns it into the test's name. The exit code is
// checked before the output is read, so a failed run ends with the player's own error text.
struct Vector {
  const char* name;
  int expected_exit;
};

void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

// Test names in GoogleTest may hold only letters, digits and underscores, so "l1-fl1" is listed as
// "l1_fl1".
std::string vector_name(const ::testing::TestParamInfo<Vector>& param) {
  std::string name = param.param.name;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

class ComplianceTest : public ::testing::TestWithParam<Vector> {};

TEST_P(ComplianceTest, DecodesWithinTwoStepsOfReference) {
  const Vector& v = GetParam();
  TempDir dir(v.name);
  const RunResult r = run_tembra({"-s", "-q", vector(std::string(v.name) + ".bit")}, dir.path());
  ASSERT_EQ(r.exit_code, v.expected_exit) << r.err;
  const std::vector<int16_t> decoded = read_pcm(dir.file("testout.raw"));
  const std::vector<int16_t> reference = read_pcm(vector(std::string(v.name) + ".pcm"));
  ASSERT_FALSE(decoded.empty());
  const PcmDiff diff = compare_pcm(decoded, reference);
  EXPECT_LE(diff.max_abs, 2) << "rms " << diff.rms;
}

INSTANTIATE_TEST_SUITE_P(LayerI, ComplianceTest,
                         ::testing::Values(Vector{"l1-fl1", 0}, Vector{"l1-fl2", 0},
                                           Vector{"l1-fl3", 0}, Vector{"l1-fl4", 0}),
                         vector_name);
INSTANTIATE_TEST_SUITE_P(LayerII, ComplianceTest,
                         ::testing::Values(Vector{"l2-fl10", 0}, Vector{"l2-fl11", 0},
                                           Vector{"l2-fl12", 0}, Vector{"l2-fl13", 0}),
                         vector_name);

}  // namespace
}  // namespace tembra::test
