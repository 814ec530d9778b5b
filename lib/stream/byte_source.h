// Where the bytes of a whole stream come from, and the chunk reader the
// stream layer reads them through.
//
// Every source is a tembra_io: the caller's callbacks, or the ones below
// over a file of the C library or over memory. The chunk reader holds one
// buffer of it (64 KiB) and hands the frame driver the bytes from the
// current position on, as many as it asks for unless the source ends first.
// It remembers the source offset of its buffer, so that a position still in
// the buffer can be returned to without the source seeking, and a source
// that cannot seek can still skip forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tembra/tembra.h"

namespace tembra {

struct ByteSource {
  tembra_io io = {};
  void* user = nullptr;
  // What the source owns: a file it opened (closed with it), or memory.
  std::FILE* file = nullptr;
  const uint8_t* memory = nullptr;
  size_t memory_size = 0;
  size_t memory_position = 0;
  // The callbacks are the file's or memory's own (user is the source).
  bool own_callbacks = false;
};

// A file opened with fopen (the source closes it). False when it cannot be
// opened.
bool open_file_source(ByteSource& source, const char* path);
// Memory that outlives the source.
void open_memory_source(ByteSource& source, const void* data, size_t size);
// The caller's callbacks.
void open_callback_source(ByteSource& source, const tembra_io& io, void* user);
void close_source(ByteSource& source);

// The source's size in bytes, or -1 when unknown.
long long source_size(const ByteSource& source);

class ChunkReader {
 public:
  static constexpr size_t buffer_size = 64 * 1024;

  // Reads source (which must outlive the reader) through buffer, of
  // buffer_size bytes, from the source's current offset (0).
  void start(ByteSource& source, uint8_t* buffer);

  // The bytes from the current position; at least want of them (up to the
  // buffer size) unless the source ends first. A failing source ends.
  const uint8_t* data(size_t want);
  size_t size() const { return end - begin; }
  // True once the bytes from the current position are the rest of the source.
  bool reached_end() const { return at_end; }
  // True when the buffer holds as much as it can: more cannot be asked for.
  bool full() const { return end - begin >= buffer_size; }
  // True once a read or seek of the source failed.
  bool failed() const { return failure; }

  // Moves the current position on by n bytes (at most size()).
  void consume(size_t n);
  // The source offset of the current position.
  uint64_t position() const { return origin + begin; }

  // Whether offset can be returned to: a source that cannot seek reaches
  // only the buffer and what lies after it.
  bool reachable(uint64_t offset) const;
  // Moves the current position to offset; false when it cannot (the
  // position is then undefined until the next successful move).
  bool move_to(uint64_t offset);

  // Copies the n bytes at offset into out without moving the current
  // position: from the buffer, or (a source that can seek) read there and
  // back again. False when they cannot be had.
  bool peek(uint64_t offset, uint8_t* out, size_t n);

  // Copies the bytes [0, size) of the source into copy as they are
  // consumed (a tag at the start, read as the frame driver steps over it).
  void capture_start(uint8_t* copy, size_t size) {
    capture = copy;
    capture_size = size;
  }
  // Whether the capture is complete.
  bool captured() const { return capture_size > 0 && captured_bytes >= capture_size; }

 private:
  void refill();
  bool can_seek() const { return source->io.seek != nullptr; }

  ByteSource* source = nullptr;
  uint8_t* buffer = nullptr;
  uint64_t origin = 0;   // source offset of buffer[0]
  size_t begin = 0;
  size_t end = 0;
  bool at_end = false;
  bool failure = false;
  uint8_t* capture = nullptr;
  size_t capture_size = 0;
  size_t captured_bytes = 0;
};

}  // namespace tembra
