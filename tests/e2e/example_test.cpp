// examples/decode_to_wav.c: a failure is never a success, and leaves no
// WAV file without sound behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace tembra::test {
namespace {

namespace fs = std::filesystem;

RunResult decode_to_wav(const TempDir& dir, const std::string& in, const std::string& out) {
#ifndef TEMBRA_DECODE_TO_WAV
  (void)dir;
  (void)in;
  (void)out;
  return {};
#else
  RunOptions options;
  options.work_dir = dir.path().string();
  RunResult r = run({TEMBRA_DECODE_TO_WAV, in, out}, options);
  check_sanitizer_report(r);
  return r;
#endif
}

class DecodeToWavTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TEMBRA_DECODE_TO_WAV
    GTEST_SKIP() << "the example is not built (TEMBRA_EXAMPLES=OFF)";
#endif
  }
  TempDir dir{"example"};
};

TEST_F(DecodeToWavTest, NothingDecodedLeavesNoFile) {
  write_file(dir.file("empty.mp2"), {});
  write_file(dir.file("junk.mp2"), std::vector<uint8_t>(5000, 'x'));
  for (const char* name : {"empty.mp2", "junk.mp2"}) {
    SCOPED_TRACE(name);
    const RunResult r = decode_to_wav(dir, name, "out.wav");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.err, std::string("decode_to_wav: no audio decoded from ") + name + "\n");
    EXPECT_FALSE(fs::exists(dir.file("out.wav")));
  }
}

// A change of sample rate ends the stream with exit code 1, as in the
// player; the WAV file keeps the sound before it, the player's PCM.
TEST_F(DecodeToWavTest, SampleRateSwitchFails) {
  write_file(dir.file("switch.mp2"), concat(read_file(vector("l2-fl11.bit")), read_file(vector("l2-fl10.bit"))));
  const RunResult player = run_tembra({"-s", "-q", "switch.mp2"}, dir.path().string());
  ASSERT_EQ(player.exit_code, 1);
  const RunResult r = decode_to_wav(dir, "switch.mp2", "out.wav");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("decode_to_wav: switch.mp2: "), std::string::npos) << r.err;
  const std::vector<uint8_t> wav = read_file(dir.file("out.wav"));
  const std::vector<uint8_t> pcm = read_file(dir.file("testout.raw"));
  ASSERT_EQ(wav.size(), 44 + pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
}

TEST_F(DecodeToWavTest, GoodStreamSucceeds) {
  const RunResult r = decode_to_wav(dir, vector("l2-fl11.bit"), "out.wav");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(read_file(dir.file("out.wav")).size(), 44u);
}

}  // namespace
}  // namespace tembra::test
