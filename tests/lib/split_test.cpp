// The decoder's output never depends on how its caller splits the input:
// every test stream, pushed into a feed whole, in chunks of random sizes
// and one byte at a time, gives the same PCM, the same frames (status and
// samples of every call that is not a request for more data) and the same
// totals of junk and tag bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

namespace fs = std::filesystem;

// What one way of feeding a stream gives.
struct SplitRun {
  std::vector<int16_t> pcm;
  std::vector<std::pair<int, int>> frames;  // status and samples of every call but NEED_MORE_DATA
  size_t junk_bytes = 0;
  size_t tag_bytes = 0;
  size_t consumed = 0;
};

// Pushes stream into the feed as a reader does: next_piece(offset) bytes at
// a time (at least 1) whenever a call needs more data, and the end once all
// are pushed. The stream ends with a call that finds no further frame, or
// refuses to go on.
template <typename NextPiece>
SplitRun decode_split(tembra_feed* feed, const std::vector<uint8_t>& stream, NextPiece next_piece) {
  tembra_feed_reset(feed);
  SplitRun run;
  size_t fed = 0;  // of the stream, into the feed
  for (size_t calls = 0; calls < 100 * stream.size() + 100; ++calls) {
    const short* pcm = nullptr;
    size_t samples = 0;
    const int status = tembra_feed_decode(feed, &pcm, &samples);
    const tembra_frame_info& info = *tembra_feed_frame_info(feed);
    run.junk_bytes += static_cast<size_t>(info.junk_bytes);
    run.tag_bytes += static_cast<size_t>(info.tag_bytes);
    run.consumed += static_cast<size_t>(info.frame_bytes);
    if (status == TEMBRA_NEED_MORE_DATA) {
      if (fed == stream.size()) {
        tembra_feed_end(feed);
        continue;
      }
      const size_t n = std::min(std::max<size_t>(next_piece(fed), 1), stream.size() - fed);
      EXPECT_EQ(tembra_feed_push(feed, stream.data() + fed, n), TEMBRA_ERROR_NONE);
      fed += n;
      continue;
    }
    run.frames.emplace_back(status, static_cast<int>(samples));
    run.pcm.insert(run.pcm.end(), pcm, pcm + samples * static_cast<size_t>(info.channels));
    if (status == TEMBRA_NO_FRAME || status == TEMBRA_CHANNELS_CHANGED || status == TEMBRA_RATE_CHANGED) return run;
  }
  ADD_FAILURE() << "no end after " << 100 * stream.size() + 100 << " calls";
  return run;
}

struct Case {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The first n bytes of bytes.
template <typename Bytes>
std::vector<uint8_t> prefix(const Bytes& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<Case> files_in(const fs::path& dir, const std::string& extension) {
  std::vector<Case> cases;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!extension.empty() && entry.path().extension() != extension) continue;
    cases.push_back({entry.path().filename().string(), read_file(entry.path().string())});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

// A run of Layer II frames (l2-fl12, 49 frames of 576 bytes, over and over).
std::vector<uint8_t> layer2_frames(size_t frames) {
  const std::vector<uint8_t> all = read_file(vector("l2-fl12.bit"));
  std::vector<uint8_t> out;
  while (out.size() < 576 * frames) out.insert(out.end(), all.begin(), all.end());
  out.resize(576 * frames);
  return out;
}

// l3-si relabelled as free format (bit rate index 0, every frame as long as
// it was).
std::vector<uint8_t> free_format_stream() {
  std::vector<std::vector<uint8_t>> frames = split_frames(read_file(vector("l3-si.bit")));
  for (auto& frame : frames) frame[2] &= 0x0F;
  return join_frames(frames);
}

// An ID3v2 tag whose size field claims 256 MB: a text frame, then the
// stream.
std::vector<uint8_t> lying_id3v2() {
  Bytes tag = make_id3v2(0);
  for (size_t i = 6; i < 10; ++i) tag[i] = 0x7F;
  append_text(tag, "TIT2");
  append_be(tag, 12, 4);
  append_be(tag, 0, 2);
  append_text(tag, "\x03" "Lying size!");
  return tag;
}

// A WAVE_FORMAT_MPEGLAYER3 file as ffmpeg writes one: fmt, fact and LIST
// chunks before the data chunk.
// A longer LIST chunk (list_bytes more) must be stepped over across calls.
std::vector<uint8_t> riff_wave(const std::vector<uint8_t>& mp3, uint32_t list_bytes = 0) {
  Bytes out;
  append_text(out, "RIFF");
  append_le(out, static_cast<uint32_t>(4 + 8 + 30 + 8 + 4 + 8 + 26 + list_bytes + 8 + mp3.size()), 4);
  append_text(out, "WAVE");
  append_text(out, "fmt ");
  append_le(out, 30, 4);
  append_le(out, 0x55, 2);      // MPEG Layer III
  append_le(out, 2, 2);         // channels
  append_le(out, 44100, 4);
  append_le(out, 16000, 4);     // bytes per second
  append_le(out, 1, 2);         // block align
  append_le(out, 0, 2);         // bits per sample
  append_le(out, 12, 2);        // extra bytes
  append_le(out, 1, 2);
  append_le(out, 2, 4);
  append_le(out, 417, 2);
  append_le(out, 1, 2);
  append_le(out, 1393, 2);
  append_text(out, "fact");
  append_le(out, 4, 4);
  append_le(out, 10000, 4);
  append_text(out, "LIST");
  append_le(out, 25 + list_bytes, 4);  // an odd length: padded to 26
  append_text(out, "INFOISFT");
  append_le(out, 13 + list_bytes, 4);
  append_text(out, "Lavf60.16.10");
  out.resize(out.size() + list_bytes, 'x');
  out.push_back(0);
  out.push_back(0);             // the pad byte
  append_text(out, "data");
  append_le(out, static_cast<uint32_t>(mp3.size()), 4);
  append(out, mp3);
  return out;
}

// Frames with bytes flipped here and there (a fixed pattern per seed).
std::vector<uint8_t> damaged(std::vector<uint8_t> stream, unsigned seed, size_t flips) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < flips; ++i) {
    const size_t at = random() % stream.size();
    stream[at] = static_cast<uint8_t>(stream[at] ^ (1u << (random() % 8)));
  }
  return stream;
}

std::vector<Case> hand_made_cases() {
  std::vector<Case> cases;
  const std::vector<uint8_t> l2 = layer2_frames(12);
  cases.push_back({"free_format_after_junk", concat(junk(1000, 0x55), free_format_stream())});
  cases.push_back({"free_format_after_id3v2", concat(make_id3v2(300), free_format_stream())});
  cases.push_back({"trailing_id3v1", concat(l2, make_id3v1())});
  cases.push_back({"trailing_ape_and_id3v1", concat(concat(l2, make_ape(100, true)), make_id3v1())});
  cases.push_back({"trailing_junk", concat(l2, junk(3000))});
  cases.push_back({"trailing_cut_id3v1", concat(l2, prefix(make_id3v1(), 60))});
  cases.push_back({"tags_and_junk_between_frames",
                   concat(concat(concat(layer2_frames(3), make_id3v2(2000)), junk(77)), layer2_frames(4))});
  cases.push_back({"id3v2_longer_than_a_buffer", concat(make_id3v2(200000), l2)});
  cases.push_back({"lying_id3v2_small_file", concat(lying_id3v2(), layer2_frames(14))});
  cases.push_back({"lying_id3v2_129k_file", concat(lying_id3v2(), layer2_frames(229))});
  cases.push_back({"lying_id3v2_before_junk", concat(concat(lying_id3v2(), junk(500)), l2)});
  cases.push_back({"riff_wave", riff_wave(first_bytes(vector("l3-si.bit"), 30000))});
  // A frame found by searching, followed by a Lyrics3 magic that opens no
  // well-formed block.
  Bytes false_lyrics = concat(junk(100), layer2_frames(1));
  append_text(false_lyrics, "LYRICSBEGIN");
  false_lyrics.resize(false_lyrics.size() + 6000, 'z');
  cases.push_back({"false_lyrics_magic", concat(false_lyrics, layer2_frames(3))});
  cases.push_back({"riff_with_a_long_list_chunk", riff_wave(layer2_frames(20), 100000)});
  cases.push_back({"riff_cut_short", prefix(riff_wave({}), 30)});
  cases.push_back({"riff_header_later", concat(l2, riff_wave(l2))});
  for (const char* name : {"l3-si.bit", "l2-fl12.bit", "l1-fl3.bit", "l3-test46.bit", "M2L3_compl24.bit"}) {
    const std::vector<uint8_t> stream = read_file(vector(name));
    for (unsigned seed : {1u, 2u, 3u})
      cases.push_back({std::string("damaged_") + name + "_" + std::to_string(seed),
                       damaged(stream, seed, stream.size() / 500)});
  }
  return cases;
}

std::vector<Case> all_cases() {
  const fs::path source(TEMBRA_SOURCE_DIR);
  std::vector<Case> cases = files_in(source / "tests" / "vectors", ".bit");
  for (const std::string dir : {"tests/golden/streams", "tests/regressions/stream"})
    for (Case& c : files_in(source / dir, "")) cases.push_back(std::move(c));
  for (Case& c : files_in(source / "tests" / "tags", ".mp3")) cases.push_back(std::move(c));
  for (Case& c : hand_made_cases()) cases.push_back(std::move(c));
  return cases;
}

void expect_same(const SplitRun& whole, const SplitRun& split, const std::string& how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(split.frames, whole.frames);
  EXPECT_TRUE(split.pcm == whole.pcm) << "PCM differs";
  EXPECT_EQ(split.junk_bytes, whole.junk_bytes);
  EXPECT_EQ(split.tag_bytes, whole.tag_bytes);
  EXPECT_EQ(split.consumed, whole.consumed);
}

TEST(SplitInput, EverySplitGivesTheSameOutput) {
  const std::unique_ptr<tembra_feed, void (*)(tembra_feed*)> feed(tembra_feed_new(), tembra_feed_free);
  ASSERT_TRUE(feed);
  const std::vector<Case> cases = all_cases();
  ASSERT_GT(cases.size(), 60u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SplitRun whole = decode_split(feed.get(), c.bytes, [](size_t) { return SIZE_MAX; });
    for (unsigned seed : {11u, 12u}) {
      std::mt19937 random(seed);
      const SplitRun chunked = decode_split(feed.get(), c.bytes, [&](size_t) {
        // Mostly small pieces, now and then a large one.
        return static_cast<size_t>(random() % 4 == 0 ? 1 + random() % 65536 : 1 + random() % 3000);
      });
      expect_same(whole, chunked, "random chunks, seed " + std::to_string(seed));
    }
    expect_same(whole, decode_split(feed.get(), c.bytes, [](size_t) { return size_t{1}; }), "byte by byte");
  }
}

// The cases above that the split once changed decode as they should.
TEST(SplitInput, HandMadeCasesDecode) {
  const std::unique_ptr<tembra_feed, void (*)(tembra_feed*)> feed(tembra_feed_new(), tembra_feed_free);
  auto whole = [&](const std::vector<uint8_t>& bytes) {
    return decode_split(feed.get(), bytes, [](size_t) { return SIZE_MAX; });
  };
  const SplitRun free_format = whole(concat(junk(1000, 0x55), free_format_stream()));
  EXPECT_EQ(free_format.pcm, whole(free_format_stream()).pcm);
  EXPECT_EQ(free_format.junk_bytes, 1000u);

  const std::vector<uint8_t> l2 = layer2_frames(12);
  const SplitRun id3v1 = whole(concat(l2, make_id3v1()));
  EXPECT_EQ(id3v1.tag_bytes, 128u);
  EXPECT_EQ(id3v1.junk_bytes, 0u);
  EXPECT_EQ(id3v1.consumed, l2.size() + 128);
  EXPECT_EQ(id3v1.frames.back().first, TEMBRA_NO_FRAME);

  // A damaged ID3v2 size: the tag ends where the frames begin, in a small
  // file and in one larger than a reader's buffer.
  for (const size_t frames : {size_t{14}, size_t{230}}) {
    const std::vector<uint8_t> stream = layer2_frames(frames);
    const SplitRun lying = whole(concat(lying_id3v2(), stream));
    EXPECT_EQ(lying.pcm, whole(stream).pcm);
    EXPECT_EQ(lying.tag_bytes, lying_id3v2().size());
    EXPECT_EQ(lying.junk_bytes, 0u);
  }

  const std::vector<uint8_t> mp3 = first_bytes(vector("l3-si.bit"), 30000);
  for (const uint32_t list_bytes : {0u, 100000u}) {
    const SplitRun riff = whole(riff_wave(mp3, list_bytes));
    EXPECT_EQ(riff.pcm, whole(mp3).pcm);
    EXPECT_EQ(riff.junk_bytes, 0u);
    EXPECT_EQ(riff.tag_bytes, riff_wave(mp3, list_bytes).size() - mp3.size());
  }
  // Only at the start of a stream: later the same bytes are junk.
  const SplitRun later = whole(concat(l2, riff_wave(l2)));
  EXPECT_GT(later.junk_bytes, 0u);
}

}  // namespace
}  // namespace tembra::test
