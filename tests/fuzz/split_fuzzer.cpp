// Fuzz target: the input is a stream, pushed into a feed of the decoder
// library whole and then as a reader hands it over in pieces: pieces whose
// sizes come from the input's own bytes (so that tags, junk and frames meet
// the ends of pieces everywhere), and one byte at a time (or, for long
// inputs, a few bytes at a time), each piece when the feed asks for more.
// Every way must give the same PCM, the same frames (status and samples of
// each call that is not a request for more data) and the same totals of
// junk and tag bytes.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tembra/tembra.h"

namespace {

tembra_feed* feed = nullptr;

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
  tembra_feed_reset(feed);
  Outcome out;
  size_t fed = 0;
  size_t pieces = 0;
  // Each call decodes a frame or asks for a piece: a bound that only a
  // decoder going round in circles reaches.
  for (size_t calls = 0; calls < 4 * size + 16; ++calls) {
    const short* pcm = nullptr;
    size_t samples = 0;
    const int status = tembra_feed_decode(feed, &pcm, &samples);
    const tembra_frame_info& info = *tembra_feed_frame_info(feed);
    check(info.frame_bytes >= 0 && info.status == status);
    check(samples * static_cast<size_t>(info.channels) <= TEMBRA_MAX_SAMPLES_PER_FRAME);
    out.junk_bytes += static_cast<size_t>(info.junk_bytes);
    out.tag_bytes += static_cast<size_t>(info.tag_bytes);
    out.consumed += static_cast<size_t>(info.frame_bytes);
    if (status == TEMBRA_NEED_MORE_DATA) {
      check(samples == 0);
      if (fed == size) {
        check(tembra_feed_end(feed) == TEMBRA_ERROR_NONE);
        continue;
      }
      size_t n = piece(pieces++);
      if (n == 0) n = 1;
      if (n > size - fed) n = size - fed;
      check(tembra_feed_push(feed, data + fed, n) == TEMBRA_ERROR_NONE);
      fed += n;
      continue;
    }
    out.frames.emplace_back(status, static_cast<int>(samples));
    out.pcm.insert(out.pcm.end(), pcm, pcm + samples * static_cast<size_t>(info.channels));
    if (status == TEMBRA_NO_FRAME || status == TEMBRA_CHANNELS_CHANGED || status == TEMBRA_RATE_CHANGED) {
      check(out.consumed + tembra_feed_buffered(feed) == fed);
      return out;
    }
  }
  check(false);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  feed = tembra_feed_new();
  if (feed == nullptr) __builtin_trap();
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
