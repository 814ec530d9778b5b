// The push interface of include/tembra/tembra.h: a frame driver and the
// bytes pushed into it that no frame has used yet. Every caller that reads a
// stream in pieces needs this loop (keep the bytes after the last frame,
// append more when the decoder asks for them, say when the input ends); here
// it is written once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/decoder.h"
#include "tembra/tembra.h"

struct tembra_feed {
  tembra_decoder decoder;
  uint8_t* bytes = nullptr;   // held: bytes[begin, end), room for capacity
  size_t begin = 0;
  size_t end = 0;
  size_t capacity = 0;
  bool ended = false;          // tembra_feed_end was called
  // A status that every further call repeats (NO_FRAME, a change of
  // format), or OK while the stream goes on.
  int final_status = TEMBRA_OK;
  tembra_frame_info info{};
  alignas(16) short pcm16[TEMBRA_MAX_SAMPLES_PER_FRAME];
  alignas(16) float pcm32[TEMBRA_MAX_SAMPLES_PER_FRAME];
};

namespace {

// Room for `more` bytes behind the ones held: the held ones moved to the
// front, the buffer grown in doubling steps when that is not enough.
bool make_room(tembra_feed& feed, size_t more) {
  const size_t held = feed.end - feed.begin;
  if (more > SIZE_MAX - held) return false;
  const size_t needed = held + more;
  if (needed > feed.capacity) {
    size_t capacity = feed.capacity > 0 ? feed.capacity : 16384;
    while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    void* grown = std::malloc(capacity);
    if (grown == nullptr) return false;
    if (held > 0) std::memcpy(grown, feed.bytes + feed.begin, held);
    std::free(feed.bytes);
    feed.bytes = static_cast<uint8_t*>(grown);
    feed.capacity = capacity;
  } else if (feed.capacity - feed.end < more) {
    std::memmove(feed.bytes, feed.bytes + feed.begin, held);
  } else {
    return true;
  }
  feed.begin = 0;
  feed.end = held;
  return true;
}

void add(tembra_frame_info& sum, const tembra_frame_info& call) {
  const int frame_bytes = sum.frame_bytes + call.frame_bytes;
  const int junk_bytes = sum.junk_bytes + call.junk_bytes;
  const int tag_bytes = sum.tag_bytes + call.tag_bytes;
  sum = call;
  sum.frame_bytes = frame_bytes;
  sum.junk_bytes = junk_bytes;
  sum.tag_bytes = tag_bytes;
}

// One call of tembra_feed_decode: frames are decoded from the bytes held
// until one gives a status for the caller (tags and junk that the decoder
// settles on the way are used and summed into the info).
int decode(tembra_feed* feed, tembra::Decoder::Pcm pcm, int& samples) {
  samples = 0;
  if (feed == nullptr) return TEMBRA_NO_FRAME;
  tembra_frame_info& info = feed->info;
  info = tembra_frame_info{};
  if (feed->final_status != TEMBRA_OK) {
    info.status = feed->final_status;
    return feed->final_status;
  }
  tembra::Decoder& decoder = feed->decoder.decoder;
  decoder.set_end_of_input(feed->ended);
  for (;;) {
    tembra_frame_info call{};
    // Each round uses bytes or returns, so the loop ends.
    const int got = decoder.decode_frame(feed->bytes + feed->begin, feed->end - feed->begin, pcm, call);
    add(info, call);
    feed->begin += static_cast<size_t>(call.frame_bytes);
    switch (call.status) {
      case TEMBRA_NEED_MORE_DATA:
        // A call's sums stay far from overflowing: after a gigabyte of
        // tags and junk it returns, and the next one goes on.
        if (call.frame_bytes > 0 && (feed->ended || feed->begin < feed->end) && info.frame_bytes < (1 << 30))
          continue;
        if (!feed->ended || call.frame_bytes > 0) return info.status;
        // At the end of the input: a last frame cut short; nothing follows.
        feed->final_status = info.status = TEMBRA_NO_FRAME;
        return TEMBRA_NO_FRAME;
      case TEMBRA_NO_FRAME:
      case TEMBRA_CHANNELS_CHANGED:
      case TEMBRA_RATE_CHANGED:
        feed->final_status = call.status;
        return call.status;
      default:
        samples = got;
        return call.status;
    }
  }
}

}  // namespace

extern "C" {

tembra_feed* tembra_feed_new(void) {
  constexpr size_t alignment = alignof(tembra_feed);
  constexpr size_t size = (sizeof(tembra_feed) + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, size);
  if (memory == nullptr) return nullptr;
  return ::new (memory) tembra_feed;
}

void tembra_feed_free(tembra_feed* feed) {
  if (feed == nullptr) return;
  std::free(feed->bytes);
  feed->~tembra_feed();
  std::free(feed);
}

void tembra_feed_reset(tembra_feed* feed) {
  if (feed == nullptr) return;
  feed->decoder.decoder.reset();
  feed->begin = feed->end = 0;
  feed->ended = false;
  feed->final_status = TEMBRA_OK;
  feed->info = tembra_frame_info{};
}

tembra_decoder* tembra_feed_decoder(tembra_feed* feed) { return feed != nullptr ? &feed->decoder : nullptr; }

int tembra_feed_push(tembra_feed* feed, const void* data, size_t size) {
  if (feed == nullptr || (data == nullptr && size > 0) || feed->ended) return TEMBRA_ERROR_ARGUMENT;
  if (size == 0) return TEMBRA_ERROR_NONE;
  if (!make_room(*feed, size)) return TEMBRA_ERROR_MEMORY;
  std::memcpy(feed->bytes + feed->end, data, size);
  feed->end += size;
  return TEMBRA_ERROR_NONE;
}

int tembra_feed_end(tembra_feed* feed) {
  if (feed == nullptr) return TEMBRA_ERROR_ARGUMENT;
  feed->ended = true;
  return TEMBRA_ERROR_NONE;
}

int tembra_feed_decode(tembra_feed* feed, const short** pcm, size_t* samples) {
  int got = 0;
  const int status = decode(feed, tembra::Decoder::Pcm{feed != nullptr ? feed->pcm16 : nullptr, nullptr}, got);
  if (pcm != nullptr) *pcm = feed != nullptr ? feed->pcm16 : nullptr;
  if (samples != nullptr) *samples = static_cast<size_t>(got);
  return status;
}

int tembra_feed_decode_f32(tembra_feed* feed, const float** pcm, size_t* samples) {
  int got = 0;
  const int status = decode(feed, tembra::Decoder::Pcm{nullptr, feed != nullptr ? feed->pcm32 : nullptr}, got);
  if (pcm != nullptr) *pcm = feed != nullptr ? feed->pcm32 : nullptr;
  if (samples != nullptr) *samples = static_cast<size_t>(got);
  return status;
}

const tembra_frame_info* tembra_feed_frame_info(const tembra_feed* feed) {
  return feed != nullptr ? &feed->info : nullptr;
}

size_t tembra_feed_buffered(const tembra_feed* feed) { return feed != nullptr ? feed->end - feed->begin : 0; }

}  // extern "C"
