// Writes PCM to testout.raw: headerless signed 16-bit little-endian samples,
// channels interleaved left first.
#pragma once

#include <cstdint>

#include "output/pcm_sink.h"

namespace tembra {

class RawFileSink final : public PcmSink {
 public:
  static constexpr const char* file_name = "testout.raw";

  // Creates or truncates testout.raw; a file that cannot be created throws
  // an OutputError (exit code 1).
  explicit RawFileSink(uint32_t channel_count);
  // Closes the file; a failure to close is kept as a deferred OutputError.
  ~RawFileSink() override;

  // A failed write throws an OutputError naming the file and the reason
  // (exit code 1); the file then ends after the last whole sample frame.
  void write(const int16_t* samples, size_t count) override;

 private:
  [[noreturn]] void write_failed(int error);

  int raw_file = -1;
  uint64_t written = 0;  // bytes the file has taken
  bool failed = false;
};

}  // namespace tembra
