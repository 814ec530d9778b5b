#include "output/raw_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output/output_error.h"

namespace tembra {

namespace {

// "<what> '<file>'<how>: <reason>"
std::string file_problem(const char* what, const char* how, int error) {
  return std::string(what) + " '" + RawFileSink::file_name + "'" + how + ": " + std::strerror(error) + "\n";
}

}  // namespace

// Written without a buffer of our own, one write per frame: a write the
// file refuses is seen at the frame it belongs to, and no partly written
// buffer stays behind.
RawFileSink::RawFileSink(uint32_t channel_count) : PcmSink(channel_count) {
  raw_file = open(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (raw_file < 0) throw_output_error(file_problem("can't create file", " for writing", errno), 1);
}

RawFileSink::~RawFileSink() {
  if (raw_file < 0) return;
  if (close(raw_file) != 0 && !failed) defer_output_error({file_problem("can't write to file", "", errno), 1});
}

void RawFileSink::write(const int16_t* samples, size_t count) {
  // The samples are stored in host order; the file format is little-endian.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw output assumes a little-endian host");
  const auto* data = reinterpret_cast<const uint8_t*>(samples);
  size_t left = count * sizeof(int16_t);
  if (failed) return;
  while (left > 0) {
    const ssize_t n = ::write(raw_file, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed(errno);
    }
    if (n == 0) write_failed(ENOSPC);
    data += n;
    left -= static_cast<size_t>(n);
    written += static_cast<uint64_t>(n);
  }
}

void RawFileSink::write_failed(int error) {
  failed = true;
  // A file that took part of a frame is cut back to whole sample frames,
  // so that what it holds is a valid start of the sound.
  const uint64_t whole = written - written % (2 * channels);
  struct stat info {};
  if (whole != written && fstat(raw_file, &info) == 0 && S_ISREG(info.st_mode))
    if (ftruncate(raw_file, static_cast<off_t>(whole)) != 0) {
      // Nothing more to do: the write error below is what is reported.
    }
  throw_output_error(file_problem("can't write to file", "", error), 1);
}

}  // namespace tembra
