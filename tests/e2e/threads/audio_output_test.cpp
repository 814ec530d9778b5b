// Playback through real ALSA PCMs without a sound card: each test writes an
// ALSA configuration of its own (HOME/.asoundrc) that sends the default PCM,
// and the cards reached by -n, through ALSA's file plugin into files. What
// the player plays must be what -s writes into testout.raw.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "player/output/play_coordination.h"
#include "player/os2/dos_semaphore.h"
#include "support/test_support.h"

namespace tembra::test {
namespace {

// Every stream with a reference decoding, and the exit code the player ends
// with: l3-he_mode switches from one channel to two after 10 frames, which
// stops the player (after playing those frames).
struct PlayedVector {
  std::string name;
  int exit_code;
};
const std::vector<PlayedVector> played_vectors = {
    {"l1-fl1", 0},  {"l1-fl2", 0},  {"l1-fl3", 0},   {"l1-fl4", 0},   {"l2-fl10", 0}, {"l2-fl11", 0},
    {"l2-fl12", 0}, {"l2-fl13", 0}, {"l3-compl", 0}, {"l3-si", 0},    {"l3-si_block", 0},
    {"l3-he_mode", 1}};

std::string shell_word(const std::string& text) { return "'" + text + "'"; }

// ALSA's default PCM written to a file; with append, every opening of the
// device starts a new file (NAME, NAME.0001, ...).
std::string default_to_file(const std::string& path, bool append = false) {
  return "pcm.!default { type file; slave.pcm \"null\"; format \"raw\"; file \"" + path + "\"" +
         (append ? "; truncate false" : "") + " }\n";
}

// "plughw:N" (what -n N+1 opens) written to DIR/cardN.raw.
std::string cards_to_files(const std::string& directory) {
  return "pcm.!plughw { @args [ CARD DEV SUBDEV ]\n"
         "  @args.CARD { type string } @args.DEV { type integer default 0 }\n"
         "  @args.SUBDEV { type integer default -1 }\n"
         "  type file slave.pcm \"null\" format \"raw\"\n"
         "  file { @func concat strings [ \"" + directory + "/card\" $CARD \".raw\" ] } }\n";
}

// The default PCM piped into a shell command.
std::string default_to_command(const std::string& command) {
  return "pcm.!default { type file; slave.pcm \"null\"; format \"raw\"; file \"|" + command + "\" }\n";
}

// A HOME with an ALSA configuration, and a private place for the playing
// semaphore, for the player.
class AlsaHome {
 public:
  explicit AlsaHome(const std::string& label) : dir(label) {}
  void configure(const std::string& asoundrc) const { write_text(dir.file(".asoundrc"), asoundrc); }
  std::string file(const std::string& name) const { return dir.file(name); }
  std::string path() const { return dir.path().string(); }

  RunOptions options(const std::string& runtime_dir = "") const {
    RunOptions run_options;
    run_options.work_dir = path();
    run_options.env = {"HOME=" + path(), "XDG_RUNTIME_DIR=" + (runtime_dir.empty() ? path() : runtime_dir)};
    return run_options;
  }
  RunResult play(const std::vector<std::string>& args, const std::string& runtime_dir = "") const {
    std::vector<std::string> argv{TEMBRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options(runtime_dir));
  }

 private:
  TempDir dir;
};

// What -s writes for the streams with the options.
std::vector<uint8_t> reference(const std::vector<std::string>& streams, const std::vector<std::string>& options,
                               int exit_code = 0) {
  TempDir dir("reference");
  std::vector<std::string> args{"-s", "-q"};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& stream : streams) args.push_back(vector(stream + ".bit"));
  const RunResult r = run_tembra(args, dir.path());
  EXPECT_EQ(r.exit_code, exit_code) << r.err;
  return read_file(dir.file("testout.raw"));
}

// The played bytes are the reference, then at most silence; with exact,
// nothing follows.
void expect_played(const std::vector<uint8_t>& played, const std::vector<uint8_t>& expected, bool exact) {
  ASSERT_FALSE(expected.empty());
  ASSERT_GE(played.size(), expected.size()) << "audio is missing";
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), played.begin());
  ASSERT_EQ(mismatch.first, expected.end()) << "first difference at byte " << (mismatch.first - expected.begin());
  for (size_t i = expected.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << "not silence at byte " << i;
  if (exact) {
    EXPECT_EQ(played.size(), expected.size());
  }
}

std::vector<std::string> files_starting_with(const std::string& directory, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for something another process does; false after a minute.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool file_has(const std::string& path, const std::string& text) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

enum class Output { dart, waveaudio };

std::string output_name(Output output) { return output == Output::dart ? "DART" : "Waveaudio"; }
void PrintTo(Output output, std::ostream* os) { *os << output_name(output); }

std::vector<std::string> output_options(Output output) {
  return output == Output::dart ? std::vector<std::string>{} : std::vector<std::string>{"-M"};
}

// ------------------------------------------------------------------ streams

struct PlayCase {
  PlayedVector stream;
  Output output;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.stream.name << " through " << output_name(c.output); }

class PlaybackTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlaybackTest, PlaysWhatTheRawFileHolds) {
  const PlayCase& c = GetParam();
  const AlsaHome home("play");
  home.configure(default_to_file(home.file("played.raw")));
  std::vector<std::string> args = output_options(c.output);
  args.push_back("-q");
  args.push_back(vector(c.stream.name + ".bit"));
  const RunResult r = home.play(args);
  ASSERT_EQ(r.exit_code, c.stream.exit_code) << r.err;
  if (c.stream.exit_code == 0) {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(r.out, "");
  // DART plays the last, partly filled buffer with its real length, so
  // nothing follows the audio; waveaudio ends with blocks of silence.
  expect_played(read_file(home.file("played.raw")), reference({c.stream.name}, {}, c.stream.exit_code),
                c.output == Output::dart);
}

std::vector<PlayCase> all_play_cases() {
  std::vector<PlayCase> cases;
  for (Output output : {Output::dart, Output::waveaudio})
    for (const PlayedVector& stream : played_vectors) cases.push_back({stream, output});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Vectors, PlaybackTest, ::testing::ValuesIn(all_play_cases()),
                         [](const ::testing::TestParamInfo<PlayCase>& param) {
                           std::string name = output_name(param.param.output) + "_" + param.param.stream.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ------------------------------------------------------------------ options

struct OptionCase {
  std::string name;
  std::string stream;
  std::vector<std::string> options;
  std::string played_file;  // where the device the options choose writes
  bool exact;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.stream;
  for (const std::string& option : c.options) *os << " " << option;
}

class PlaybackOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PlaybackOptionTest, PlaysWhatTheRawFileHolds) {
  const OptionCase& c = GetParam();
  const AlsaHome home("options");
  home.configure(default_to_file(home.file("default.raw")) + cards_to_files(home.path()));
  std::vector<std::string> args = c.options;
  args.push_back("-q");
  args.push_back(vector(c.stream + ".bit"));
  const RunResult r = home.play(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  expect_played(read_file(home.file(c.played_file)), reference({c.stream}, c.options), c.exact);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PlaybackOptionTest,
    ::testing::Values(
        OptionCase{"BufferSize1000", "l2-fl11", {"-z", "1000"}, "default.raw", true},
        OptionCase{"BufferSize100000", "l2-fl11", {"-z", "100000"}, "default.raw", true},
        OptionCase{"BufferSizeOneSample", "l1-fl4", {"-z", "1"}, "default.raw", true},
        OptionCase{"BufferSizeOneStereoSample", "l1-fl1", {"-z", "4"}, "default.raw", true},
        // The largest buffers the option takes (larger values are refused).
        OptionCase{"BufferSizeLargest", "l2-fl12", {"-z", "1048576"}, "default.raw", true},
        OptionCase{"Mono", "l2-fl11", {"-m"}, "default.raw", true},
        OptionCase{"RightOnly", "l1-fl3", {"-r"}, "default.raw", true},
        OptionCase{"NotShared", "l2-fl10", {"-t"}, "default.raw", true},
        OptionCase{"FirstCard", "l2-fl11", {"-n", "1"}, "card0.raw", true},
        OptionCase{"ThirdCard", "l1-fl2", {"-n", "3"}, "card2.raw", true},
        OptionCase{"IdlePriority", "l2-fl13", {"-p", "1"}, "default.raw", true},
        OptionCase{"RegularPriority", "l2-fl13", {"-p", "2"}, "default.raw", true},
        OptionCase{"TimeCriticalPriority", "l2-fl13", {"-p", "3"}, "default.raw", true},
        OptionCase{"GainAndVerbose", "l1-fl2", {"-f", "20000", "-v"}, "default.raw", true},
        OptionCase{"WaveaudioIgnoresDartSettings", "l2-fl11", {"-M", "-n", "5", "-z", "7", "-t"}, "default.raw",
                   false},
        OptionCase{"WaveaudioMono", "l1-fl4", {"-M"}, "default.raw", false}),
    [](const ::testing::TestParamInfo<OptionCase>& param) { return param.param.name; });

// ------------------------------------------------------------- sink sharing

class SinkSharingTest : public ::testing::TestWithParam<Output> {};

// l1-fl2 and l2-fl11 are both 44.1 kHz stereo; l2-fl12 is 48 kHz.
TEST_P(SinkSharingTest, FilesOfOneFormatShareTheDevice) {
  const AlsaHome home("share");
  home.configure(default_to_file(home.file("opened.raw"), true));
  std::vector<std::string> args = output_options(GetParam());
  for (const char* name : {"-q", "l1-fl2", "l2-fl11"}) args.push_back(name[0] == '-' ? name : vector(std::string(name) + ".bit"));
  const RunResult r = home.play(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One opening of the device, and the second file follows the first
  // without a gap.
  EXPECT_EQ(files_starting_with(home.path(), "opened.raw"), std::vector<std::string>{"opened.raw"});
  expect_played(read_file(home.file("opened.raw")), reference({"l1-fl2", "l2-fl11"}, {}),
                GetParam() == Output::dart);
}

TEST_P(SinkSharingTest, FormatChangeReplacesTheDevice) {
  const AlsaHome home("replace");
  home.configure(default_to_file(home.file("opened.raw"), true));
  std::vector<std::string> args = output_options(GetParam());
  for (const char* name : {"-q", "l2-fl11", "l2-fl12", "l1-fl4"})
    args.push_back(name[0] == '-' ? name : vector(std::string(name) + ".bit"));
  const RunResult r = home.play(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_starting_with(home.path(), "opened.raw"),
            (std::vector<std::string>{"opened.raw", "opened.raw.0001", "opened.raw.0002"}));
  const bool exact = GetParam() == Output::dart;
  expect_played(read_file(home.file("opened.raw")), reference({"l2-fl11"}, {}), exact);
  expect_played(read_file(home.file("opened.raw.0001")), reference({"l2-fl12"}, {}), exact);
  expect_played(read_file(home.file("opened.raw.0002")), reference({"l1-fl4"}, {}), exact);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SinkSharingTest, ::testing::Values(Output::dart, Output::waveaudio),
                         [](const ::testing::TestParamInfo<Output>& param) { return output_name(param.param); });

// A stream that stops with an error in its middle: what was decoded before
// the error is played out, and the device is closed, before the program
// ends with the error's exit code.
class ErrorExitTest : public ::testing::TestWithParam<Output> {};

TEST_P(ErrorExitTest, PlaysOutWhatWasDecoded) {
  const AlsaHome home("error-exit");
  home.configure(default_to_file(home.file("played.raw")));
  // A stereo stream running into a single-channel one.
  std::vector<uint8_t> stream = read_file(vector("l2-fl11.bit"));
  const std::vector<uint8_t> mono = read_file(vector("l2-fl13.bit"));
  stream.insert(stream.end(), mono.begin(), mono.end());
  write_file(home.file("switch.bit"), stream);

  const RunResult raw = run_tembra({"-s", home.file("switch.bit")}, home.path());
  ASSERT_EQ(raw.exit_code, 1);
  const std::vector<uint8_t> expected = read_file(home.file("testout.raw"));
  EXPECT_EQ(expected, reference({"l2-fl11"}, {}));

  std::vector<std::string> args = output_options(GetParam());
  args.push_back(home.file("switch.bit"));
  const RunResult r = home.play(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "illegal switch from single channel to stereo or vice versa!\n");
  expect_played(read_file(home.file("played.raw")), expected, GetParam() == Output::dart);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ErrorExitTest, ::testing::Values(Output::dart, Output::waveaudio),
                         [](const ::testing::TestParamInfo<Output>& param) { return output_name(param.param); });

// ---------------------------------------------------------------- no device

struct NoDeviceCase {
  std::string name;
  std::vector<std::string> options;
  int exit_code;
  std::string message;
};

void PrintTo(const NoDeviceCase& c, std::ostream* os) {
  *os << c.name << " (";
  for (const std::string& option : c.options) *os << option << " ";
  *os << "exit " << c.exit_code << ")";
}

class NoDeviceTest : public ::testing::TestWithParam<NoDeviceCase> {};

const char no_device_hint[] =
    "To go on without this device: -s writes the sound to testout.raw, -n N plays through sound card N-1 "
    "(aplay -l lists the cards), and README.md (\"No sound card\") shows how to play into a file.\n";

TEST_P(NoDeviceTest, ReportsTheDeviceAndStops) {
  const NoDeviceCase& c = GetParam();
  const AlsaHome home("nodevice");
  // The default PCM is a card that does not exist; so is card 8 (-n 9).
  home.configure("pcm.!default { type hw; card 7 }\n");
  std::vector<std::string> args = c.options;
  args.push_back(vector("l2-fl11.bit"));
  const RunResult r = home.play(args);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(r.out, "");
}

// The mixer device's error: its code on a line of its own, the reason with
// ALSA's words and the PCM it tried, and what to do without the device.
std::string no_device_message(const std::string& pcm) {
  return "error 5006 accessing device\n"
         "the audio device cannot be opened (is there a sound card? see the -n option) [ALSA PCM \"" +
         pcm + "\": No such file or directory]\n" + std::string(no_device_hint);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, NoDeviceTest,
    ::testing::Values(NoDeviceCase{"Default", {}, 2, no_device_message("default")},
                      NoDeviceCase{"MissingCard", {"-n", "9"}, 2, no_device_message("plughw:8")},
                      NoDeviceCase{"Synchronized", {"-b"}, 2, no_device_message("default")},
                      NoDeviceCase{"Waveaudio", {"-M"}, 1,
                                   "MCI error: the audio device cannot be opened (is there a sound card? "
                                   "see the -n option)\n\n"}),
    [](const ::testing::TestParamInfo<NoDeviceCase>& param) { return param.param.name; });

TEST(NoDeviceTest, RawFileNeedsNoDevice) {
  const AlsaHome home("nodevice-raw");
  home.configure("pcm.!default { type hw; card 7 }\n");
  const RunResult r = home.play({"-s", vector("l2-fl11.bit")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// ------------------------------------------------------- copies taking turns

// A copy of the player running in the background, its standard output in a
// file and its process id known.
class BackgroundPlayer {
 public:
  BackgroundPlayer(const AlsaHome& home, const std::string& runtime_dir, const std::vector<std::string>& args,
                   const std::string& label)
      : out_file(home.file(label + ".out")), pid_file(home.file(label + ".pid")) {
    std::string command = "echo $$ > ";
    command.append(shell_word(pid_file)).append("; exec ").append(shell_word(TEMBRA_BINARY));
    for (const std::string& arg : args) command.append(" ").append(shell_word(arg));
    command.append(" > ").append(shell_word(out_file));
    RunOptions run_options = home.options(runtime_dir);
    thread = std::thread([this, command, run_options] { result = run({"sh", "-c", command}, run_options); });
  }
  ~BackgroundPlayer() {
    if (thread.joinable()) thread.join();
  }
  BackgroundPlayer(const BackgroundPlayer&) = delete;
  BackgroundPlayer& operator=(const BackgroundPlayer&) = delete;

  RunResult finish() {
    thread.join();
    return result;
  }
  std::string out() const {
    const std::vector<uint8_t> bytes = read_file(out_file);
    return {bytes.begin(), bytes.end()};
  }
  bool says(const std::string& text) const { return file_has(out_file, text); }
  void kill_now() const {
    const std::vector<uint8_t> bytes = read_file(pid_file);
    const pid_t pid = std::atoi(std::string(bytes.begin(), bytes.end()).c_str());
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
  }

 private:
  std::string out_file;
  std::string pid_file;
  RunResult result;
  std::thread thread;
};

// The first copy's sound goes through a gate that opens only when the test
// says so: until then the copy holds the device (and the semaphore).
std::string gated_output(const AlsaHome& home, const std::string& shared_file) {
  return default_to_command("touch " + home.file("started") + "; i=0; while [ ! -e " + home.file("go") +
                            " ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; exec cat >> " +
                            shared_file);
}

class TakingTurnsTest : public ::testing::Test {
 protected:
  TakingTurnsTest() : runtime("runtime"), first("first"), second("second") {
    first.configure(gated_output(first, shared()));
    second.configure(default_to_command("exec cat >> " + shared()));
  }
  ~TakingTurnsTest() override { write_text(first.file("go"), ""); }  // frees a gate left waiting

  std::string shared() const { return runtime.file("shared.raw"); }
  void open_gate() const { write_text(first.file("go"), ""); }
  bool first_plays() const { return std::filesystem::exists(first.file("started")); }

  TempDir runtime;
  AlsaHome first;
  AlsaHome second;
};

TEST_F(TakingTurnsTest, SecondCopyWaitsAndPlaysAfterTheFirst) {
  BackgroundPlayer a(first, runtime.path(), {"-b", "-q", vector("l2-fl11.bit")}, "a");
  ASSERT_TRUE(eventually([&] { return first_plays(); }));
  BackgroundPlayer b(second, runtime.path(), {"-b", "-q", vector("l1-fl2.bit")}, "b");
  ASSERT_TRUE(eventually([&] { return b.says("Locking global active semaphore...\n"); }));
  open_gate();
  const RunResult ra = a.finish();
  const RunResult rb = b.finish();
  EXPECT_EQ(ra.exit_code, 0) << ra.err;
  EXPECT_EQ(rb.exit_code, 0) << rb.err;
  EXPECT_EQ(a.out(), "");
  EXPECT_EQ(b.out(), "Locking global active semaphore...\n");
  // Had the second copy not waited, its sound would come first: the
  // first's passes the gate only now.
  std::vector<uint8_t> expected = reference({"l2-fl11"}, {});
  const std::vector<uint8_t> second_part = reference({"l1-fl2"}, {});
  expected.insert(expected.end(), second_part.begin(), second_part.end());
  expect_played(read_file(shared()), expected, true);
}

// A killed copy's sound stops in its own file; its gate is opened at once,
// so that the shell behind it ends too.
TEST_F(TakingTurnsTest, CopyKilledWhilePlayingDoesNotBlockAWaitingOne) {
  first.configure(gated_output(first, first.file("killed.raw")));
  BackgroundPlayer a(first, runtime.path(), {"-b", "-q", vector("l2-fl11.bit")}, "a");
  ASSERT_TRUE(eventually([&] { return first_plays(); }));
  BackgroundPlayer b(second, runtime.path(), {"-b", "-q", vector("l1-fl2.bit")}, "b");
  ASSERT_TRUE(eventually([&] { return b.says("Locking global active semaphore...\n"); }));
  a.kill_now();
  open_gate();
  a.finish();
  // The waiting copy finds the owner dead, waits a second and plays.
  const RunResult rb = b.finish();
  EXPECT_EQ(rb.exit_code, 0) << rb.err;
  EXPECT_EQ(b.out(), "Locking global active semaphore...\n");
  expect_played(read_file(shared()), reference({"l1-fl2"}, {}), true);
}

TEST_F(TakingTurnsTest, CopyKilledWhilePlayingLeavesTheSemaphoreFree) {
  first.configure(gated_output(first, first.file("killed.raw")));
  BackgroundPlayer a(first, runtime.path(), {"-b", "-q", vector("l2-fl11.bit")}, "a");
  ASSERT_TRUE(eventually([&] { return first_plays(); }));
  a.kill_now();
  open_gate();
  a.finish();
  const AlsaHome third("third");
  third.configure(default_to_file(third.file("played.raw")));
  const RunResult r = third.play({"-b", "-q", vector("l1-fl2.bit")}, runtime.path().string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  expect_played(read_file(third.file("played.raw")), reference({"l1-fl2"}, {}), true);
}

// -b concerns DART alone: with -M or -s the player neither waits nor says
// anything, even while another copy holds the semaphore.
TEST_F(TakingTurnsTest, OnlyDartOutputTakesTurns) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_value = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  platform::HMTX held = nullptr;
  ASSERT_EQ(platform::DosCreateMutexSem(playing_semaphore_name, &held, platform::DC_SEM_SHARED, true),
            platform::NO_ERROR);
  const AlsaHome home("other-outputs");
  home.configure(default_to_file(home.file("played.raw")));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-b", "-M"}, std::vector<std::string>{"-b", "-s"}}) {
    std::vector<std::string> args = options;
    args.push_back(vector("l2-fl13.bit"));
    const RunResult r = home.play(args, runtime.path().string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  platform::DosCloseMutexSem(held);
  if (saved_value.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
}

// ------------------------------------------------------------ back pressure

// A device that takes the sound at about the pace it plays: the player's
// writes block, and everything still arrives, in order.
class PacedDeviceTest : public ::testing::TestWithParam<Output> {};

TEST_P(PacedDeviceTest, PlaysEverythingThroughASlowDevice) {
  const AlsaHome home("paced");
  // 8820 bytes are 50 ms of 44.1 kHz stereo.
  home.configure(default_to_command("while :; do n=$(dd bs=8820 count=1 iflag=fullblock 2>/dev/null | tee -a " +
                                    home.file("played.raw") + " | wc -c); [ $n -eq 0 ] && break; sleep 0.04; done"));
  std::vector<std::string> args = output_options(GetParam());
  args.push_back("-q");
  args.push_back(vector("l2-fl11.bit"));
  const RunResult r = home.play(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_played(read_file(home.file("played.raw")), reference({"l2-fl11"}, {}), GetParam() == Output::dart);
}

INSTANTIATE_TEST_SUITE_P(Outputs, PacedDeviceTest, ::testing::Values(Output::dart, Output::waveaudio),
                         [](const ::testing::TestParamInfo<Output>& param) { return output_name(param.param); });

}  // namespace
}  // namespace tembra::test
