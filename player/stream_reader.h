// A stream file read in chunks: the bytes from the current frame on, as
// many as the caller wants (unless the file ends first). Files may be
// far larger than memory; only one buffer of them is held at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tembra {

class StreamReader {
 public:
  static constexpr size_t buffer_size = 64 * 1024;

  // Takes over an open file and a buffer of buffer_size bytes.
  StreamReader(std::FILE* stream_file, uint8_t* chunk_buffer) : file(stream_file), buffer(chunk_buffer) {}
  ~StreamReader() { std::fclose(file); }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // The bytes from the current position; at least want of them (up to the
  // buffer size) unless the file ends first. A read error ends the file.
  const uint8_t* data(size_t want) {
    if (end - begin < want && !at_end) refill();
    return buffer + begin;
  }
  size_t size() const { return end - begin; }

  // Moves the current position on by n bytes (at most size()).
  void consume(size_t n) { begin += n < size() ? n : size(); }

 private:
  void refill() {
    for (size_t i = begin; i < end; ++i) buffer[i - begin] = buffer[i];
    end -= begin;
    begin = 0;
    while (end < buffer_size) {
      const size_t n = std::fread(buffer + end, 1, buffer_size - end, file);
      if (n == 0) {
        at_end = true;
        break;
      }
      end += n;
    }
  }

  std::FILE* file;
  uint8_t* buffer;
  size_t begin = 0;
  size_t end = 0;
  bool at_end = false;
};

}  // namespace tembra
