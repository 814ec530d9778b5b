// Faults of the machine the player runs on: a full disk, an output whose
// reader goes away, too few threads, memory or file descriptors, a lock
// directory that is not safe. Each ends with its message and a non-zero exit
// code, or plays correctly where the fault leaves a way; never a silent
// success, never an abort.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tembra::test {
namespace {

// Runs the player as a child process with a prepared fault, such as a resource limit, a FIFO or a
// lock directory, and checks its exit code, its messages and often the bytes it wrote. in() ties
// the run to a temporary directory, the test adds its fault, and run_player() starts the player.
// reference_pcm() supplies the sound of an undisturbed run for whole or prefix comparisons. A
// QuittingReader must exist before the player starts, since it makes the FIFO that the player
// writes to. In the tables of faulty sound outputs, the default output ends with exit code 2 and
// -M with 1.
const std::string stream_name = "l2-fl11";  // 44.1 kHz stereo, about 225 kB of PCM

std::string stream() { return vector(stream_name + ".bit"); }

// Decodes in a directory of its own, so the testout.raw of the calling test stays as it is. The
// player runs again on each call. A wrong exit code is recorded, but the function still returns
// what it read.
std::vector<uint8_t> reference_pcm() {
  TempDir dir("fault-reference");
  const RunResult r = run_tembra({"-s", "-q", stream()}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(dir.file("testout.raw"));
}

// The size must be checked first: std::equal takes as many bytes from whole as written has, and
// would run past its end if written were longer. The ASSERT leaves only this helper, so the caller
// goes on after a failure.
void expect_prefix(const std::vector<uint8_t>& written, const std::vector<uint8_t>& whole) {
  ASSERT_LE(written.size(), whole.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), whole.begin())) << "not the start of the sound";
}

// Opens a FIFO for reading (waiting for its writer), takes some bytes and
// goes away.
class QuittingReader {
 public:
  // The FIFO is made here, before the thread starts, so it is in place once the constructor
  // returns. The player then opens it by name instead of creating a plain file there.
  QuittingReader(const std::string& fifo, size_t bytes_to_take) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // fifo is captured by copy because the caller's string may be a temporary that is gone before
    // the thread opens the path.
    thread = std::thread([this, fifo, bytes_to_take] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      uint8_t buffer[4096];
      while (taken.size() < bytes_to_take) {
        // Asking for no more than the remainder keeps taken at or below bytes_to_take. With 50000
        // and full reads, twelve reads of 4096 give 49152 and the last asks for 848; shorter reads
        // only add rounds.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, bytes_to_take - taken.size()));
        if (n <= 0) break;
        taken.insert(taken.end(), buffer, buffer + n);
      }
      // This closes the only reading end, so the writer's next write fails with EPIPE and raises
      // SIGPIPE.
      close(fd);
    });
  }
  // finish() may have joined already, hence the check. Without the join, a test that returns early
  // would destroy a running std::thread, which calls std::terminate.
  ~QuittingReader() {
    if (thread.joinable()) thread.join();
  }
  // The thread holds this, so a copy or a move would leave it filling the wrong object.
  QuittingReader(const QuittingReader&) = delete;
  QuittingReader& operator=(const QuittingReader&) = delete;

  // Call this once, after the run: a second join throws. The join also makes it correct to read
  // taken without a lock. It waits until a writer has opened the FIFO, because the thread's open
  // blocks until then.
  const std::vector<uint8_t>& finish() {
    thread.join();
    return taken;
  }

 private:
  std::thread thread;
  // Belongs to the thread until it is joined.
  std::vector<uint8_t> taken;
};

// options is taken by value, so the change below does not reach the caller's copy, which some
// tests use for several runs.
RunResult run_player(const std::vector<std::string>& args, RunOptions options) {
  std::vector<std::string> argv{TEMBRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The player must cope with the signals' default actions by itself.
  options.default_signals = true;
  RunResult result = run(argv, options);
  check_sanitizer_report(result);
  return result;
}

// The work directory decides where testout.raw lands. HOME lets ALSA find the .asoundrc a test
// writes there, and XDG_RUNTIME_DIR puts the player's lock directory, "tembra", in the same place.
// Tests that need more variables must append to env, not replace it.
RunOptions in(const TempDir& dir) {
  RunOptions options;
  options.work_dir = dir.path().string();
  options.env = {"HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + dir.path().string()};
  return options;
}

// What the mixer device's error says to do when the device cannot be opened.
const char no_device_hint[] =
    "To go on without this device: -s writes the sound to testout.raw, -n N plays through sound card N-1 "
    "(aplay -l lists the cards), and README.md (\"No sound card\") shows how to play into a file.\n";

// ------------------------------------------------------------- raw output

TEST(RawOutputFaultTest, FileSizeLimitEndsTheRunAtAWholeSampleFrame) {
  const TempDir dir("fault-fsize");
  RunOptions options = in(dir);
  // A stereo frame of 16-bit samples takes 4 bytes, so 100002 is 25000 frames and 2 bytes over,
  // and the file must end at 100000. Exceeding the limit also raises SIGXFSZ, whose default action
  // kills the process, so exit code 1 shows that the player got past the signal.
  options.limits = {{RLIMIT_FSIZE, 100002}};  // not a whole number of stereo sample frames
  // -v and not -q, so that the "end of stream" line searched for below would be printed if the
  // player took the run for a success.
  const RunResult r = run_player({"-s", "-v", stream()}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("can't write to file 'testout.raw': File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("end of stream"), std::string::npos) << r.err;
  const std::vector<uint8_t> written = read_file(dir.file("testout.raw"));
  EXPECT_EQ(written.size(), 100000u);
  expect_prefix(written, reference_pcm());
}

// testout.raw is written through a buffer: a failure is still reported at
// the file it belongs to, before what would follow it (the play time, the
// message of a fatal change of format), and the file keeps whole sample
// frames.
TEST(RawOutputFaultTest, BufferedFailureIsReportedBeforeWhatFollows) {
  const TempDir dir("fault-buffered");
  std::vector<std::vector<uint8_t>> frames = split_frames(read_file(stream()));
  // Three frames of 1152 samples, 2 channels and 2 bytes each make the 13824.
  frames.resize(3);  // 13824 bytes of PCM, less than the buffer holds
  write_file(dir.file("short.mp2"), join_frames(frames));
  std::vector<std::vector<uint8_t>> other = split_frames(read_file(vector("l2-fl10.bit")));  // 32 kHz
  // The same three frames, now followed by one at another sample rate: the switch arrives while
  // their PCM is still in the buffer.
  frames.push_back(other.front());
  write_file(dir.file("switch.mp2"), join_frames(frames));
  RunOptions options = in(dir);
  // Below the 13824 bytes of sound, so writing out the buffer must fail; 10002 is 2500 sample
  // frames and 2 bytes over, which leaves 10000.
  options.limits = {{RLIMIT_FSIZE, 10002}};
  for (const char* name : {"short.mp2", "switch.mp2"}) {
    SCOPED_TRACE(name);
    const RunResult r = run_player({"-s", "-v", name}, options);
    EXPECT_EQ(r.exit_code, 1);
    const size_t failure = r.err.find("can't write");
    ASSERT_NE(failure, std::string::npos) << r.err;
    // Compares from the failure to the end of the output, so nothing may follow the message. What
    // -v prints before it is left out of the comparison.
    EXPECT_EQ(r.err.substr(failure), "can't write to file 'testout.raw': File too large\n") << r.err;
    EXPECT_EQ(r.err.find("end of stream"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("sorry, can't switch"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("testout.raw")).size(), 10000u);
  }
}

TEST(RawOutputFaultTest, FullDeviceIsReported) {
  const TempDir dir("fault-full");
  // Each write to /dev/full fails with ENOSPC. The player opens testout.raw by name and follows
  // the link.
  std::filesystem::create_symlink("/dev/full", dir.file("testout.raw"));
  const RunResult r = run_player({"-s", "-q", stream()}, in(dir));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "can't write to file 'testout.raw': No space left on device\n");
}

TEST(RawOutputFaultTest, ReaderThatQuitsIsReported) {
  const TempDir dir("fault-fifo");
  // The reader must quit while there is still sound to write. A pipe holds 65536 bytes by default
  // on Linux, so about 115 kB can leave the player before it notices, well below the 225 kB of the
  // stream. A much shorter stream could fit and end without an error.
  QuittingReader reader(dir.file("testout.raw"), 50000);
  const RunResult r = run_player({"-s", "-q", stream()}, in(dir));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "can't write to file 'testout.raw': Broken pipe\n");
  const std::vector<uint8_t>& taken = reader.finish();
  EXPECT_EQ(taken.size(), 50000u);
  expect_prefix(taken, reference_pcm());
}

// --------------------------------------------------------- audio devices

struct DeviceFaultCase {
  std::string name;
  std::vector<std::string> options;
  int exit_code;
  // Only the beginning of the error output is compared with this; further text may follow.
  std::string message_start;
};

void PrintTo(const DeviceFaultCase& c, std::ostream* os) { *os << c.name; }

class DeviceFaultTest : public ::testing::TestWithParam<DeviceFaultCase> {};

// The default PCM goes through ALSA's file plugin into a FIFO whose reader
// takes a little of the sound and goes away.
TEST_P(DeviceFaultTest, ReaderThatQuitsEndsPlayback) {
  const DeviceFaultCase& c = GetParam();
  const TempDir dir("fault-device");
  // The "!" replaces ALSA's own default definition instead of merging with it. The null slave
  // needs no sound card, and the file plugin writes the samples to the FIFO.
  write_text(dir.file(".asoundrc"), "pcm.!default { type file; slave.pcm \"null\"; format \"raw\"; file \"" +
                                        dir.file("device") + "\" }\n");
  QuittingReader reader(dir.file("device"), 20000);
  std::vector<std::string> args = c.options;
  args.push_back("-q");
  args.push_back(stream());
  const RunResult r = run_player(args, in(dir));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind(c.message_start, 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  // Only waits for the reader; how much it took is not checked here.
  reader.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DeviceFaultTest,
    ::testing::Values(DeviceFaultCase{"DART", {}, 2, "error 5009 accessing device\nthe audio device failed"},
                      DeviceFaultCase{"Waveaudio", {"-M"}, 1, "MCI error: the audio device failed"}),
    [](const ::testing::TestParamInfo<DeviceFaultCase>& param) { return param.param.name; });

// ------------------------------------------------------------ no threads

// Thread creation fails under a process limit for ordinary users, and for
// root (whom that limit does not hold) because no thread stack fits into the
// address space left.
RunOptions without_threads(const TempDir& dir) {
  RunOptions options = in(dir);
  // New threads get a stack of the RLIMIT_STACK size by default, here 8 MiB. The whole address
  // space is limited to the same 8 MiB and already holds the program, so another stack cannot be
  // mapped. Raising RLIMIT_AS alone would let root create threads again.
  options.limits = {{RLIMIT_NPROC, 1}, {RLIMIT_STACK, 8u << 20}, {RLIMIT_AS, 8u << 20}};
  return options;
}

#ifdef TEMBRA_SANITIZED
// This has to be a macro: GTEST_SKIP returns from the function it stands in, so within a helper it
// would leave only the helper and the test would go on.
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers' runtime needs far more address space"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

struct ThreadFaultCase {
  std::string name;
  std::vector<std::string> options;
  int exit_code;
  // The whole error output, not just its start.
  std::string err;
};

void PrintTo(const ThreadFaultCase& c, std::ostream* os) { *os << c.name; }

class ThreadFaultTest : public ::testing::TestWithParam<ThreadFaultCase> {};

TEST_P(ThreadFaultTest, EndsWithItsMessage) {
  SKIP_UNDER_SANITIZERS();
  const ThreadFaultCase& c = GetParam();
  const TempDir dir("fault-threads");
  // The device itself would work, so the missing thread is the only fault in the run.
  write_text(dir.file(".asoundrc"), "pcm.!default { type file; slave.pcm \"null\"; format \"raw\"; file \"" +
                                        dir.file("played.raw") + "\" }\n");
  std::vector<std::string> args = c.options;
  args.push_back("-q");
  args.push_back(stream());
  const RunResult r = run_player(args, without_threads(dir));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ThreadFaultTest,
    ::testing::Values(
        ThreadFaultCase{"DART", {}, 2, "can't start the audio output's thread: no resources for another thread\n"},
        ThreadFaultCase{"DARTWithPriority", {"-p", "2"}, 2,
                        "can't start the audio output's thread: no resources for another thread\n"},
        ThreadFaultCase{"Waveaudio", {"-M"}, 1,
                        "MCI error: the audio device failed: Resource temporarily unavailable\n\n"}),
    [](const ::testing::TestParamInfo<ThreadFaultCase>& param) { return param.param.name; });

// A plain TEST can share this name with the parameterised suite, because that one is registered as
// Outputs/ThreadFaultTest.
TEST(ThreadFaultTest, UsageNeedsNoThread) {
  SKIP_UNDER_SANITIZERS();
  const TempDir dir("fault-usage");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{},
                                               std::vector<std::string>{"-p"}}) {
    const RunResult r = run_player(args, without_threads(dir));
    // -p without its value is an error; -h and an empty command line count as success.
    EXPECT_EQ(r.exit_code, args == std::vector<std::string>{"-p"} ? 1 : 0) << r.err;
    // The C++ runtime prints "terminate called" when an exception goes uncaught, for instance one
    // from a failed thread start.
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
  }
}

// The sound must match an unlimited run at each priority, so asking for one may neither fail nor
// change the output when no thread can be made.
TEST(ThreadFaultTest, RawOutputNeedsNoThread) {
  SKIP_UNDER_SANITIZERS();
  const TempDir dir("fault-raw");
  for (const char* priority : {"0", "1", "2", "3"}) {
    const RunResult r = run_player({"-s", "-q", "-p", priority, stream()}, without_threads(dir));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("testout.raw")), reference_pcm());
  }
}

// ------------------------------------------------------ file descriptors

// Standard input, output and error and the stream take all four.
TEST(DescriptorFaultTest, NamesTheRealCause) {
#ifdef TEMBRA_SANITIZED
  GTEST_SKIP() << "the sanitizers probe memory through a pipe of their own, which needs descriptors";
#endif
  const TempDir dir("fault-files");
  RunOptions options = in(dir);
  // The limit is one above the highest number allowed, so descriptors 0 to 3 can be open and the
  // next open fails with EMFILE. That next one is the output's, which is why each message below
  // names the output and not the stream.
  options.limits = {{RLIMIT_NOFILE, 4}};
  RunResult r = run_player({"-M", "-q", stream()}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "MCI error: the audio device cannot be opened: Too many open files\n\n");
  r = run_player({"-q", stream()}, options);
  EXPECT_EQ(r.exit_code, 2);
  // Only the default output adds the hint; the -M message above ends without it.
  EXPECT_EQ(r.err, "error 5224 accessing device\nthe audio device cannot be opened: Too many open files\n" +
                       std::string(no_device_hint));
  r = run_player({"-s", "-q", stream()}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "can't create file 'testout.raw' for writing: Too many open files\n");
}

// ---------------------------------------------------- no sound library

// ALSA's library is loaded only to play: without it, raw output works and
// both sound outputs end with their device error.
struct NoSoundLibraryCase {
  std::string name;
  std::vector<std::string> options;
  // 0 also makes the test compare testout.raw with the reference.
  int exit_code;
  std::string err;
};

void PrintTo(const NoSoundLibraryCase& c, std::ostream* os) { *os << c.name; }

class NoSoundLibraryTest : public ::testing::TestWithParam<NoSoundLibraryCase> {};

TEST_P(NoSoundLibraryTest, EndsWithTheDeviceError) {
#ifdef TEMBRA_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime must come first among the preloaded libraries";
#endif
  const NoSoundLibraryCase& c = GetParam();
  const TempDir dir("fault-no-alsa");
  // A working device is set up on purpose: if the library were loaded after all, played.raw would
  // appear and the check for its absence would fail.
  write_text(dir.file(".asoundrc"), "pcm.!default { type file; slave.pcm \"null\"; format \"raw\"; file \"" +
                                        dir.file("played.raw") + "\" }\n");
  RunOptions options = in(dir);
  // Appended, so that HOME and XDG_RUNTIME_DIR from in() stay in force.
  options.env.push_back(std::string("LD_PRELOAD=") + TEMBRA_NO_ALSA_PRELOAD);
  std::vector<std::string> args = c.options;
  args.push_back("-q");
  args.push_back(stream());
  const RunResult r = run_player(args, options);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("played.raw")));
  if (c.exit_code == 0) {
    EXPECT_EQ(read_file(dir.file("testout.raw")), reference_pcm());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, NoSoundLibraryTest,
    ::testing::Values(
        NoSoundLibraryCase{"Raw", {"-s"}, 0, ""},
        NoSoundLibraryCase{"DART", {}, 2,
                           "error 5014 accessing device\n"
                           "the sound library libasound.so.2 (ALSA) cannot be loaded\n" +
                               std::string(no_device_hint)},
        NoSoundLibraryCase{"Waveaudio", {"-M"}, 1,
                           "MCI error: the sound library libasound.so.2 (ALSA) cannot be loaded\n\n"}),
    [](const ::testing::TestParamInfo<NoSoundLibraryCase>& param) { return param.param.name; });

// ------------------------------------------------------- lock directory

struct LockDirectoryCase {
  std::string name;
  bool needs_root;
  std::function<void(const std::string&)> prepare;  // given the lock directory's path
  // Holds one '%', which marks where the path goes in. The message is put together from the text
  // before and after it.
  std::string reason;                               // after the path
};

void PrintTo(const LockDirectoryCase& c, std::ostream* os) { *os << c.name; }

class LockDirectoryTest : public ::testing::TestWithParam<LockDirectoryCase> {};

TEST_P(LockDirectoryTest, UnsafeDirectoryIsRefused) {
  const LockDirectoryCase& c = GetParam();
  // Changing a directory's owner needs root's rights; without them chown fails and the case would
  // test an ordinary directory.
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  const TempDir dir("fault-lock");
  write_text(dir.file(".asoundrc"), "pcm.!default { type file; slave.pcm \"null\"; format \"raw\"; file \"" +
                                        dir.file("played.raw") + "\" }\n");
  const std::string lock_directory = dir.file("tembra");
  // Must come before the run, so that the player finds the directory instead of making its own.
  c.prepare(lock_directory);
  const RunResult r = run_player({"-b", "-q", stream()}, in(dir));
  EXPECT_EQ(r.exit_code, 2);
  // "directory '%' belongs to another user" splits into "directory '" and "' belongs to another
  // user", with the path between them. A reason without '%' would come out whole on both sides of
  // the path, since npos + 1 wraps to 0. The message is expected on standard output, and standard
  // error must stay empty.
  EXPECT_EQ(r.out, "Can't create global active semaphore: " + c.reason.substr(0, c.reason.find('%')) +
                       lock_directory + c.reason.substr(c.reason.find('%') + 1) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("played.raw"))) << "played without the semaphore";
}

INSTANTIATE_TEST_SUITE_P(
    Directories, LockDirectoryTest,
    ::testing::Values(
        LockDirectoryCase{"WritableByAll", false,
                          [](const std::string& path) {
                            mkdir(path.c_str(), 0700);
                            // mkdir's mode is cut by the umask, so asking it for 0777 would often
                            // give 0755; chmod sets the bits exactly.
                            chmod(path.c_str(), 0777);
                          },
                          "directory '%' may be written by other users"},
        LockDirectoryCase{"OtherUser", true,
                          [](const std::string& path) {
                            mkdir(path.c_str(), 0700);
                            // The case runs only as root, whose id is 0, so 65534 is another user.
                            EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
                          },
                          "directory '%' belongs to another user"},
        LockDirectoryCase{"SymbolicLink", false,
                          [](const std::string& path) { std::filesystem::create_directory_symlink("/", path); },
                          "'%' is not a directory"},
        LockDirectoryCase{"PlainFile", false, [](const std::string& path) { write_text(path, ""); },
                          "'%' is not a directory"}),
    [](const ::testing::TestParamInfo<LockDirectoryCase>& param) { return param.param.name; });

// The counterpart to the refusals: nothing is at the path beforehand, so the player has to make
// the directory itself, and then plays.
TEST(LockDirectoryTest, MadePrivate) {
  const TempDir dir("fault-lock-new");
  write_text(dir.file(".asoundrc"), "pcm.!default { type file; slave.pcm \"null\"; format \"raw\"; file \"" +
                                        dir.file("played.raw") + "\" }\n");
  const RunResult r = run_player({"-b", "-q", stream()}, in(dir));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a directory would fail the check below.
  ASSERT_EQ(lstat(dir.file("tembra").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask removes the file type, which st_mode holds as well, and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
}

}  // namespace
}  // namespace tembra::test
