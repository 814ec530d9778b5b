#include "output/raw_file_sink.h"

#include <cerrno>
#include <cstring>

#include "player/program_exit.h"

namespace tembra {

RawFileSink::RawFileSink(uint32_t channel_count) : PcmSink(channel_count) {
  raw_file = std::fopen(file_name, "wb");
  if (raw_file == nullptr) {
    std::fprintf(stderr, "can't create file '%s' for writing: %s\n", file_name,
                 std::strerror(errno));
    exit_program(1);
  }
}

RawFileSink::~RawFileSink() { std::fclose(raw_file); }

void RawFileSink::write(const int16_t* samples, size_t count) {
  // The samples are stored in host order; the file format is little-endian.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw output assumes a little-endian host");
  std::fwrite(samples, 1, count * sizeof(int16_t), raw_file);
}

}  // namespace tembra
