// Files larger than 2 GiB on 32-bit systems too: off_t of 64 bits for
// fseeko and ftello (set before any header of the C library).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "stream/byte_source.h"

#include <sys/types.h>

#include <cstdint>
#include <cstring>

namespace tembra {
namespace {

// Gives a C library file, a block of memory or the caller's callbacks the same read, seek and size
// functions, and reads through them in chunks. For files and memory the user pointer is the
// ByteSource itself, through which the callbacks find their state. ChunkReader, once started,
// keeps a window of the source in the caller's buffer: origin is the source offset of buffer[0],
// and the unread bytes lie from begin to end. Refilling relies on the source standing at origin +
// end, so whatever moves the source must put it back there or start a new window.
long long file_read(void* user, void* buffer, size_t size) {
  std::FILE* file = static_cast<ByteSource*>(user)->file;
  const size_t n = std::fread(buffer, 1, size, file);
  // Only a read without any bytes is tested for an error, so bytes that came before one still
  // reach the caller.
  if (n == 0 && std::ferror(file)) return -1;
  return static_cast<long long>(n);
}

int file_seek(void* user, long long offset) {
  std::FILE* file = static_cast<ByteSource*>(user)->file;
  static_assert(sizeof(off_t) >= sizeof(int64_t), "64-bit file offsets");
  if (offset < 0) return -1;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

// Measured by going to the end and back; the old position has to be restored, as reads go on from
// there.
long long file_size(void* user) {
  std::FILE* file = static_cast<ByteSource*>(user)->file;
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t size = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0) return -1;
  return static_cast<long long>(size);
}

long long memory_read(void* user, void* buffer, size_t size) {
  ByteSource& source = *static_cast<ByteSource*>(user);
  // Cannot go below zero: seeks stop at memory_size and reads at what is left. With 10 bytes and
  // position 8, a request for 4 gives 2, the next one 0.
  const size_t left = source.memory_size - source.memory_position;
  const size_t n = size < left ? size : left;
  if (n > 0) std::memcpy(buffer, source.memory + source.memory_position, n);
  source.memory_position += n;
  return static_cast<long long>(n);
}

int memory_seek(void* user, long long offset) {
  ByteSource& source = *static_cast<ByteSource*>(user);
  // An offset equal to the size is accepted; the next read then gives 0, the end.
  if (offset < 0 || static_cast<unsigned long long>(offset) > source.memory_size) return -1;
  source.memory_position = static_cast<size_t>(offset);
  return 0;
}

long long memory_size(void* user) { return static_cast<long long>(static_cast<ByteSource*>(user)->memory_size); }

}  // namespace

bool open_file_source(ByteSource& source, const char* path) {
  source = ByteSource{};
  source.file = std::fopen(path, "rb");
  if (source.file == nullptr) return false;
  source.io = tembra_io{file_read, file_seek, file_size};
  // Names this very object, so a copy of the source must have user pointed at itself;
  // own_callbacks marks the sources that need it.
  source.user = &source;
  source.own_callbacks = true;
  // A stream that is not a regular file (a pipe) cannot seek.
  if (file_size(&source) < 0) source.io.seek = nullptr, source.io.size = nullptr;
  return true;
}

void open_memory_source(ByteSource& source, const void* data, size_t size) {
  source = ByteSource{};
  source.memory = static_cast<const uint8_t*>(data);
  // Null data makes an empty source, whatever size says.
  source.memory_size = data != nullptr ? size : 0;
  source.io = tembra_io{memory_read, memory_seek, memory_size};
  source.user = &source;
  source.own_callbacks = true;
}

void open_callback_source(ByteSource& source, const tembra_io& io, void* user) {
  source = ByteSource{};
  source.io = io;
  source.user = user;
}

void close_source(ByteSource& source) {
  if (source.file != nullptr) std::fclose(source.file);
  // Clears file too, so closing twice does no harm.
  source = ByteSource{};
}

long long source_size(const ByteSource& source) {
  if (source.io.size == nullptr) return -1;
  const long long size = source.io.size(source.user);
  return size >= 0 ? size : -1;
}

void ChunkReader::start(ByteSource& source_, uint8_t* buffer_) {
  source = &source_;
  buffer = buffer_;
}

const uint8_t* ChunkReader::data(size_t want) {
  // A refill moves the bytes, so a pointer returned earlier no longer fits after it.
  if (end - begin < want && !at_end) refill();
  return buffer + begin;
}

void ChunkReader::refill() {
  // The unread bytes go to the front and position() stays the same: origin 1000, begin 300 and end
  // 500 become origin 1300, begin 0 and end 200.
  std::memmove(buffer, buffer + begin, end - begin);
  end -= begin;
  origin += begin;
  begin = 0;
  while (end < buffer_size) {
    const long long n = source->io.read(source->user, buffer + end, buffer_size - end);
    // 0 is the plain end; a negative count, or more bytes than asked for, is a failure. Both stop
    // further refills until a move clears at_end.
    if (n <= 0 || static_cast<unsigned long long>(n) > buffer_size - end) {
      if (n != 0) failure = true;
      at_end = true;
      break;
    }
    end += static_cast<size_t>(n);
  }
}

void ChunkReader::consume(size_t n) {
  if (n > size()) n = size();
  const uint64_t from = position();
  if (capture != nullptr && from < capture_size && from >= captured_bytes) {
    // Cut at the end of the capture: with capture_size 100, consuming 50 bytes from offset 80
    // copies 20.
    const size_t piece = static_cast<size_t>(capture_size - from < n ? capture_size - from : n);
    std::memcpy(capture + from, buffer + begin, piece);
    captured_bytes = static_cast<size_t>(from) + piece;
  }
  begin += n;
}

bool ChunkReader::peek(uint64_t offset, uint8_t* out, size_t n) {
  // Bytes already consumed count too, as long as they are still in the buffer.
  if (offset >= origin && offset + n <= origin + end) {
    std::memcpy(out, buffer + (offset - origin), n);
    return true;
  }
  if (!can_seek() || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  bool read = source->io.seek(source->user, static_cast<long long>(offset)) == 0;
  for (size_t got = 0; read && got < n;) {
    const long long k = source->io.read(source->user, out + got, n - got);
    if (k <= 0 || static_cast<unsigned long long>(k) > n - got) read = false;
    else got += static_cast<size_t>(k);
  }
  // The source goes on where the buffer ends.
  if (source->io.seek(source->user, static_cast<long long>(origin + end)) != 0) failure = true;
  return read;
}

bool ChunkReader::reachable(uint64_t offset) const { return can_seek() || offset >= origin; }

bool ChunkReader::move_to(uint64_t offset) {
  if (offset >= origin && offset <= origin + end) {
    begin = static_cast<size_t>(offset - origin);
    return true;
  }
  if (offset > origin + end && !can_seek()) {
    // Forward by reading.
    begin = end;
    // data(1) refills only an empty window, so each round drops one bufferful or the part up to
    // offset.
    while (position() < offset) {
      if (at_end) return false;
      data(1);
      const uint64_t step = offset - position() < size() ? offset - position() : size();
      begin += static_cast<size_t>(step);
    }
    return true;
  }
  if (!can_seek() || offset > static_cast<uint64_t>(INT64_MAX) ||
      source->io.seek(source->user, static_cast<long long>(offset)) != 0) {
    failure = true;
    return false;
  }
  // An empty window at the new offset; at_end is cleared so that data reads again, while an
  // earlier failure stays recorded.
  origin = offset;
  begin = end = 0;
  at_end = false;
  return true;
}

}  // namespace tembra
