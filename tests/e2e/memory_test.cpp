// Memory stays flat: nothing grows per file of a play list or per frame of a
// stream. The peak resident size of a long run is compared with that of a
// short one of the same kind.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "support/test_support.h"

extern char** environ;

namespace tembra::test {
namespace {

// Sanitizers keep freed memory in quarantine, so resident size says nothing
// about leaks there (and leaks are what they report anyway). The programs
// are what is sanitized; the tests' own code may not be.
#if defined(TEMBRA_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

// Margin between the short and the long run. The long runs play 1000 files
// or 5000 frames, so even a few hundred bytes kept per file or frame would
// exceed it.
constexpr long margin_kb = 512;

// Runs the player in work_dir with its output discarded and returns its
// peak resident size in KiB, or -1 when it did not exit with code 0.
long peak_rss_kb(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null 2>&1",
                                dir.path().string(), TEMBRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, pointers.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sanitized_build) GTEST_SKIP() << "resident size is not meaningful under sanitizers";
    // Five Layer II frames (stereo, 48 kHz).
    std::vector<uint8_t> frames = read_file(vector("l2-fl12.bit"));
    frames.resize(5 * 576);
    write_file(dir.file("short.bit"), frames);
    std::vector<uint8_t> long_stream;
    for (int i = 0; i < 1000; ++i) long_stream.insert(long_stream.end(), frames.begin(), frames.end());
    write_file(dir.file("long.bit"), long_stream);
    write_list("list10", 10);
    write_list("list1000", 1000);
  }

  void write_list(const std::string& name, int entries) {
    std::string text;
    for (int i = 0; i < entries; ++i) text += "short.bit a comment\n";
    write_text(dir.file(name), text);
  }

  TempDir dir{"memory"};
};

TEST_F(MemoryTest, FlatOverPlayListEntries) {
  const long short_run = peak_rss_kb({"-s", "-q", "-@", "list10"}, dir);
  const long long_run = peak_rss_kb({"-s", "-q", "-@", "list1000"}, dir);
  ASSERT_GT(short_run, 0);
  ASSERT_GT(long_run, 0);
  EXPECT_LE(long_run, short_run + margin_kb) << "10 files: " << short_run << " KiB, 1000 files: " << long_run << " KiB";
}

TEST_F(MemoryTest, FlatOverFrames) {
  const long short_run = peak_rss_kb({"-s", "short.bit"}, dir);
  const long long_run = peak_rss_kb({"-s", "long.bit"}, dir);
  ASSERT_GT(short_run, 0);
  ASSERT_GT(long_run, 0);
  EXPECT_LE(long_run, short_run + margin_kb) << "5 frames: " << short_run << " KiB, 5000 frames: " << long_run << " KiB";
}

}  // namespace
}  // namespace tembra::test
