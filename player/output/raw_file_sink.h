// Writes PCM to testout.raw: headerless signed 16-bit little-endian samples,
// channels interleaved left first.
#pragma once

#include <cstdint>

#include "player/output/pcm_sink.h"

namespace tembra {

class RawFileSink final : public PcmSink {
 public:
  static constexpr const char* file_name = "testout.raw";
  // PCM is gathered and written in pieces of this size, a whole number of
  // sample frames in both channel counts.
  static constexpr size_t buffer_size = 64 * 1024;

  // Creates or truncates testout.raw; a file that cannot be created throws
  // an OutputError (exit code 1).
  explicit RawFileSink(uint32_t channel_count);
  // Writes what is left and closes the file; a failure is kept as a
  // deferred OutputError.
  ~RawFileSink() override;

  // A failed write throws an OutputError naming the file and the reason
  // (exit code 1); the file then ends after the last whole sample frame.
  void write(const int16_t* samples, size_t count) override;
  // Writes what the buffer holds; a failure as for write().
  void flush() override;

 private:
  // Writes the buffer to the file; 0, or the error number of a failed write
  // after the file has been cut back to whole sample frames.
  int write_buffer();
  [[noreturn]] void write_failed(int error);

  int raw_file = -1;
  uint64_t written = 0;  // bytes the file has taken
  bool failed = false;
  size_t buffered = 0;
  uint8_t buffer[buffer_size];
};

}  // namespace tembra
