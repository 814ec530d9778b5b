// The second build, tuned for another processor, writes exactly the same
// testout.raw as the first for every stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/test_support.h"

namespace tembra::test {
namespace {

std::vector<std::string> all_vectors() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TEMBRA_VECTORS_DIR))
    if (entry.path().extension() == ".bit") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TunedBuildTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TunedBuildTest, WritesIdenticalOutput) {
  if (const std::string why = tuned_build_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string stream = vector(GetParam() + ".bit");
  for (const char* channels : {"", "-m", "-r"}) {
    TempDir first("first"), second("tuned");
    std::vector<std::string> args{"-s", "-q"};
    if (*channels) args.push_back(channels);
    args.push_back(stream);
    const RunResult a = run_tembra(args, first.path());
    const RunResult b = run_tembra(args, second.path(), true);
    EXPECT_EQ(a.exit_code, b.exit_code);
    EXPECT_EQ(a.err, b.err);
    const auto pcm_a = read_file(first.file("testout.raw"));
    const auto pcm_b = read_file(second.file("testout.raw"));
    EXPECT_EQ(pcm_a.size(), pcm_b.size()) << channels;
    EXPECT_TRUE(pcm_a == pcm_b) << "outputs differ with '" << channels << "'";
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Vectors, TunedBuildTest, ::testing::ValuesIn(all_vectors()), test_name);

}  // namespace
}  // namespace tembra::test

namespace tembra::test {
namespace {

// Fused multiply-adds round differently from a multiply and an add; neither
// program may contain any, or its output would drift from the other's on
// some streams. The plain build carries code for newer processors too,
// chosen at start-up, so it is checked as well.
class NoFusedMultiplyAddTest : public ::testing::TestWithParam<bool> {};

TEST_P(NoFusedMultiplyAddTest, ContainsNoFusedMultiplyAdd) {
  const bool tuned = GetParam();
  if (tuned && !have_tuned_build()) GTEST_SKIP() << "the tuned build is not configured";
  if (!have_program("objdump")) GTEST_SKIP() << "objdump is not installed";
  const RunResult r = run({"objdump", "-d", "--no-show-raw-insn", tuned ? TEMBRA_TUNED_BINARY : TEMBRA_BINARY});
  ASSERT_EQ(r.exit_code, 0);
  const std::regex fused("\\svfn?m(add|sub)[a-z0-9]*\\s");
  std::smatch m;
  EXPECT_FALSE(std::regex_search(r.out, m, fused)) << "found " << m.str();
}

INSTANTIATE_TEST_SUITE_P(Programs, NoFusedMultiplyAddTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "Tuned" : "Plain");
                         });

}  // namespace
}  // namespace tembra::test
