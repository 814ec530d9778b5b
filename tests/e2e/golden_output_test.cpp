// Every clean stream gives exactly the bytes and messages pinned down in
// tests/golden/golden.txt, with both programs: decoding changes that are
// meant to be invisible (speed work, restructuring) must stay invisible.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace tembra::test {
namespace {

const std::string golden_dir = std::string(TEMBRA_SOURCE_DIR) + "/tests/golden";

// One row of golden.txt, its five fields split by '|' in the order of the members here. The pair
// of MD5 sums and the exit code are all a case compares.
struct GoldenCase {
  std::string stream;   // relative to golden_dir
  std::string options;  // blank-separated, may be empty
  std::string pcm_md5;  // "-" when no testout.raw is written
  int exit_code = 0;
  std::string err_md5;
};

std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  std::ifstream in(golden_dir + "/golden.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream fields_in(line);
    // getline gives no empty field after a final '|', so a row whose last field is empty yields
    // four fields and is dropped below, as is any other row without exactly five.
    for (std::string f; std::getline(fields_in, f, '|');) fields.push_back(f);
    if (fields.size() != 5) continue;
    cases.push_back({fields[0], fields[1], fields[2], std::stoi(fields[3]), fields[4]});
  }
  return cases;
}

std::string md5_of(const std::string& path) {
  const RunResult r = run({"md5sum", path});
  // md5sum prints the digest, a blank and the file name, so the text before the first blank is the
  // digest alone.
  return r.out.substr(0, r.out.find(' '));
}

// All cases of one stream in one test, so that a failure names the stream
// and every option set that changed.
class GoldenOutput : public ::testing::TestWithParam<std::string> {};

void check_stream(const std::string& stream, bool tuned) {
  const std::string source = golden_dir + "/" + stream;
  const std::string name = fs::path(stream).filename().string();
  for (const GoldenCase& c : golden_cases()) {
    if (c.stream != stream) continue;
    TempDir dir("golden");
    // The stream is copied and passed by its bare name, because messages can quote the file name:
    // a temporary path in them would change the pinned MD5 of standard error on each run.
    fs::copy_file(source, dir.file(name));
    std::vector<std::string> args{"-s"};
    std::stringstream options(c.options);
    for (std::string o; options >> o;) args.push_back(o);
    args.push_back(name);
    const RunResult r = run_tembra(args, dir.path().string(), tuned);
    check_sanitizer_report(r);
    const std::string label = "'" + c.options + "'" + (tuned ? " (tuned)" : "");
    EXPECT_EQ(r.exit_code, c.exit_code) << label << "\n" << r.err;
    write_text(dir.file("err"), r.err);
    EXPECT_EQ(md5_of(dir.file("err")), c.err_md5) << label << " standard error:\n" << r.err;
    const bool have_pcm = fs::exists(dir.file("testout.raw"));
    // A missing testout.raw compares as "-", so output that appears where none is pinned fails
    // just as lost output does.
    EXPECT_EQ(have_pcm ? md5_of(dir.file("testout.raw")) : "-", c.pcm_md5) << label;
  }
}

TEST_P(GoldenOutput, MatchesPinnedBytesAndMessages) {
  check_stream(GetParam(), false);
  if (have_tuned_build()) check_stream(GetParam(), true);
}

std::vector<std::string> golden_streams() {
  std::vector<std::string> streams;
  // Only neighbours are compared, so the rows of one stream must stand together in golden.txt. A
  // stream listed in two places would be instantiated twice under one test name, which gtest
  // rejects.
  for (const GoldenCase& c : golden_cases())
    if (streams.empty() || streams.back() != c.stream) streams.push_back(c.stream);
  return streams;
}

std::string stream_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, GoldenOutput, ::testing::ValuesIn(golden_streams()), stream_name);

TEST(GoldenOutputTable, CoversEveryLayerAndTheEncoderStreams) {
  const auto streams = golden_streams();
  // An unreadable golden.txt gives an empty list and thus no GoldenOutput cases at all; this plain
  // test is what fails then.
  ASSERT_GE(streams.size(), 24u) << "golden.txt is missing or truncated";
  int layer[4] = {};
  for (const std::string& s : streams) {
    const std::string n = fs::path(s).filename().string();
    // The name carries the layer: "l3-si.bit" has '3' at index 1 and raises layer[3].
    if (n.size() > 2 && n[0] == 'l' && n[2] == '-' && n[1] >= '1' && n[1] <= '3') ++layer[n[1] - '0'];
  }
  EXPECT_GE(layer[1], 4);
  EXPECT_GE(layer[2], 10);
  EXPECT_GE(layer[3], 9);
}

}  // namespace
}  // namespace tembra::test
