// Helpers of the end-to-end tests of encoded streams: test signals encoded
// with external encoders, the player's PCM of a stream, one channel of
// stereo PCM, and the frame header at an offset of a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame_header.h"
#include "support/test_support.h"

namespace tembra::test {

// A synthetic test signal (see make_signal_wav); the name keys its cached
// WAV file, so one name stands for one set of the other fields.
struct TestSignal {
  std::string name;
  int rate;
  int channels;
  double seconds;
  bool attacks;  // clicks and bursts that make encoders switch to short blocks
};

// A signal named by what it is: prefix-rate-channels, with "-attacks" when
// it has them.
TestSignal named_signal(const std::string& prefix, int rate, int channels, double seconds, bool attacks);

// Runs an encoder's command line with the signal's WAV file and
// dir/encoded_name appended (the encoder's exit code is checked), then
// writes the tag-stripped stream to dir/stream_name and returns its path.
std::string encode_signal(const TempDir& dir, std::vector<std::string> encoder, const TestSignal& signal,
                          const std::string& encoded_name, const std::string& stream_name);

// Encodes a signal with lame at the signal's own rate, the options
// following; returns the path of the tag-stripped stream.mp3 in dir, or an
// empty string when lame is missing.
std::string encode_with_lame(const TempDir& dir, const TestSignal& signal, const std::vector<std::string>& options);

// Decodes a stream with the player, -s and the given options (the player's
// exit code must be 0); returns the PCM of testout.raw in dir.
std::vector<int16_t> player_decode(const TempDir& dir, const std::string& stream, std::vector<std::string> options,
                                   RunResult* result = nullptr, bool tuned = false);

// One channel (0 left, 1 right) of interleaved two-channel PCM.
std::vector<int16_t> channel_of(const std::vector<int16_t>& stereo, size_t channel);

// The fields of the frame header at offset (offset + 4 <= stream size).
FrameHeader header_at(const std::vector<uint8_t>& stream, size_t offset);

}  // namespace tembra::test
