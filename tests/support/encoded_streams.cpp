/*
 * Turns synthetic signals into encoded streams and gets the player's PCM back from them. A signal
 * becomes a WAV file, an external encoder compresses it, and the copy without tags is the stream
 * handed on to the player. The steps pass data through named files in the caller's directory, so
 * calls that share a directory and names share those files.
 */
#include "support/encoded_streams.h"

#include <gtest/gtest.h>

#include <utility>

namespace tembra::test {

TestSignal named_signal(const std::string& prefix, int rate, int channels, double seconds, bool attacks) {
  return {prefix + "-" + std::to_string(rate) + "-" + std::to_string(channels) + (attacks ? "-attacks" : ""),
          rate, channels, seconds, attacks};
}

std::string encode_signal(const TempDir& dir, std::vector<std::string> encoder, const TestSignal& signal,
                          const std::string& encoded_name, const std::string& stream_name) {
  const std::string wav = make_signal_wav(signal.name, signal.rate, signal.channels, signal.seconds, signal.attacks);
  const std::string encoded = dir.file(encoded_name);
  encoder.push_back(wav);
  encoder.push_back(encoded);
  const RunResult r = run(encoder);
  // The ASSERT macros need a void function, so a failing encoder is only recorded here and the
  // steps below still run.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string stream = dir.file(stream_name);
  write_file(stream, strip_tags(read_file(encoded)));
  return stream;
}

// The --resample option takes kHz, so a rate of 44100 is passed as 44.100000.
std::string encode_with_lame(const TempDir& dir, const TestSignal& signal, const std::vector<std::string>& options) {
  if (!have_program("lame")) return {};
  // --resample keeps lame at the signal's rate, which it would otherwise
  // pick by itself.
  std::vector<std::string> argv{"lame", "--quiet", "--resample", std::to_string(signal.rate / 1000.0)};
  argv.insert(argv.end(), options.begin(), options.end());
  return encode_signal(dir, std::move(argv), signal, "encoded.mp3", "stream.mp3");
}

std::vector<int16_t> player_decode(const TempDir& dir, const std::string& stream, std::vector<std::string> options,
                                   RunResult* result, bool tuned) {
  options.insert(options.begin(), "-s");
  options.push_back(stream);
  const RunResult r = run_tembra(options, dir.path().string(), tuned);
  // Stored before the exit code is checked, so the caller can inspect a failed run too.
  if (result != nullptr) *result = r;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_pcm(dir.file("testout.raw"));
}

std::vector<int16_t> channel_of(const std::vector<int16_t>& stereo, size_t channel) {
  std::vector<int16_t> out;
  // Samples alternate between left and right, so channel 1 takes indices 1, 3, 5 and so on.
  for (size_t i = channel; i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

FrameHeader header_at(const std::vector<uint8_t>& stream, size_t offset) {
  FrameHeader h;
  h.decode_word(header_word_at(stream, offset));
  return h;
}

}  // namespace tembra::test
