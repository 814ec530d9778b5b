// Shared helpers for the tests: running the player, temporary directories,
// reading files and comparing PCM.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace tembra::test {

namespace fs = std::filesystem;

// Path of a compliance stream or reference, e.g. vector("l1-fl1.bit").
std::string vector(const std::string& name);

// A fresh, empty directory under the test work directory, removed when the
// object goes out of scope.
class TempDir {
 public:
  explicit TempDir(const std::string& label = "t");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string work_dir;                 // current directory of the child
  std::vector<std::string> env;         // extra NAME=VALUE entries
  std::string stdin_text;               // fed to the child's standard input
  int timeout_seconds = 120;
  // Limits set in the child before it starts the program: resource
  // (RLIMIT_...) and the value for both the soft and the hard limit. With
  // limits, the child starts with standard input, output and error alone.
  std::vector<std::pair<int, rlim_t>> limits;
  // The child starts with the default action for SIGPIPE and SIGXFSZ instead
  // of inheriting the test's (which ignores SIGPIPE).
  bool default_signals = false;
};

// Runs a program with arguments (no shell) and collects its output.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Adds a test failure when a sanitizer reported an error on standard error.
void check_sanitizer_report(const RunResult& result);

// True when the second, tuned program was built alongside the first.
inline bool have_tuned_build() { return TEMBRA_TUNED_BINARY[0] != '\0'; }

// Why the tuned program cannot run here: it was not built, or this
// processor lacks instructions it is tuned for. Empty when it can run.
std::string tuned_build_unavailable();

// Runs the player binary (or the tuned one) with arguments in work_dir.
RunResult run_tembra(const std::vector<std::string>& args, const std::string& work_dir,
                     bool tuned = false);

std::vector<uint8_t> read_file(const std::string& path);
// The first count bytes of a file (the whole of a shorter one).
std::vector<uint8_t> first_bytes(const std::string& path, size_t count);
// The bytes of a followed by those of b.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::vector<int16_t> read_pcm(const std::string& path);

struct PcmDiff {
  size_t compared = 0;   // samples in the common length
  int max_abs = 0;
  double rms = 0.0;
};
// Compares two PCM sample sequences over their common length.
PcmDiff compare_pcm(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference);

// True when a program is on the PATH.
bool have_program(const std::string& name);

// Streams made with external encoders for tests, cached under the work
// directory: the tag-stripped stream file. Arguments are passed to the
// encoder after the input; the signal is a synthetic test signal of the
// given length, rate and channel count made by this function.
std::string make_signal_wav(const std::string& name, int rate, int channels, double seconds,
                            bool attacks);

// Removes ID3v2 tags and a leading Xing/Info/LAME frame so that the stream
// starts with its first audio frame header; also drops a trailing ID3v1 tag.
std::vector<uint8_t> strip_tags(const std::vector<uint8_t>& stream);

// Decodes a stream with an oracle decoder (mpg123, else ffmpeg) to raw
// signed 16-bit PCM; empty when no oracle is installed.
std::vector<int16_t> oracle_decode(const std::string& stream_path, int channels_out = 0);

// The big-endian 32-bit header word at offset (offset + 4 <= stream size).
uint32_t header_word_at(const std::vector<uint8_t>& stream, size_t offset);

// Length in bytes, header included, of the MPEG audio frame (any version) that a header
// word starts; 0 when the header describes none (layer, bitrate_index or
// sampling_frequency reserved, or free format). Independent of the player.
size_t frame_length(uint32_t header);

// Splits a stream into its frames (header word plus body), as the player
// reads it; stops at the first header that gives no frame size.
std::vector<std::vector<uint8_t>> split_frames(const std::vector<uint8_t>& stream);
std::vector<uint8_t> join_frames(const std::vector<std::vector<uint8_t>>& frames);

}  // namespace tembra::test

