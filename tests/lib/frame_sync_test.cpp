// Frame sync: which words are headers, and where the first confirmed frame
// of a byte stream starts among junk and tags.
#include <gtest/gtest.h>

#include "frame/frame_header.h"
#include "frame/frame_sync.h"
#include "support/stream_builder.h"

namespace tembra {
namespace {

using test::Bytes;
using test::HeaderFields;

// The fields are the version code (3 is MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved), layer number,
// bit rate index, frequency index, padding, mode and checksum flag. The mask damages bits after
// the word is built, for faults the fields do not express, such as a missing sync bit.
struct HeaderCase {
  const char* name;
  HeaderFields fields;
  uint32_t mask_off;   // header bits cleared after building
  bool valid;
};

class SyncHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SyncHeaderTest, AcceptsHeadersOfEveryVersionWithAFrameLength) {
  const HeaderCase& c = GetParam();
  const uint32_t word = test::make_header(c.fields) & ~c.mask_off;
  SyncHeader header;
  // The rules are left at their defaults, so there is no source of free-format lengths and bit
  // rate index 0 is refused. The header is looked at only for valid words.
  ASSERT_EQ(decode_sync_header(word, {}, header), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(header.layer, c.fields.layer);
  EXPECT_EQ(header.frame_length, test::frame_length(c.fields));
  EXPECT_EQ(header.protected_frame, c.fields.protect);
  // The same length the decoder reads the frame with.
  FrameHeader decoder_header;
  decoder_header.decode_word(word);
  // The sync length counts the four header bytes and the decoder's body size does not: 413 + 4 =
  // 417 for an unpadded 128 kbit/s Layer III frame at 44.1 kHz. If the two disagreed, the search
  // would step to a place where the decoder sees no frame.
  EXPECT_EQ(header.frame_length, decoder_header.frame_body_size() + 4);
}

// Bit 21 is the lowest of the eleven sync bits and bit 28 lies in the first byte. Clearing bits 17
// and 18 gives layer code 0, which is reserved.
INSTANTIATE_TEST_SUITE_P(
    Words, SyncHeaderTest,
    ::testing::Values(
        HeaderCase{"Layer3_128k_44", {3, 3, 9, 0, 0, 1, false}, 0, true},
        HeaderCase{"Layer3_Padded_Protected", {3, 3, 9, 0, 1, 3, true}, 0, true},
        HeaderCase{"Layer2_384k_32", {3, 2, 14, 2, 1, 0, false}, 0, true},
        HeaderCase{"Layer1_384k_48", {3, 1, 12, 1, 0, 0, false}, 0, true},
        HeaderCase{"Layer1_Padded_44", {3, 1, 1, 0, 1, 0, false}, 0, true},
        HeaderCase{"SyncBitMissing", {3, 3, 9, 0, 0, 0, false}, 1u << 21, false},
        HeaderCase{"FirstByteNotFF", {3, 3, 9, 0, 0, 0, false}, 1u << 28, false},
        HeaderCase{"Mpeg2", {2, 3, 9, 0, 0, 0, false}, 0, true},
        HeaderCase{"Mpeg2_Layer1_Padded", {2, 1, 14, 1, 1, 3, false}, 0, true},
        HeaderCase{"Mpeg2_Layer2_16k", {2, 2, 14, 2, 0, 3, true}, 0, true},
        HeaderCase{"Mpeg25", {0, 3, 9, 0, 0, 0, false}, 0, true},
        HeaderCase{"Mpeg25_8k_Padded", {0, 3, 1, 2, 1, 3, false}, 0, true},
        HeaderCase{"VersionReserved", {1, 3, 9, 0, 0, 0, false}, 0, false},
        HeaderCase{"LayerReserved", {3, 3, 9, 0, 0, 0, false}, 3u << 17, false},
        HeaderCase{"FreeFormat", {3, 3, 0, 0, 0, 0, false}, 0, false},
        HeaderCase{"BitrateIndex15", {3, 3, 15, 0, 0, 0, false}, 0, false},
        HeaderCase{"FrequencyReserved", {3, 3, 9, 3, 0, 0, false}, 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SyncHeaderTest, SameStreamComparesVersionLayerAndFrequency) {
  // b keeps the version, layer and frequency of a and changes the rest; c differs from a only in
  // the layer, d only in the frequency.
  SyncHeader a, b, c, d;
  ASSERT_TRUE(decode_sync_header(test::make_header({3, 3, 9, 0, 0, 1, false}), {}, a));
  ASSERT_TRUE(decode_sync_header(test::make_header({3, 3, 14, 0, 1, 3, true}), {}, b));
  ASSERT_TRUE(decode_sync_header(test::make_header({3, 2, 9, 0, 0, 1, false}), {}, c));
  ASSERT_TRUE(decode_sync_header(test::make_header({3, 3, 9, 1, 0, 1, false}), {}, d));
  EXPECT_TRUE(same_stream(a, b));   // bit rate, padding, mode and checksum may change
  EXPECT_FALSE(same_stream(a, c));
  EXPECT_FALSE(same_stream(a, d));
}

const HeaderFields l3{3, 3, 9, 0, 0, 1, false};   // 417-byte frames
// 128 kbit/s in Layer II, which also makes 417-byte frames. Length cannot tell the two streams
// apart, so the tests check the layer of the header found.
const HeaderFields l2{3, 2, 8, 0, 0, 0, false};

// Searches with the default rules and no state carried between calls; the offsets in the result
// count from the start of the data, not from the given position.
SyncResult search(const Bytes& data, bool end_of_file, size_t from = 0) {
  return find_confirmed_header(data, from, end_of_file);
}

TEST(FindConfirmedHeaderTest, CleanStreamStartsAtZero) {
  const Bytes data = test::make_frames(l3, 3);
  const SyncResult r = search(data, true);
  EXPECT_EQ(r.status, SyncStatus::found);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.junk_bytes, 0u);
  EXPECT_EQ(r.header.frame_length, 417u);
}

TEST(FindConfirmedHeaderTest, JunkBeforeFramesIsCounted) {
  Bytes data = test::junk(1000);
  test::append(data, test::make_frames(l3, 2));
  const SyncResult r = search(data, true);
  EXPECT_EQ(r.status, SyncStatus::found);
  EXPECT_EQ(r.offset, 1000u);
  EXPECT_EQ(r.junk_bytes, 1000u);
  EXPECT_EQ(r.tag_bytes, 0u);
}

TEST(FindConfirmedHeaderTest, FalseSyncInJunkIsPassedOver) {
  // A valid header whose frame is followed by junk, not by another header.
  Bytes data = test::junk(20);
  // The header at 20 is valid, but its frame ends at 437, where junk follows. The search has to go
  // on and finds the Layer II pair at 444.
  test::append(data, test::make_frame(l3));
  test::append(data, test::junk(7));
  test::append(data, test::make_frames(l2, 2));
  const SyncResult r = search(data, true);
  EXPECT_EQ(r.status, SyncStatus::found);
  EXPECT_EQ(r.offset, 20u + 417u + 7u);
  EXPECT_EQ(r.header.layer, 2);
}

TEST(FindConfirmedHeaderTest, HeaderOfAnotherStreamDoesNotConfirm) {
  // A Layer III frame followed by a 48 kHz one: neither confirms the other.
  Bytes data = test::make_frame(l3);
  HeaderFields other = l3;
  other.frequency = 1;
  test::append(data, test::make_frame(other));
  // Without these bytes the second frame would end exactly at the end of the file and be confirmed
  // by it. With them neither frame has a proof, and all the data counts as junk.
  test::append(data, test::junk(4));
  const SyncResult r = search(data, true);
  EXPECT_EQ(r.status, SyncStatus::not_found);
  EXPECT_EQ(r.offset, data.size());
  EXPECT_EQ(r.junk_bytes, data.size());
}

TEST(FindConfirmedHeaderTest, LastFrameIsConfirmedByTheEndOfTheFile) {
  Bytes data = test::junk(5);
  test::append(data, test::make_frame(l3));
  const SyncResult at_end = search(data, true);
  EXPECT_EQ(at_end.status, SyncStatus::found);
  EXPECT_EQ(at_end.offset, 5u);
  // Without the end of the file, more data must decide.
  const SyncResult open = search(data, false);
  EXPECT_EQ(open.status, SyncStatus::need_more_data);
  EXPECT_EQ(open.offset, 5u);
  // The frame and what follows it: a header or the longest tag magic.
  EXPECT_EQ(open.wanted, 417u + 11u);
  EXPECT_EQ(open.junk_bytes, 5u);
}

TEST(FindConfirmedHeaderTest, FrameCutByTheEndOfTheFileIsNotConfirmed) {
  Bytes data = test::make_frame(l3);
  // The header promises 417 bytes and only 300 are there. An open stream may still bring the rest;
  // at the end of the file the frame can never be completed.
  data.resize(300);
  EXPECT_EQ(search(data, true).status, SyncStatus::not_found);
  EXPECT_EQ(search(data, false).status, SyncStatus::need_more_data);
}

TEST(FindConfirmedHeaderTest, ShortOrEmptyData) {
  const Bytes empty;
  EXPECT_EQ(search(empty, true).status, SyncStatus::not_found);
  EXPECT_EQ(search(empty, false).status, SyncStatus::need_more_data);
  // Three bytes that could begin a header: they must be kept at offset 0 while more may come, and
  // count for nothing at the end of the file.
  const Bytes partial{0xFF, 0xFB, 0x90};
  const SyncResult r = search(partial, false);
  EXPECT_EQ(r.status, SyncStatus::need_more_data);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(search(partial, true).status, SyncStatus::not_found);
  const Bytes start_past_end = test::make_frames(l3, 1);
  // A start beyond the end must give a plain result; a remaining length computed by unsigned
  // subtraction would wrap round to a huge number.
  EXPECT_EQ(search(start_past_end, true, start_past_end.size() + 10).status, SyncStatus::not_found);
}

TEST(FindConfirmedHeaderTest, TagsAreSteppedOverWhole) {
  // The ID3v2 body holds a valid-looking frame pair that must not be found.
  Bytes inside = test::make_frames(l3, 2);
  Bytes tag = test::make_id3v2(static_cast<uint32_t>(inside.size()) + 10);
  // Five bytes into the body, behind the 10-byte tag header. The body is 10 bytes longer than the
  // 834 bytes of frames, so the copy ends inside it.
  std::copy(inside.begin(), inside.end(), tag.begin() + 15);
  Bytes data = tag;
  test::append(data, test::make_id3v2(50));
  test::append(data, test::junk(3));
  test::append(data, test::make_frames(l2, 2));
  const SyncResult r = search(data, true);
  EXPECT_EQ(r.status, SyncStatus::found);
  // The first tag has 854 bytes and the second 60, and 3 bytes of junk follow, so the pair starts
  // at 917.
  EXPECT_EQ(r.offset, tag.size() + 60 + 3);
  EXPECT_EQ(r.tag_bytes, tag.size() + 60);
  EXPECT_EQ(r.junk_bytes, 3u);
  EXPECT_EQ(r.header.layer, 2);
}

TEST(FindConfirmedHeaderTest, Id3v2TagLongerThanTheDataIsReadThrough) {
  Bytes data = test::make_id3v2(5000);
  test::append(data, test::make_frames(l3, 2));
  const Bytes first(data.begin(), data.begin() + 1000);
  // The state carries the unread part of a tag from one call to the next. The tag has 5010 bytes
  // with its header, so after 1000 of them 4010 are left.
  SearchState state;
  const SyncResult r = find_confirmed_header(first, 0, false, {}, &state);
  EXPECT_EQ(r.status, SyncStatus::need_more_data);
  EXPECT_EQ(r.offset, 1000u);
  EXPECT_EQ(r.tag_bytes, 1000u);
  EXPECT_EQ(r.junk_bytes, 0u);
  // All 1000 bytes are already used as tag bytes, so the caller can drop them and need not hold
  // the whole tag in memory.
  EXPECT_FALSE(r.tag_pending);
  EXPECT_EQ(state.id3v2_left, 4010u);
  // The rest, with what the search carried over: the frames after the tag.
  const Bytes rest(data.begin() + 1000, data.end());
  // The same state must be passed with the bytes that follow directly. Offset and tag bytes count
  // within this call alone, so both are 4010 and not 5010.
  const SyncResult next = find_confirmed_header(rest, 0, true, {}, &state);
  EXPECT_EQ(next.status, SyncStatus::found);
  EXPECT_EQ(next.offset, 4010u);
  EXPECT_EQ(next.tag_bytes, 4010u);
  EXPECT_EQ(state.id3v2_left, 0u);
}

// The tag claims 256 MB: three frames in a row inside it (or fewer that
// reach the end of the file) end it, wherever the end of the file is.
TEST(FindConfirmedHeaderTest, LyingId3v2SizeEndsWhereFramesBegin) {
  Bytes tag = test::make_id3v2(0);
  // An ID3v2 size holds seven bits in each of its four bytes, so 0x7F in all of them is the
  // largest size, 2^28 - 1.
  for (size_t i = 6; i < 10; ++i) tag[i] = 0x7F;
  test::append_text(tag, "TIT2 some text");
  for (const int frames : {2, 3, 5}) {
    SCOPED_TRACE(frames);
    Bytes data = tag;
    test::append(data, test::make_frames(l3, frames));
    for (const bool end_of_file : {true, false}) {
      const SyncResult r = search(data, end_of_file);
      // Two frames inside a tag are not enough while the stream is open. The search waits at the
      // first of them, since a third may still arrive.
      if (frames == 2 && !end_of_file) {
        EXPECT_EQ(r.status, SyncStatus::need_more_data);
        EXPECT_EQ(r.offset, tag.size());
        continue;
      }
      EXPECT_EQ(r.status, SyncStatus::found);
      EXPECT_EQ(r.offset, tag.size());
      // The tag is counted only up to the first frame, not by the size it claims.
      EXPECT_EQ(r.tag_bytes, tag.size());
      EXPECT_EQ(r.junk_bytes, 0u);
    }
  }
}

// After the stream's frames the reader searches only so much junk.
TEST(FindConfirmedHeaderTest, SearchGivesUpPastItsJunkAllowance) {
  Bytes data = test::junk(100);
  test::append(data, test::make_id3v1());
  test::append(data, test::make_frames(l3, 2));
  SearchState state;
  // The 100 bytes of junk just fit. The 128-byte ID3v1 tag behind them is not charged to the
  // allowance, or this search would give up too.
  state.junk_allowance = 100;
  EXPECT_EQ(find_confirmed_header(data, 0, true, {}, &state).status, SyncStatus::found);
  state.junk_allowance = 60;
  const SyncResult r = find_confirmed_header(data, 0, true, {}, &state);
  EXPECT_EQ(r.status, SyncStatus::gave_up);
  // The search stops exactly where the allowance is spent, 40 bytes before the tag, and reports
  // that place so the caller knows how far it got.
  EXPECT_EQ(r.offset, 60u);
  EXPECT_EQ(r.junk_bytes, 60u);
}

TEST(FindConfirmedHeaderTest, SearchStartsAtTheGivenPosition) {
  Bytes data = test::make_frames(l3, 3);
  // Starting one byte into the first frame misses its header. The next is at 417, and the 416
  // bytes between count as junk.
  const SyncResult r = search(data, true, 1);
  EXPECT_EQ(r.status, SyncStatus::found);
  EXPECT_EQ(r.offset, 417u);
  EXPECT_EQ(r.junk_bytes, 416u);
}

TEST(FindConfirmedHeaderTest, LowerSamplingFrequenciesAreFound) {
  for (const uint32_t version : {2u, 0u}) {
    SCOPED_TRACE(version);
    HeaderFields lsf = l3;
    lsf.version = version;
    // The same bit rate index means 80 kbit/s here, and a frame has half the samples: 72 * 80000 /
    // 22050 gives 261 bytes for MPEG-2, and at 11025 Hz 522 for MPEG-2.5.
    Bytes data = test::junk(33);
    test::append(data, test::make_frames(lsf, 3));
    const SyncResult r = search(data, true);
    EXPECT_EQ(r.status, SyncStatus::found);
    EXPECT_EQ(r.offset, 33u);
    EXPECT_EQ(r.header.frame_length, test::frame_length(lsf));
    EXPECT_EQ(r.header.version, version == 2 ? mpeg2 : mpeg25);
  }
}

TEST(FindConfirmedHeaderTest, VersionsCanBeRefused) {
  HeaderFields lsf = l3;
  lsf.version = 2;
  const Bytes data = test::make_frames(lsf, 3);
  SyncRules mpeg1_only;
  // One bit for each version, at the position of its enum value; a version whose bit is clear is
  // no header at all, even in a run of three good frames.
  mpeg1_only.versions = 1u << mpeg1;
  EXPECT_EQ(find_confirmed_header(data, 0, true, mpeg1_only).status, SyncStatus::not_found);
}

TEST(FindConfirmedHeaderTest, TagAfterTheFrameConfirmsIt) {
  struct Case {
    const char* name;
    Bytes tag;
  };
  Bytes long_id3 = test::make_id3v2(100000);
  // The tag header stands for 100010 bytes, of which 200 are kept.
  long_id3.resize(200);   // longer than the data: its header alone confirms
  for (const Case& c : {Case{"id3v1", test::make_id3v1()}, Case{"ape", test::make_ape(40, true)},
                        Case{"id3v2_cut", long_id3}, Case{"lyrics3", test::make_lyrics3_v1("la")}}) {
    SCOPED_TRACE(c.name);
    Bytes data = test::junk(9);
    test::append(data, test::make_frame(l3));
    test::append(data, c.tag);
    // The cut tag is searched as an open stream, so finding the frame shows that the search does
    // not wait for the other 99810 bytes of the tag.
    const SyncResult r = search(data, c.name != std::string("id3v2_cut"));
    EXPECT_EQ(r.status, SyncStatus::found);
    EXPECT_EQ(r.offset, 9u);
  }
}

// The frame-length hook lets free-format frames (bit rate index 0) be found
// once a length is known for them.
TEST(FindConfirmedHeaderTest, FreeFormatLengthsComeFromTheProvider) {
  HeaderFields free = l3;
  free.bitrate_index = 0;
  constexpr uint32_t length = 300;
  Bytes data = test::junk(5);
  for (int i = 0; i < 3; ++i) {
    test::append_be(data, test::make_header(free), 4);
    // Fills each frame up to 300 bytes, header included. The filler holds no 0xFF, so no false
    // sync can arise inside a frame.
    data.resize(data.size() + length - 4, 0x22);
  }
  // Without a source of lengths a free-format header leads nowhere, and the whole data is passed
  // over.
  EXPECT_EQ(search(data, true).status, SyncStatus::not_found);
  SyncRules rules;
  // The lambda captures nothing and gets the length through the context pointer, so the variable
  // behind it must live as long as the rules are used.
  rules.free_format_length = [](uint32_t, const void* context) { return *static_cast<const uint32_t*>(context); };
  rules.length_context = &length;
  const SyncResult r = find_confirmed_header(data, 0, true, rules);
  EXPECT_EQ(r.status, SyncStatus::found);
  EXPECT_EQ(r.offset, 5u);
  EXPECT_EQ(r.header.frame_length, length);
}

TEST(FindConfirmedHeaderTest, LongTagReportsItsLength) {
  Bytes data = test::make_ape(100000, true);
  data.resize(3000);
  const SyncResult r = search(data, false);
  EXPECT_EQ(r.status, SyncStatus::need_more_data);
  EXPECT_TRUE(r.tag_pending);
  // The 100000 bytes plus a header and a footer of 32 each. Unlike an ID3v2 tag, this one is
  // reported as pending with its full length, so the caller learns how many bytes to supply.
  EXPECT_EQ(r.wanted, 100064u);
  // At the end of the file it is a tag cut short.
  const SyncResult at_end = search(data, true);
  EXPECT_EQ(at_end.status, SyncStatus::not_found);
  EXPECT_EQ(at_end.tag_bytes, 3000u);
  // Too short to read the size: the length is not known yet.
  data.resize(6);
  // Six bytes do not even complete the eight-byte magic APETAGEX, so no tag may be announced.
  EXPECT_FALSE(search(data, false).tag_pending);
}

}  // namespace
}  // namespace tembra
