// Information frames (Xing, Info, VBRI), the LAME extension, and the
// gapless sample counts derived from them.
#include <gtest/gtest.h>

#include "frame/frame_sync.h"
#include "frame/vbr_tag.h"
#include "support/gapless.h"
#include "support/stream_builder.h"

namespace tembra {
namespace {

using test::Bytes;
using test::gapless_output_samples;
using test::HeaderFields;
using test::XingFields;

// The sync check is a non-fatal EXPECT, so a bad word is reported and still decoded. Parsing needs
// this header next to the bytes, because it tells the layer and the side information size that
// decide where a tag can be.
FrameHeader header_of(const Bytes& frame) {
  const uint32_t word = read_header_word(frame, 0);
  EXPECT_TRUE(is_header_word(word));
  FrameHeader header;
  header.decode_word(word);
  return header;
}

struct PlaceCase {
  const char* name;
  HeaderFields fields;
  // Bytes from the start of the frame to the magic. In MPEG-1 Layer III that is 4 header bytes
  // plus 32 of side information, or 17 for mono, giving 36 and 21; a checksum adds 2.
  size_t tag_offset;
};

class VbrTagPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(VbrTagPlaceTest, FoundAfterTheSideInformation) {
  const PlaceCase& c = GetParam();
  // The empty braces take the builder's default XingFields, which is where the frame count, byte
  // count, encoder name, delay and padding expected below come from.
  const Bytes frame = test::make_info_frame(c.fields, {}, c.tag_offset);
  VbrTag tag;
  ASSERT_TRUE(parse_vbr_tag(frame, header_of(frame), tag));
  EXPECT_EQ(tag.kind, VbrTagKind::info);
  EXPECT_EQ(tag.tag_offset, c.tag_offset);
  EXPECT_EQ(tag.frames, 100u);
  EXPECT_EQ(tag.bytes, 41800u);
  EXPECT_TRUE(tag.has_lame);
  EXPECT_STREQ(tag.encoder, "LAME3.100");
  EXPECT_EQ(tag.encoder_delay, 576);
  EXPECT_EQ(tag.encoder_padding, 1350);
}

// The protected headers appear with both offsets, so the parser has to accept a tag at either
// place when the checksum bit is set. Test names may hold only letters, digits and underscores,
// and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Modes, VbrTagPlaceTest,
    ::testing::Values(PlaceCase{"Stereo", {3, 3, 9, 0, 0, 1, false}, 36},
                      PlaceCase{"Mono", {3, 3, 5, 0, 0, 3, false}, 21},
                      PlaceCase{"StereoProtected", {3, 3, 9, 0, 0, 1, true}, 38},
                      PlaceCase{"MonoProtected", {3, 3, 5, 0, 0, 3, true}, 23},
                      // lame ignores the checksum when it places the tag
                      PlaceCase{"StereoProtectedAsLameWrites", {3, 3, 9, 0, 0, 1, true}, 36},
                      PlaceCase{"MonoProtectedAsLameWrites", {3, 3, 5, 0, 0, 3, true}, 21}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Shared by the tests below: no checksum, so the tag starts at byte 36.
const HeaderFields stereo{3, 3, 9, 0, 0, 1, false};

TEST(VbrTagTest, XingWithSomeFlagsPlacesTheExtensionAfterThem) {
  XingFields x;
  x.magic = "Xing";
  // Fields without a flag take no room. Magic, flags, frames and quality make 16 bytes, so the
  // extension starts at 36 + 16 = 52; with all four fields it would be 36 + 120 = 156.
  x.flags = 1 | 8;   // frames and quality only
  x.frames = 1234;
  // Delay and padding are 12-bit values packed into three bytes. The largest delay beside a
  // padding of 1 shows up any mix-up of the shared middle byte.
  x.delay = 4095;
  x.padding = 1;
  const Bytes frame = test::make_info_frame(stereo, x, 36);
  VbrTag tag;
  ASSERT_TRUE(parse_vbr_tag(frame, header_of(frame), tag));
  EXPECT_EQ(tag.kind, VbrTagKind::xing);
  EXPECT_TRUE(tag.has_frames);
  EXPECT_FALSE(tag.has_bytes);
  EXPECT_FALSE(tag.has_toc);
  EXPECT_TRUE(tag.has_quality);
  EXPECT_EQ(tag.frames, 1234u);
  // Not set above, so this is the builder's default.
  EXPECT_EQ(tag.quality, 57u);
  EXPECT_EQ(tag.encoder_delay, 4095);
  EXPECT_EQ(tag.encoder_padding, 1);
}

// Whether the extension is read goes by the encoder the tag names.
struct EncoderCase {
  const char* name;
  const char* encoder;
  bool has_lame;
  int encoder_delay;
};

class VbrTagEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(VbrTagEncoderTest, ExtensionIsReadForKnownEncoders) {
  const EncoderCase& c = GetParam();
  XingFields x;
  x.encoder = c.encoder;
  const Bytes frame = test::make_info_frame(stereo, x, 36);
  VbrTag tag;
  ASSERT_TRUE(parse_vbr_tag(frame, header_of(frame), tag));
  EXPECT_EQ(tag.has_lame, c.has_lame);
  // Only the name differs between the cases, so a delay of 0 for the unknown encoder means the
  // extension was passed over while the tag itself was still accepted.
  EXPECT_EQ(tag.encoder_delay, c.encoder_delay);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, VbrTagEncoderTest,
    ::testing::Values(EncoderCase{"Ffmpeg", "Lavc59.37", true, 576},
                      EncoderCase{"Unknown", "XYZ1.000", false, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(VbrTagTest, TruncatedFrames) {
  const Bytes whole = test::make_info_frame(stereo, {}, 36);
  // Taken from the whole frame, since the shortest cuts no longer contain a header word.
  const FrameHeader header = header_of(whole);
  VbrTag tag;
  // Cut inside the magic, the flags, the table of contents: no tag.
  for (size_t keep : {0u, 4u, 38u, 42u, 50u, 100u, 155u}) {
    // With the tag at 36, the magic ends at 40, the flags at 44, the two counts at 52, the table
    // at 152 and the quality at 156. Keeping 155 bytes therefore leaves the tag a single byte
    // short.
    const Bytes frame(whole.begin(), whole.begin() + keep);
    EXPECT_FALSE(parse_vbr_tag(frame, header, tag)) << keep;
    EXPECT_EQ(tag.kind, VbrTagKind::none);
  }
  // Cut inside the LAME extension: the tag without it.
  const Bytes frame(whole.begin(), whole.begin() + 36 + 120 + 20);
  // The 20 bytes left of the extension hold the full encoder name but stop before the delay and
  // padding, which start at its byte 21. A known name alone is not enough.
  ASSERT_TRUE(parse_vbr_tag(frame, header, tag));
  EXPECT_FALSE(tag.has_lame);
  EXPECT_EQ(tag.frames, 100u);
}

TEST(VbrTagTest, Vbri) {
  const Bytes frame = test::make_vbri_frame(stereo, 321, 65432);
  VbrTag tag;
  ASSERT_TRUE(parse_vbr_tag(frame, header_of(frame), tag));
  EXPECT_EQ(tag.kind, VbrTagKind::vbri);
  EXPECT_EQ(tag.frames, 321u);
  EXPECT_EQ(tag.bytes, 65432u);
  EXPECT_FALSE(tag.has_lame);
  // Twenty bytes cover the byte and frame counts, yet the fixed part of a VBRI header is 26 bytes
  // long, so the tag is refused as a whole.
  const Bytes cut(frame.begin(), frame.begin() + 36 + 20);
  EXPECT_FALSE(parse_vbr_tag(cut, header_of(frame), tag));
}

TEST(VbrTagTest, OrdinaryFramesAndOtherLayersHaveNone) {
  VbrTag tag;
  const Bytes audio = test::make_frame(stereo, 0x00);
  EXPECT_FALSE(parse_vbr_tag(audio, header_of(audio), tag));
  // "Xing" where a Layer II frame has its allocation is just data.
  const Bytes layer2 = test::make_info_frame({3, 2, 8, 0, 0, 0, false}, {}, 36);
  // The same magic at byte 36 is accepted in Layer III frames above, so the refusal has to come
  // from the layer in the header.
  EXPECT_FALSE(parse_vbr_tag(layer2, header_of(layer2), tag));
}

struct GaplessCase {
  const char* name;
  uint32_t delay, padding, tag_frames, decoded_frames;
  uint64_t samples;   // per channel, as mpg123 1.31 and ffmpeg output them
};

class GaplessTest : public ::testing::TestWithParam<GaplessCase> {};

// The expected values follow one rule: take the larger of the two frame counts times 1152, less
// delay and padding, but no more than the decoded samples left after skipping delay + 529.
// LameDefault gives 147456 - 576 - 1350 = 145530; StreamCut is limited to 70 * 1152 - 1105 =
// 79535.
TEST_P(GaplessTest, MatchesTheCommonDecoders) {
  const GaplessCase& c = GetParam();
  VbrTag tag;
  tag.has_lame = true;
  tag.has_frames = true;
  tag.frames = c.tag_frames;
  // The tag keeps these in 16 bits; the largest case, 4095, fits.
  tag.encoder_delay = static_cast<uint16_t>(c.delay);
  tag.encoder_padding = static_cast<uint16_t>(c.padding);
  EXPECT_EQ(gapless_output_samples(tag, c.decoded_frames, 1152, layer3_decoder_delay), c.samples);
}

// Measured with lame 3.100 files whose tags were edited.
INSTANTIATE_TEST_SUITE_P(
    Measured, GaplessTest,
    ::testing::Values(GaplessCase{"LameDefault", 576, 1350, 128, 128, 145530},
                      GaplessCase{"LameMono", 576, 1314, 105, 105, 119070},
                      GaplessCase{"Lame48k", 576, 1152, 89, 89, 100800},
                      GaplessCase{"NoPadding", 576, 0, 128, 128, 146351},
                      GaplessCase{"PaddingBelowDecoderDelay", 576, 528, 128, 128, 146351},
                      GaplessCase{"PaddingAtDecoderDelay", 576, 529, 128, 128, 146351},
                      GaplessCase{"PaddingAboveDecoderDelay", 576, 600, 128, 128, 146280},
                      GaplessCase{"NoDelayNoPadding", 0, 0, 128, 128, 146927},
                      GaplessCase{"NoDelay", 0, 1350, 128, 128, 146106},
                      GaplessCase{"LargestFields", 4095, 4095, 128, 128, 139266},
                      GaplessCase{"TagAnnouncesMore", 576, 1350, 200, 128, 146351},
                      GaplessCase{"TagAnnouncesOneMore", 576, 1350, 129, 128, 146351},
                      GaplessCase{"TagAnnouncesFewer", 576, 1350, 100, 128, 145530},
                      GaplessCase{"StreamCut", 576, 1350, 128, 70, 79535},
                      GaplessCase{"NothingDecoded", 576, 1350, 128, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(GaplessTest, WithoutExtensionOrFrameCount) {
  VbrTag tag;
  EXPECT_EQ(gapless_output_samples(tag, 128, 1152, layer3_decoder_delay), 147456u);
  tag.has_lame = true;
  tag.encoder_delay = 576;
  tag.encoder_padding = 1350;
  // Without a frame count the padding is not removed; only the start is skipped, 576 + 529 = 1105
  // samples.
  EXPECT_EQ(gapless_output_samples(tag, 128, 1152, layer3_decoder_delay), 147456u - 1105u);
}

TEST(GaplessTest, Range) {
  const GaplessRange r = gapless_range(576, 1350, 128, 1152, layer3_decoder_delay);
  EXPECT_EQ(r.skip, 1105u);
  EXPECT_EQ(r.total, 145530u);
  // The end lies past the padding: 1105 skipped + 145530 output + 1350 padding = 147985.
  EXPECT_EQ(r.end, 128u * 1152u + 529u);
  // Delay and padding larger than the stream: nothing to output.
  EXPECT_EQ(gapless_range(4095, 4095, 2, 1152, 529).total, 0u);
}

}  // namespace
}  // namespace tembra
