// Tag blocks: their kinds and lengths, complete, cut short or lying.
#include <gtest/gtest.h>

#include "tags/stream_tags.h"
#include "support/stream_builder.h"

namespace tembra {
namespace {

using test::Bytes;

// Checks how tag_block_at classifies and measures a single tag block, and how tag_run_length adds
// up blocks that follow one another. Builders make a well-formed block, and small helpers
// lengthen, shorten or alter a copy of it. Rows pair such bytes with the expected kind, length and
// completeness, and one parameterised test runs them. A block that is cut or claims too much can
// still have a kind and a length, but is then incomplete, while bytes that break the format give
// TagKind::none.
struct TagCase {
  const char* name;
  Bytes bytes;        // the block, possibly followed by other data
  TagKind kind;
  size_t length;
  bool complete;
};

// Data after the block forces the length to come from the block's own fields, not from where the
// data ends.
Bytes with_tail(Bytes block, size_t tail = 16) {
  test::append(block, test::junk(tail, 0x00));
  return block;
}

// keep must not exceed the block's size, since resize would then pad with zeros instead of
// cutting.
Bytes cut(Bytes block, size_t keep) {
  block.resize(keep);
  return block;
}

Bytes patched(Bytes block, size_t at, uint8_t value) {
  block[at] = value;
  return block;
}

// An ID3v2 tag whose size field says 0x0FFFFFFF bytes.
Bytes huge_id3v2() {
  Bytes tag = test::make_id3v2(20);
  // Four bytes of 0x7F, seven bits each, give 28 set bits. No top bit is set, so the header stays
  // valid.
  for (size_t i = 6; i < 10; ++i) tag[i] = 0x7F;
  return tag;
}

// An APE header whose size field is 0xFFFFFFFF.
Bytes huge_ape() {
  Bytes tag = test::make_ape(10, true);
  // The size field counts items and footer but not the 32-byte header, hence the 32 added in the
  // expected length.
  for (size_t i = 12; i < 16; ++i) tag[i] = 0xFF;
  return tag;
}

class TagBlockTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagBlockTest, KindAndLength) {
  const TagCase& c = GetParam();
  const TagBlock tag = tag_block_at(c.bytes, 0);
  EXPECT_EQ(tag.kind, c.kind);
  // Rows of kind none stop here; their length and complete values are not compared.
  if (c.kind == TagKind::none) return;
  EXPECT_EQ(tag.length, c.length);
  EXPECT_EQ(tag.complete, c.complete);
}

// A size of 100 gives 110 with the ID3v2 header and 120 with a footer too. The cut Lyrics3 rows
// expect one byte more than they hold (20 gives 21, 40 gives 41), as their end is still unknown.
INSTANTIATE_TEST_SUITE_P(
    Blocks, TagBlockTest,
    ::testing::Values(
        TagCase{"Id3v2", with_tail(test::make_id3v2(100)), TagKind::id3v2, 110, true},
        TagCase{"Id3v2Empty", with_tail(test::make_id3v2(0)), TagKind::id3v2, 10, true},
        TagCase{"Id3v24WithFooter", with_tail(test::make_id3v2(100, 4, true)), TagKind::id3v2, 120, true},
        TagCase{"Id3v23FooterFlagUndefined", with_tail(test::make_id3v2(100, 3, true)), TagKind::id3v2, 110, true},
        TagCase{"Id3v2SyncsafeViolated", patched(test::make_id3v2(100), 8, 0x80), TagKind::none, 0, false},
        TagCase{"Id3v2VersionFF", patched(test::make_id3v2(100), 3, 0xFF), TagKind::none, 0, false},
        TagCase{"Id3v2CutInBody", cut(test::make_id3v2(100), 50), TagKind::id3v2, 110, false},
        TagCase{"Id3v2CutInHeader", cut(test::make_id3v2(100), 6), TagKind::id3v2, 10, false},
        TagCase{"Id3v2HugeSize", huge_id3v2(), TagKind::id3v2, 10 + 0x0FFFFFFFu, false},
        TagCase{"Id3v1", test::make_id3v1(), TagKind::id3v1, 128, true},
        TagCase{"Id3v1Cut", cut(test::make_id3v1(), 100), TagKind::id3v1, 128, false},
        TagCase{"ApeWithHeader", with_tail(test::make_ape(40, true)), TagKind::ape, 32 + 40 + 32, true},
        TagCase{"ApeFooterAlone", with_tail(test::make_ape(0, false)), TagKind::ape, 32, true},
        TagCase{"ApeCutHeader", cut(test::make_ape(40, true), 20), TagKind::ape, 32, false},
        TagCase{"ApeHugeSize", huge_ape(), TagKind::ape, 32 + size_t{0xFFFFFFFF}, false},
        TagCase{"Lyrics3v1", with_tail(test::make_lyrics3_v1("la la la")), TagKind::lyrics3_v1, 28, true},
        TagCase{"Lyrics3v1NoEnd", with_tail(cut(test::make_lyrics3_v1(std::string(6000, 'x')), 5200), 100),
                TagKind::none, 0, false},
        TagCase{"Lyrics3v1Cut", cut(test::make_lyrics3_v1("la la la"), 20), TagKind::lyrics3_v1, 21, false},
        TagCase{"Lyrics3v2", with_tail(test::make_lyrics3_v2("one line")),
                TagKind::lyrics3_v2, 11 + 10 + 16 + 15, true},
        TagCase{"Lyrics3v2Cut", cut(test::make_lyrics3_v2("one line"), 40), TagKind::lyrics3_v2, 41, false},
        TagCase{"NotATag", test::junk(200), TagKind::none, 0, false},
        TagCase{"Empty", Bytes{}, TagKind::none, 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TagBlockTest, Lyrics3v2WithWrongTotalIsNotTaken) {
  Bytes tag = test::make_lyrics3_v2("one line");
  // The 9-byte end marker follows the digits, so size - 10 is the last of them.
  tag[tag.size() - 10] = '9';   // last digit of the total size
  test::append(tag, test::junk(6000, 0x00));
  EXPECT_EQ(tag_block_at(tag, 0).kind, TagKind::none);
}

TEST(TagBlockTest, PositionInsideTheData) {
  Bytes data = test::junk(7);
  test::append(data, test::make_id3v1());
  EXPECT_EQ(tag_block_at(data, 0).kind, TagKind::none);
  EXPECT_EQ(tag_block_at(data, 7).kind, TagKind::id3v1);
  // Positions at and past the end must answer none.
  EXPECT_EQ(tag_block_at(data, data.size()).kind, TagKind::none);
  EXPECT_EQ(tag_block_at(data, data.size() + 5).kind, TagKind::none);
}

TEST(TagRunTest, SeveralTagsInARow) {
  Bytes data = test::make_id3v2(30);
  test::append(data, test::make_id3v2(40, 4, true));
  test::append(data, test::make_ape(12, true));
  test::append(data, test::make_lyrics3_v2("x"));
  const size_t tags = data.size();
  test::append(data, test::make_frame({}));
  // The run is 40 + 60 + 76 bytes for the first three tags, plus the Lyrics3 block, and ends at
  // the audio frame.
  EXPECT_EQ(tag_run_length(data, 0), tags);
  EXPECT_EQ(tag_run_length(data, tags), 0u);
}

TEST(TagRunTest, StopsBeforeACutTag) {
  Bytes data = test::make_id3v2(30);
  test::append(data, cut(test::make_id3v2(100), 40));
  // The second tag needs 110 bytes and has 40, so only the first one's 30 + 10 count.
  EXPECT_EQ(tag_run_length(data, 0), 40u);
}

}  // namespace
}  // namespace tembra
