// Shared pieces of the fuzz targets: a private working directory and a sink
// that checks what the decoder stores and then throws it away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/output/pcm_sink.h"

namespace tembra::fuzz {

// Creates a fresh directory under $TMPDIR (or /tmp), makes it the current
// directory and removes it when the process exits normally. Called once per
// process, from LLVMFuzzerInitialize.
void enter_private_directory(const char* label);

// Replaces the contents of a file with the given bytes.
void write_whole_file(const char* path, const uint8_t* data, size_t size);

// Keeps nothing, but stops the process (so that libFuzzer reports the input)
// when a frame breaks the producer contract: more than one frame of samples,
// or a stereo frame with an odd number of samples.
class DiscardSink final : public PcmSink {
 public:
  using PcmSink::PcmSink;
  void write(const int16_t* samples, size_t count) override;
};

}  // namespace tembra::fuzz
