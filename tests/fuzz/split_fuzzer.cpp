// Fuzz target: the input is a stream, decoded by the decoder library once
// from one buffer and then as a reader hands it over in pieces: pieces
// whose sizes come from the input's own bytes (so that tags, junk and
// frames meet the ends of pieces everywhere), and one byte at a time (or,
// for long inputs, a few bytes at a time). The reader keeps the bytes not
// consumed and appends a piece whenever a call needs more data. Every way must give the same PCM, the same frames
// (status and samples of each call that is not a request for more data)
// and the same totals of junk and tag bytes.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tembra/tembra.h"

namespace {

tembra_decoder* decoder = nullptr;

void check(bool promise) {
  if (!promise) __builtin_trap();
}

struct Outcome {
  std::vector<short> pcm;
  std::vector<std::pair<int, int>> frames;
  size_t junk_bytes = 0;
  size_t tag_bytes = 0;
  size_t consumed = 0;

  bool operator==(const Outcome&) const = default;
};

// piece(n): the size of the n-th piece handed over (at least 1).
template <typename Piece>
Outcome decode(const uint8_t* data, size_t size, Piece piece) {
  tembra_decoder_reset(decoder);
  Outcome out;
  std::vector<uint8_t> buffer;
  size_t begin = 0;
  size_t fed = 0;
  size_t pieces = 0;
  auto feed = [&] {
    if (begin > 0 && begin >= buffer.size() / 2) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(begin));
      begin = 0;
    }
    size_t n = piece(pieces++);
    if (n == 0) n = 1;
    if (n > size - fed) n = size - fed;
    buffer.insert(buffer.end(), data + fed, data + fed + n);
    fed += n;
  };
  feed();
  static short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  // Each call settles bytes, decodes a frame or asks for a piece: a bound
  // that only a decoder going round in circles reaches.
  for (size_t calls = 0; calls < 4 * size + 16; ++calls) {
    tembra_decoder_set_end_of_input(decoder, fed == size ? 1 : 0);
    tembra_frame_info info;
    const int samples = tembra_decode_frame(decoder, buffer.data() + begin, buffer.size() - begin, pcm, &info);
    check(info.frame_bytes >= 0 && static_cast<size_t>(info.frame_bytes) <= buffer.size() - begin);
    check(samples >= 0 && samples * info.channels <= TEMBRA_MAX_SAMPLES_PER_FRAME);
    out.junk_bytes += static_cast<size_t>(info.junk_bytes);
    out.tag_bytes += static_cast<size_t>(info.tag_bytes);
    out.consumed += static_cast<size_t>(info.frame_bytes);
    begin += static_cast<size_t>(info.frame_bytes);
    if (info.status == TEMBRA_NEED_MORE_DATA) {
      if (fed < size) {
        feed();
        continue;
      }
      if (info.frame_bytes == 0) return out;
      continue;
    }
    out.frames.emplace_back(info.status, samples);
    out.pcm.insert(out.pcm.end(), pcm, pcm + samples * info.channels);
    if (info.frame_bytes == 0 || info.status == TEMBRA_CHANNELS_CHANGED || info.status == TEMBRA_RATE_CHANGED)
      return out;
  }
  check(false);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decoder = tembra_decoder_new();
  if (decoder == nullptr) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Outcome whole = decode(data, size, [size](size_t) { return size; });
  // Pieces of 1 to 256 bytes, or up to 64 KiB now and then, their sizes
  // read from the input itself.
  const Outcome pieces = decode(data, size, [data, size](size_t n) -> size_t {
    if (size == 0) return 1;
    const uint8_t a = data[(n * 7) % size];
    const uint8_t b = data[(n * 13 + 1) % size];
    return (a & 0xE0) == 0xE0 ? 1 + (size_t{a} << 8 | b) : size_t{1} + b;
  });
  check(pieces == whole);
  // One byte at a time; for a long input, pieces of 1 to 16 bytes, which
  // find the same and keep the run fast.
  const Outcome small = size <= 4096 ? decode(data, size, [](size_t) { return size_t{1}; })
                                     : decode(data, size, [data, size](size_t n) -> size_t {
                                         return 1 + (data[(n * 5 + 3) % size] & 15);
                                       });
  check(small == whole);
  return 0;
}
