/*
 * Gives the tests their contact with the outside world: child processes, files, generated signals
 * and reference decoders. The central piece is the process runner, which captures both output
 * streams under a deadline; the player runs, the program lookup and the reference decoding all go
 * through it. The stream helpers at the end work on byte vectors: tags are stripped first, then
 * the stream is cut into frames by lengths computed from the headers, and the frames can be joined
 * again.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tembra::test {

// An empty result means the tuned build can be run; otherwise the text says why not. The levels
// build on each other, so "x86-64-v4" goes through all three feature checks and "x86-64-v2"
// through the first alone. On other processors the checks are compiled out and a configured build
// counts as runnable.
std::string tuned_build_unavailable() {
  if (!have_tuned_build()) return "the tuned build is not configured";
  const std::string arch = TEMBRA_TUNED_ARCH;
  bool supported = true;
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The features each level adds that the compiler is most likely to use.
  if (arch == "x86-64-v2" || arch == "x86-64-v3" || arch == "x86-64-v4")
    supported = supported && __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
  if (arch == "x86-64-v3" || arch == "x86-64-v4")
    supported = supported && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                __builtin_cpu_supports("bmi2");
  if (arch == "x86-64-v4")
    supported = supported && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#endif
  if (!supported) return "this processor cannot run code tuned for " + arch;
  return "";
}

std::string vector(const std::string& name) { return std::string(TEMBRA_VECTORS_DIR) + "/" + name; }

TempDir::TempDir(const std::string& label) {
  static std::atomic<int> counter{0};
  const fs::path base = TEMBRA_TEST_WORK_DIR;
  fs::create_directories(base);
  // The process id separates test processes running in parallel, the counter separates directories
  // within one process.
  path_ = base / (label + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Process ids are reused, so a directory of the same name may remain from an earlier run; its
  // files must not leak into this test.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not report failures by throwing, which in a destructor
  // would end the test program.
  fs::remove_all(path_, ignored);
}

// Forks, connects the child to three pipes, and collects its output until both output pipes are
// closed or the deadline passes. The exit code is the child's own, 127 if the work directory or
// the program could not be used, 126 if a limit could not be set, and -1 after a timeout or death
// by a signal.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // After dup2 the originals are surplus. The child's copy of in_pipe[1] in particular must go,
    // or it would hold its own standard input open and never read its end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0) _exit(127);
    // Ignored signals stay ignored across exec, and the parent ignores SIGPIPE from its first call
    // of this function on, so a test of the default behaviour has to restore it here.
    if (options.default_signals) {
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
    }
    // Descriptors the test runner left open would count against a limit on
    // descriptors.
    if (!options.limits.empty()) {
      const long open_max = std::min(sysconf(_SC_OPEN_MAX), 65536L);
      for (int fd = 3; fd < open_max; ++fd) close(fd);
    }
    // Set last before the exec, and as both soft and hard limit.
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{value, value};
      if (setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0) _exit(126);
    }
    // putenv keeps the pointer instead of copying; the strings in options live until exec replaces
    // the process.
    for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit rather than exit: the child must not run the test runner's exit handlers or flush its
    // copied output buffers a second time.
    _exit(127);
  }
  // The parent gives up the child's ends. If it kept the write ends of the output pipes, the reads
  // below would never see the end of the output and each run would last until the deadline.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child that exits without reading its input would otherwise kill the test runner through the
  // write below. The setting stays in force after the return.
  signal(SIGPIPE, SIG_IGN);
  if (!options.stdin_text.empty()) {
    ssize_t ignored = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
    (void)ignored;
  }
  // Closing the pipe, even when nothing was written, gives the child end of file on its standard
  // input.
  close(in_pipe[1]);

  RunResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool timed_out = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // Waits at most a second at a time, then looks at the clock again. A failed poll, such as one
    // interrupted by a signal, also goes back to the deadline check.
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable: a closed pipe may still hold data, and once that is read, read
      // returns 0 and the descriptor is retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  // After a timeout one or both pipes are still open here.
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  // Collects the child in the timeout case too, so that no zombie process remains.
  waitpid(pid, &status, 0);
  result.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs the player and checks its error output for sanitizer reports, so a test fails on a report
// even if it looks at the exit code alone. The failure is not fatal: the result is still returned.
RunResult run_tembra(const std::vector<std::string>& args, const std::string& work_dir,
                     bool tuned) {
  std::vector<std::string> argv{tuned ? TEMBRA_TUNED_BINARY : TEMBRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.work_dir = work_dir;
  RunResult result = run(argv, options);
  check_sanitizer_report(result);
  return result;
}

void check_sanitizer_report(const RunResult& result) {
  for (const char* mark : {"Sanitizer", "runtime error:"})
    if (result.err.find(mark) != std::string::npos) ADD_FAILURE() << "sanitizer report:\n" << result.err;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> first_bytes(const std::string& path, size_t count) {
  std::vector<uint8_t> bytes = read_file(path);
  // A file shorter than count comes back whole; without the minimum, resize would pad it with
  // zeros.
  bytes.resize(std::min(bytes.size(), count));
  return bytes;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reads 16-bit little-endian samples whatever the byte order of the machine: bytes 0x34 0x12 give
// 0x1234. An odd last byte is dropped.
std::vector<int16_t> read_pcm(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

// Compares the common length alone and does not report a difference in length, so a caller that
// cares has to check the sizes or diff.compared. With nothing to compare, the other fields keep
// their defaults.
PcmDiff compare_pcm(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference) {
  PcmDiff diff;
  diff.compared = std::min(decoded.size(), reference.size());
  double sum = 0.0;
  for (size_t i = 0; i < diff.compared; ++i) {
    // Both samples are promoted to int, so even 32767 against -32768 gives 65535 without overflow.
    const int d = std::abs(decoded[i] - reference[i]);
    diff.max_abs = std::max(diff.max_abs, d);
    sum += static_cast<double>(d) * d;
  }
  if (diff.compared > 0) diff.rms = std::sqrt(sum / static_cast<double>(diff.compared));
  return diff;
}

bool have_program(const std::string& name) {
  // "command -v" belongs to the shell, hence the sh. The name becomes part of the command text and
  // must be a plain program name.
  return run({"sh", "-c", "command -v " + name}).exit_code == 0;
}

namespace {

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_chars(std::vector<uint8_t>& out, const char* text) {
  while (*text != '\0') out.push_back(static_cast<uint8_t>(*text++));
}

}  // namespace

// Writes a 16-bit PCM WAV file once and reuses it afterwards. The name alone decides the reuse: a
// call with other parameters needs another name, or it gets the old signal.
std::string make_signal_wav(const std::string& name, int rate, int channels, double seconds,
                            bool attacks) {
  const fs::path dir = fs::path(TEMBRA_TEST_WORK_DIR) / "signals";
  fs::create_directories(dir);
  const std::string path = (dir / (name + ".wav")).string();
  if (fs::exists(path)) return path;
  const auto frames = static_cast<uint32_t>(seconds * rate);
  std::vector<uint8_t> wav;
  // Two bytes per sample: 0.5 s of stereo at 44100 Hz is 22050 frames and 88200 bytes.
  const uint32_t data_bytes = frames * static_cast<uint32_t>(channels) * 2;
  put_chars(wav, "RIFF");
  // The RIFF size leaves out the first 8 bytes of the 44-byte header, which makes 36 plus the
  // data.
  put_le(wav, 36 + data_bytes, 4);
  put_chars(wav, "WAVEfmt ");
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);
  put_le(wav, static_cast<uint32_t>(channels), 2);
  put_le(wav, static_cast<uint32_t>(rate), 4);
  put_le(wav, static_cast<uint32_t>(rate * channels * 2), 4);
  put_le(wav, static_cast<uint32_t>(channels * 2), 2);
  put_le(wav, 16, 2);
  put_chars(wav, "data");
  put_le(wav, data_bytes, 4);
  // A chord that sweeps, a little noise, and (on request) sharp clicks and
  // bursts that make encoders switch to short blocks.
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const double pi = 3.14159265358979323846;
  for (uint32_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int c = 0; c < channels; ++c) {
      // This value is multiplied by t again in the sine, so the pitch heard rises twice as fast:
      // in the first channel from 200 Hz to 6200 Hz at the end.
      const double sweep = 200.0 + 3000.0 * t / seconds;
      double v = 0.30 * std::sin(2 * pi * (220.0 + 110.0 * c) * t) +
                 0.15 * std::sin(2 * pi * sweep * t * (1.0 + 0.1 * c)) +
                 0.10 * std::sin(2 * pi * 5000.0 * t) + 0.02 * noise(random);
      if (attacks) {
        const double phase = std::fmod(t, 0.37);
        // A noise burst at the start of each 0.37 s, fading to nothing over 20 ms.
        if (phase < 0.02) v += 0.6 * noise(random) * (1.0 - phase / 0.02);
        // Replaces the signal for 2 ms in each 0.53 s by samples of alternating sign. The shift of
        // 0.1 s per channel keeps the clicks of neighbouring channels apart.
        if (std::fmod(t + 0.1 * c, 0.53) < 0.002) v = 0.95 * (n % 2 ? 1 : -1);
      }
      // A burst can push the sum above 1, so it is clamped before scaling. Negative samples keep
      // their two's complement low bytes in put_le: -2 is written as FE FF.
      const auto sample = static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000.0));
      put_le(wav, static_cast<uint32_t>(sample), 2);
    }
  }
  // Written under a private name and renamed, so that a test running in
  // parallel never sees a half-written file.
  const std::string partial = path + ".part-" + std::to_string(getpid());
  write_file(partial, wav);
  fs::rename(partial, path);
  return path;
}

// Removes leading ID3v2 tags, a trailing ID3v1 tag and then one Layer III tag frame. The order
// matters: the tag frame can be recognised only once start stands on the first frame header.
std::vector<uint8_t> strip_tags(const std::vector<uint8_t>& stream) {
  size_t start = 0;
  size_t end = stream.size();
  while (end - start >= 10 && stream[start] == 'I' && stream[start + 1] == 'D' &&
         stream[start + 2] == '3') {
    // The size has seven bits per byte: 00 00 02 01 means 2 * 128 + 1 = 257, so start moves on by
    // 267, or by 277 if the flag announces a footer.
    const size_t size = (stream[start + 6] & 0x7f) << 21 | (stream[start + 7] & 0x7f) << 14 |
                        (stream[start + 8] & 0x7f) << 7 | (stream[start + 9] & 0x7f);
    start += 10 + size + ((stream[start + 5] & 0x10) ? 10 : 0);
  }
  if (end >= 128 && end - 128 >= start && stream[end - 128] == 'T' && stream[end - 127] == 'A' &&
      stream[end - 126] == 'G')
    end -= 128;
  // A Layer III tag frame carries "Xing" or "Info" right after its side information.
  if (end - start >= 4 && stream[start] == 0xFF && (stream[start + 1] & 0xE0) == 0xE0) {
    const uint32_t h = stream[start] << 24 | stream[start + 1] << 16 | stream[start + 2] << 8 |
                       stream[start + 3];
    const bool layer3 = ((h >> 17) & 3) == 1;
    const bool protected_frame = ((h >> 16) & 1) == 0;
    const bool mono = ((h >> 6) & 3) == 3;
    // lame puts the tag right after the side information as if the frame
    // had no checksum, even when the header says it has one.
    const size_t plain = start + 4 + (mono ? 17 : 32);
    auto tag_at = [&](size_t offset) {
      return offset + 4 <= end && (std::memcmp(&stream[offset], "Xing", 4) == 0 ||
                                   std::memcmp(&stream[offset], "Info", 4) == 0);
    };
    if (layer3 && (tag_at(plain) || (protected_frame && tag_at(plain + 2)))) {
      static const int rates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
      static const int frequencies[4] = {44100, 48000, 32000, 0};
      const int rate = rates[(h >> 12) & 15] * 1000;
      const int frequency = frequencies[(h >> 10) & 3];
      // At 128 kbit/s and 44.1 kHz this skips 417 bytes, or 418 with padding. Free format and
      // reserved values give 0 and leave the frame in place.
      if (rate > 0 && frequency > 0) start += 144 * rate / frequency + ((h >> 9) & 1);
    }
  }
  if (start >= end) return {};
  return {stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(end)};
}

// Decodes with mpg123 and turns to ffmpeg if that is missing, fails or writes no data chunk. An
// empty result means that neither gave samples, so callers should check for it before comparing.
// Passing 1 for channels_out asks for mono; 0 leaves the channels to the decoder.
std::vector<int16_t> oracle_decode(const std::string& stream_path, int channels_out) {
  TempDir dir("oracle");
  const std::string out = dir.file("oracle.raw");
  RunResult r;
  if (have_program("mpg123")) {
    std::vector<std::string> argv{"mpg123", "-q", "--no-gapless", "-e", "s16", "-w", out};
    if (channels_out == 1) argv.push_back("-m");
    argv.push_back(stream_path);
    // -w writes a WAV file; read the samples after its header instead.
    r = run(argv);
    if (r.exit_code == 0) {
      std::vector<uint8_t> wav = read_file(out);
      // Find the "data" chunk.
      for (size_t i = 12; i + 8 <= wav.size();) {
        const uint32_t size = wav[i + 4] | wav[i + 5] << 8 | wav[i + 6] << 16 | static_cast<uint32_t>(wav[i + 7]) << 24;
        if (std::memcmp(&wav[i], "data", 4) == 0) {
          std::vector<int16_t> samples;
          // The announced size is capped at the bytes the file really holds.
          const size_t n = std::min<size_t>(size, wav.size() - i - 8) / 2;
          for (size_t k = 0; k < n; ++k)
            samples.push_back(static_cast<int16_t>(wav[i + 8 + 2 * k] | wav[i + 9 + 2 * k] << 8));
          return samples;
        }
        // RIFF chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        i += 8 + size + (size & 1);
      }
    }
  }
  if (have_program("ffmpeg")) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-i", stream_path};
    if (channels_out > 0) {
      argv.push_back("-ac");
      argv.push_back(std::to_string(channels_out));
    }
    // Headerless little-endian output, the form read_pcm expects.
    for (const char* a : {"-f", "s16le", "-acodec", "pcm_s16le"}) argv.push_back(a);
    argv.push_back(out);
    r = run(argv);
    if (r.exit_code == 0) return read_pcm(out);
  }
  return {};
}

uint32_t header_word_at(const std::vector<uint8_t>& stream, size_t offset) {
  // Needs four bytes from offset on, which the caller has to ensure. The widening comes first
  // because a byte of 0x80 or more shifted by 24 does not fit a signed int.
  return uint32_t{stream[offset]} << 24 | uint32_t{stream[offset + 1]} << 16 |
         uint32_t{stream[offset + 2]} << 8 | stream[offset + 3];
}

// The tests' own reading of a header, kept apart from the player's parser
// so that the two check each other: kbit/s per layer and bitrate_index, and
// Hz per sampling_frequency, from ISO/IEC 11172-3 2.4.2.3.
size_t frame_length(uint32_t header) {
  static constexpr int kbps[3][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
  // The lower sampling frequencies: one table for Layer I, one for II and III.
  static constexpr int lower_kbps[2][16] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  static constexpr int hz[4] = {44100, 48000, 32000, 0};
  const bool mpeg1 = (header >> 19) & 1;
  const bool mpeg25 = !mpeg1 && ((header >> 20) & 1) == 0;
  const uint32_t layer_code = (header >> 17) & 3;  // 3: Layer I .. 1: Layer III
  const uint32_t index = (header >> 12) & 15;
  int rate = 0;
  if (layer_code != 0)
    rate = 1000 * (mpeg1 ? kbps[3 - layer_code][index] : lower_kbps[layer_code == 3 ? 0 : 1][index]);
  // The lower versions halve or quarter the MPEG-1 frequencies: 44100 becomes 22050 or 11025.
  const int frequency = hz[(header >> 10) & 3] / (mpeg1 ? 1 : mpeg25 ? 4 : 2);
  // Free format, index 15, layer code 0 and the reserved frequency end here; split_frames takes
  // the 0 as its signal to stop.
  if (rate == 0 || frequency == 0) return 0;
  const int padding = (header >> 9) & 1;
  // Layer I counts 4-byte slots; for MPEG-1 the player takes its padding
  // slot at 44.1 kHz only.
  if (layer_code == 3)
    return static_cast<size_t>(4 * (12 * rate / frequency + (!mpeg1 || frequency == 44100 ? padding : 0)));
  // A Layer III frame at the lower frequencies holds half the samples.
  if (layer_code == 1 && !mpeg1) return static_cast<size_t>(72 * rate / frequency + padding);
  // Integer division drops the fraction before the padding is added: 144 * 128000 / 44100 gives
  // 417, with padding 418.
  return static_cast<size_t>(144 * rate / frequency + padding);
}

// The stream must begin with a frame header, so tags have to be stripped first. Cutting stops at
// the first word without a computable length or at a frame that runs past the end; what follows is
// left out of the result.
std::vector<std::vector<uint8_t>> split_frames(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (pos + 4 <= stream.size()) {
    const size_t size = frame_length(header_word_at(stream, pos));
    if (size == 0 || pos + size > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<long>(pos),
                        stream.begin() + static_cast<long>(pos + size));
    pos += size;
  }
  return frames;
}

// Undoes split_frames, except for any bytes it left out at the end.
std::vector<uint8_t> join_frames(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> stream;
  for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  return stream;
}

}  // namespace tembra::test
