// Writes PCM to testout.raw: headerless signed 16-bit little-endian samples,
// channels interleaved left first.
#pragma once

#include <cstdio>

#include "output/pcm_sink.h"

namespace tembra {

class RawFileSink final : public PcmSink {
 public:
  static constexpr const char* file_name = "testout.raw";

  // Creates or truncates testout.raw; a file that cannot be created ends the
  // program with a message and exit code 1.
  explicit RawFileSink(uint32_t channel_count);
  ~RawFileSink() override;

  void write(const int16_t* samples, size_t count) override;

 private:
  std::FILE* raw_file;
};

}  // namespace tembra
