// The push interface: bytes pushed in pieces of any size decode to exactly
// what tembra_decode_frame gives from the whole stream in one buffer; its
// errors and its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/stream_builder.h"
#include "support/test_support.h"
#include "tembra/tembra.h"

namespace tembra::test {
namespace {

using FeedPtr = std::unique_ptr<tembra_feed, void (*)(tembra_feed*)>;

FeedPtr new_feed() { return FeedPtr(tembra_feed_new(), tembra_feed_free); }

// What a stream decodes to: the samples, the status and samples of every
// frame (and of the end), and the sums of the bytes used.
struct Decoded {
  // A run fills one of the two sample vectors, chosen by its f32 flag; the other stays empty on
  // both sides of a comparison.
  std::vector<int16_t> pcm;
  std::vector<float> pcm_f32;
  std::vector<std::pair<int, int>> frames;
  long junk_bytes = 0;
  long tag_bytes = 0;
  long used = 0;

  // Float samples are compared with ==, without a tolerance: the way a stream is cut up must not
  // change the result at all.
  bool operator==(const Decoded&) const = default;
};

// Other statuses, such as that of a damaged frame, are recorded and decoding goes on behind them.
bool ends_stream(int status) {
  return status == TEMBRA_NO_FRAME || status == TEMBRA_CHANNELS_CHANGED || status == TEMBRA_RATE_CHANGED;
}

// The whole stream through the frame interface, one buffer with the end of
// input; a last frame cut short ends it as the feed's NO_FRAME does.
Decoded decode_whole(const std::vector<uint8_t>& stream, bool f32) {
  Decoded out;
  const std::unique_ptr<tembra_decoder, void (*)(tembra_decoder*)> dec(tembra_decoder_new(), tembra_decoder_free);
  tembra_decoder_set_end_of_input(dec.get(), 1);
  short pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
  float pcm_f32[TEMBRA_MAX_SAMPLES_PER_FRAME];
  size_t at = 0;
  for (;;) {
    tembra_frame_info info;
    const int samples = f32 ? tembra_decode_frame_f32(dec.get(), stream.data() + at, stream.size() - at, pcm_f32, &info)
                            : tembra_decode_frame(dec.get(), stream.data() + at, stream.size() - at, pcm, &info);
    // The position moves before the status is looked at, since a call that yields no frame may
    // still have used up junk or tag bytes.
    at += static_cast<size_t>(info.frame_bytes);
    out.junk_bytes += info.junk_bytes;
    out.tag_bytes += info.tag_bytes;
    out.used += info.frame_bytes;
    // With progress the call is repeated on what is left. Without it the remaining bytes can never
    // make a frame, so the end is recorded as NO_FRAME with 0 samples, the entry the feed is
    // expected to give.
    if (info.status == TEMBRA_NEED_MORE_DATA) {
      if (info.frame_bytes > 0) continue;
      out.frames.emplace_back(TEMBRA_NO_FRAME, 0);
      return out;
    }
    out.frames.emplace_back(info.status, samples);
    // The sample count is per channel and the buffer is interleaved, so a stereo frame of 1152
    // samples holds 2304 values.
    const size_t values = static_cast<size_t>(samples * info.channels);
    if (f32)
      out.pcm_f32.insert(out.pcm_f32.end(), pcm_f32, pcm_f32 + values);
    else
      out.pcm.insert(out.pcm.end(), pcm, pcm + values);
    if (ends_stream(info.status)) return out;
  }
}

// The stream pushed into a feed in pieces of piece(offset) bytes, each when
// the feed asks for more.
Decoded decode_pushed(tembra_feed* feed, const std::vector<uint8_t>& stream, bool f32,
                      const std::function<size_t(size_t)>& piece) {
  Decoded out;
  // The caller hands in the same feed for stream after stream, so anything a reset left behind
  // would show as a difference in the next comparison.
  tembra_feed_reset(feed);
  size_t pushed = 0;
  // The limit turns an endless loop into a failure. Pieces of one byte need a push for each byte
  // plus a call for each frame, well below four calls a byte; the extra 100 serve very short and
  // empty streams.
  for (size_t calls = 0; calls < 4 * stream.size() + 100; ++calls) {
    const short* pcm = nullptr;
    const float* pcm_f32 = nullptr;
    size_t samples = 0;
    const int status = f32 ? tembra_feed_decode_f32(feed, &pcm_f32, &samples) : tembra_feed_decode(feed, &pcm, &samples);
    const tembra_frame_info& info = *tembra_feed_frame_info(feed);
    EXPECT_EQ(info.status, status);
    // The sums are taken on every call, also when more data is asked for, because junk and tags
    // may be used up before a frame is complete.
    out.junk_bytes += info.junk_bytes;
    out.tag_bytes += info.tag_bytes;
    out.used += info.frame_bytes;
    if (status == TEMBRA_NEED_MORE_DATA) {
      EXPECT_EQ(samples, 0u);
      // The end is announced only when the feed asks for more with nothing left to push, so frames
      // still held are decoded before it.
      if (pushed == stream.size()) {
        EXPECT_EQ(tembra_feed_end(feed), TEMBRA_ERROR_NONE);
        continue;
      }
      // At least one byte, so that each push makes progress, and at most what is left: pieces of
      // 417 from 1000 bytes are 417, 417 and 166, and SIZE_MAX becomes the whole stream.
      const size_t n = std::min(std::max<size_t>(piece(pushed), 1), stream.size() - pushed);
      EXPECT_EQ(tembra_feed_push(feed, stream.data() + pushed, n), TEMBRA_ERROR_NONE);
      pushed += n;
      continue;
    }
    out.frames.emplace_back(status, static_cast<int>(samples));
    // The feed lends a pointer to its samples; they are copied here, before it is called again.
    const size_t values = samples * static_cast<size_t>(info.channels);
    if (f32)
      out.pcm_f32.insert(out.pcm_f32.end(), pcm_f32, pcm_f32 + values);
    else
      out.pcm.insert(out.pcm.end(), pcm, pcm + values);
    if (ends_stream(status)) return out;
  }
  ADD_FAILURE() << "the feed went round in circles";
  return out;
}

struct Chunking {
  std::string name;
  std::function<size_t(size_t)> piece;  // bytes of the piece pushed at an offset
};

std::vector<Chunking> chunkings() {
  // The generator sits behind a shared pointer because std::function copies its target: all copies
  // draw from one sequence. The fixed seed makes the pieces, of 1 to 5000 bytes, the same in each
  // run.
  auto random_pieces = [](unsigned seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [random](size_t) { return static_cast<size_t>(1 + (*random)() % 5000); };
  };
  // In a_byte_then_a_lot offset 0 gives one byte and offset 1 gives 20000; the next offset, 20001,
  // is odd again, so all later pieces are large.
  return {
      {"whole", [](size_t) { return SIZE_MAX; }},
      {"one_byte", [](size_t) { return size_t{1}; }},
      {"three_bytes", [](size_t) { return size_t{3}; }},
      {"417_bytes", [](size_t) { return size_t{417}; }},
      {"64_KiB", [](size_t) { return size_t{65536}; }},
      {"a_byte_then_a_lot", [](size_t offset) { return offset % 2 == 0 ? size_t{1} : size_t{20000}; }},
      {"random_pieces", random_pieces(7)},
  };
}

struct Stream {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The first frames of a Layer II vector at 48 kHz (576 bytes each) and of
// one at 32 kHz (864 bytes each).
std::vector<uint8_t> frames_48k(size_t count) { return first_bytes(vector("l2-fl12.bit"), 576 * count); }
// The multipliers must equal the frame sizes, or the streams built from these would be cut inside
// a frame. 144 * 192000 / 32000 is 864, and the same bit rate at 48 kHz gives 576.
std::vector<uint8_t> frames_32k(size_t count) { return first_bytes(vector("l2-fl10.bit"), 864 * count); }

// Beside whole files these cover the places where a cut may matter: between tag, junk and frames,
// in a last frame with 100 of its 576 bytes, at a change of rate, and streams without any frame.
std::vector<Stream> streams() {
  return {
      {"layer3", read_file(vector("l3-si.bit"))},
      {"layer2_with_crc", read_file(vector("l2-fl12.bit"))},
      {"layer1", read_file(vector("l1-fl3.bit"))},
      {"lower_rates", read_file(vector("M2L3_compl24.bit"))},
      {"wrong_crc", read_file(vector("ILL2_wrongcrc.bit"))},
      {"tags_and_junk",
       concat(concat(concat(concat(make_id3v2(3000), frames_48k(5)), junk(333)), frames_48k(4)), make_id3v1())},
      {"last_frame_cut", concat(frames_48k(3), first_bytes(vector("l2-fl12.bit"), 100))},
      {"rate_change", concat(frames_48k(4), frames_32k(3))},
      {"empty", {}},
      {"junk_only", junk(5000)},
  };
}

class FeedChunking : public testing::TestWithParam<Chunking> {};

TEST_P(FeedChunking, GivesWhatTheWholeBufferGives) {
  // One feed decodes all streams in both sample formats, so the test also covers a reset after
  // each way a stream can end.
  const FeedPtr feed = new_feed();
  ASSERT_TRUE(feed);
  for (const Stream& s : streams()) {
    SCOPED_TRACE(s.name);
    for (const bool f32 : {false, true}) {
      const Decoded whole = decode_whole(s.bytes, f32);
      const Decoded pushed = decode_pushed(feed.get(), s.bytes, f32, GetParam().piece);
      // The frame list is compared on its own first because gtest can print where it differs; the
      // full comparison after it only says yes or no.
      EXPECT_EQ(pushed.frames, whole.frames) << (f32 ? "f32" : "s16");
      EXPECT_TRUE(pushed == whole) << (f32 ? "f32" : "s16");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, FeedChunking, testing::ValuesIn(chunkings()),
                         [](const testing::TestParamInfo<Chunking>& param) { return param.param.name; });

TEST(Feed, AsksForBytesUntilItIsEnded) {
  const FeedPtr feed = new_feed();
  const short* pcm = nullptr;
  // A value other than zero, so the check below proves that the call writes the count even when it
  // has no frame.
  size_t samples = 7;
  EXPECT_EQ(tembra_feed_decode(feed.get(), &pcm, &samples), TEMBRA_NEED_MORE_DATA);
  EXPECT_EQ(samples, 0u);
  // Both output pointers may be null; the status is still returned.
  EXPECT_EQ(tembra_feed_decode(feed.get(), nullptr, nullptr), TEMBRA_NEED_MORE_DATA);
  const std::vector<uint8_t> stream = frames_48k(2);
  // Half a frame: more is needed, and the bytes stay held.
  ASSERT_EQ(tembra_feed_push(feed.get(), stream.data(), 100), TEMBRA_ERROR_NONE);
  EXPECT_EQ(tembra_feed_decode(feed.get(), &pcm, &samples), TEMBRA_NEED_MORE_DATA);
  EXPECT_EQ(tembra_feed_buffered(feed.get()), 100u);
  ASSERT_EQ(tembra_feed_push(feed.get(), stream.data() + 100, stream.size() - 100), TEMBRA_ERROR_NONE);
  EXPECT_EQ(tembra_feed_decode(feed.get(), &pcm, &samples), TEMBRA_OK);
  EXPECT_EQ(samples, 1152u);
  EXPECT_EQ(tembra_feed_frame_info(feed.get())->layer, 2);
  // One of the two 576-byte frames is used up and the other stays held.
  EXPECT_EQ(tembra_feed_buffered(feed.get()), stream.size() / 2);
  // The next frame is expected where the first ended.
  EXPECT_EQ(tembra_feed_decode(feed.get(), &pcm, &samples), TEMBRA_OK);
  EXPECT_EQ(tembra_feed_buffered(feed.get()), 0u);
  // Nothing is held: another frame may follow until the end says not.
  EXPECT_EQ(tembra_feed_decode(feed.get(), &pcm, &samples), TEMBRA_NEED_MORE_DATA);
  // Only this call turns the request for more data into NO_FRAME; an empty feed alone does not
  // mean the end.
  ASSERT_EQ(tembra_feed_end(feed.get()), TEMBRA_ERROR_NONE);
  // The end repeats.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tembra_feed_decode(feed.get(), &pcm, &samples), TEMBRA_NO_FRAME);
    EXPECT_EQ(samples, 0u);
  }
}

TEST(Feed, PushesAfterTheEndAndBadArgumentsAreRefused) {
  const FeedPtr feed = new_feed();
  const uint8_t byte = 0;
  // A null pointer is refused only with a length above zero; pushing nothing from null is
  // accepted.
  EXPECT_EQ(tembra_feed_push(feed.get(), nullptr, 1), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_feed_push(feed.get(), nullptr, 0), TEMBRA_ERROR_NONE);
  EXPECT_EQ(tembra_feed_push(nullptr, &byte, 1), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_feed_end(nullptr), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_feed_decode(nullptr, nullptr, nullptr), TEMBRA_NO_FRAME);
  EXPECT_EQ(tembra_feed_decode_f32(nullptr, nullptr, nullptr), TEMBRA_NO_FRAME);
  EXPECT_EQ(tembra_feed_frame_info(nullptr), nullptr);
  EXPECT_EQ(tembra_feed_decoder(nullptr), nullptr);
  EXPECT_EQ(tembra_feed_buffered(nullptr), 0u);
  // Reset and free return no status, so a null feed passes here if the calls simply come back.
  tembra_feed_reset(nullptr);
  tembra_feed_free(nullptr);

  ASSERT_EQ(tembra_feed_end(feed.get()), TEMBRA_ERROR_NONE);
  // The refused byte must not be kept either, which the count of held bytes confirms.
  EXPECT_EQ(tembra_feed_push(feed.get(), &byte, 1), TEMBRA_ERROR_ARGUMENT);
  EXPECT_EQ(tembra_feed_buffered(feed.get()), 0u);
  EXPECT_EQ(tembra_feed_decode(feed.get(), nullptr, nullptr), TEMBRA_NO_FRAME);
}

TEST(Feed, AChangeOfFormatEndsTheStreamAndRepeats) {
  const FeedPtr feed = new_feed();
  // Of 2880 bytes pushed, the two 48 kHz frames use 1152, which leaves the 1728 bytes checked at
  // the end.
  const std::vector<uint8_t> stream = concat(frames_48k(2), frames_32k(2));
  ASSERT_EQ(tembra_feed_push(feed.get(), stream.data(), stream.size()), TEMBRA_ERROR_NONE);
  ASSERT_EQ(tembra_feed_end(feed.get()), TEMBRA_ERROR_NONE);
  EXPECT_EQ(tembra_feed_decode(feed.get(), nullptr, nullptr), TEMBRA_OK);
  EXPECT_EQ(tembra_feed_decode(feed.get(), nullptr, nullptr), TEMBRA_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(tembra_feed_decode(feed.get(), nullptr, nullptr), TEMBRA_RATE_CHANGED);
  }
  // The refused frames stay held.
  EXPECT_EQ(tembra_feed_buffered(feed.get()), 2u * 864u);
}

TEST(Feed, ResetStartsANewStreamWithTheSettings) {
  const FeedPtr feed = new_feed();
  // The setting is made once, before any reset. Each pass of the loop resets the feed, so one
  // output channel on both streams shows that it survives.
  tembra_decoder_set_channels(tembra_feed_decoder(feed.get()), TEMBRA_CHANNELS_LEFT);
  const std::vector<uint8_t> layer2 = read_file(vector("l2-fl12.bit"));
  const std::vector<uint8_t> layer3 = read_file(vector("l3-si.bit"));
  for (const auto* stream : {&layer2, &layer3}) {
    tembra_feed_reset(feed.get());
    ASSERT_EQ(tembra_feed_push(feed.get(), stream->data(), stream->size()), TEMBRA_ERROR_NONE);
    ASSERT_EQ(tembra_feed_end(feed.get()), TEMBRA_ERROR_NONE);
    int status;
    // The loop ends only at NO_FRAME. A change of format would repeat for ever, so the assertion
    // inside stops the test on it.
    while ((status = tembra_feed_decode(feed.get(), nullptr, nullptr)) != TEMBRA_NO_FRAME) {
      ASSERT_FALSE(ends_stream(status)) << status;
      if (status == TEMBRA_OK) {
        EXPECT_EQ(tembra_feed_frame_info(feed.get())->channels, 1);
      }
    }
    // Guards against a stream that gave no good frame, for which the channel check would never
    // have run.
    EXPECT_GT(tembra_decoder_samples_output(tembra_feed_decoder(feed.get())), 0u);
  }
}

}  // namespace
}  // namespace tembra::test
