#include "player/output/raw_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "player/output/output_error.h"

namespace tembra {

namespace {

// "<what> '<file>'<how>: <reason>"
std::string file_problem(const char* what, const char* how, int error) {
  return std::string(what) + " '" + RawFileSink::file_name + "'" + how + ": " + std::strerror(error) + "\n";
}

}  // namespace

static_assert(RawFileSink::buffer_size % 4 == 0, "the buffer holds whole sample frames");

// The PCM goes through a buffer of our own, written with write() so that
// every failure is seen with its reason: when the buffer is full, at the
// end of each file (flush) and when the sink is closed.
RawFileSink::RawFileSink(uint32_t channel_count) : PcmSink(channel_count) {
  raw_file = open(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (raw_file < 0) throw_output_error(file_problem("can't create file", " for writing", errno), 1);
}

RawFileSink::~RawFileSink() {
  if (raw_file < 0) return;
  if (!failed) {
    if (const int error = write_buffer(); error != 0) {
      defer_output_error({file_problem("can't write to file", "", error), 1});
    }
  }
  if (close(raw_file) != 0 && !failed) defer_output_error({file_problem("can't write to file", "", errno), 1});
}

void RawFileSink::write(const int16_t* samples, size_t count) {
  // The samples are stored in host order; the file format is little-endian.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw output assumes a little-endian host");
  if (failed) return;
  const auto* data = reinterpret_cast<const uint8_t*>(samples);
  size_t left = count * sizeof(int16_t);
  while (left > 0) {
    const size_t n = std::min(left, buffer_size - buffered);
    std::memcpy(buffer + buffered, data, n);
    buffered += n;
    data += n;
    left -= n;
    if (buffered == buffer_size) flush();
  }
}

void RawFileSink::flush() {
  if (failed) return;
  if (const int error = write_buffer(); error != 0) write_failed(error);
}

int RawFileSink::write_buffer() {
  const uint8_t* data = buffer;
  size_t left = buffered;
  buffered = 0;
  while (left > 0) {
    const ssize_t n = ::write(raw_file, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n == 0 ? ENOSPC : errno;
      failed = true;
      // A file that took part of a buffer is cut back to whole sample
      // frames, so that what it holds is a valid start of the sound.
      const uint64_t whole = written - written % (2 * channels);
      struct stat info {};
      if (whole != written && fstat(raw_file, &info) == 0 && S_ISREG(info.st_mode))
        if (ftruncate(raw_file, static_cast<off_t>(whole)) != 0) {
          // Nothing more to do: the write error is what is reported.
        }
      return error;
    }
    data += n;
    left -= static_cast<size_t>(n);
    written += static_cast<uint64_t>(n);
  }
  return 0;
}

void RawFileSink::write_failed(int error) {
  throw_output_error(file_problem("can't write to file", "", error), 1);
}

}  // namespace tembra
