// The bitstream reader and the frame checksum.
#include <gtest/gtest.h>

#include "stream/frame_crc.h"
#include "stream/frame_header.h"
#include "stream/ibitstream.h"
#include "support/bit_writer.h"
#include "support/test_support.h"

namespace tembra {
namespace {

using test::BitWriter;
using test::TempDir;

// Tests reading of header words, frame bodies and single bit fields from files, and the checksum
// over a protected frame. The fixture writes a small file into a temporary directory, and a test
// opens it as an Ibitstream. Calls follow the order of the stream: fetch a header word, load a
// body of a given size, then take bits from it. Running out of file is reported by a false result,
// whereas a missing file or reading too far beyond a body throws ProgramExit.
class IbitstreamTest : public ::testing::Test {
 protected:
  // A file holding a header word and then body.
  std::string make(const std::vector<uint8_t>& body, uint32_t word = 0xFFFDA004) {
    std::vector<uint8_t> bytes(4 + body.size());
    // Writes the word most significant byte first, the order in which fetch_header_word() puts it
    // together again.
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    // The name is fixed, so a second call within one test replaces the earlier file.
    const std::string path = dir.file("s.bin");
    test::write_file(path, bytes);
    return path;
  }
  TempDir dir{"bitstream"};
};

TEST_F(IbitstreamTest, ReadsBitsInFileOrderAcrossWords) {
  Ibitstream bs(make({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}).c_str());
  uint32_t word;
  ASSERT_TRUE(bs.fetch_header_word(word));
  EXPECT_EQ(word, 0xFFFDA004u);
  ASSERT_TRUE(bs.load_frame_body(8));
  EXPECT_EQ(bs.get_bits(4), 0x1u);
  // Bits 4 to 16 are 0x234 followed by the top bit of 5, which is 0: 0x234 * 2 = 0x468.
  EXPECT_EQ(bs.get_bits(13), 0x0468u);
  EXPECT_EQ(bs.get_bits(16), 0xACF1u);   // offset 17: spans into the second word
  EXPECT_EQ(bs.get_bits(3), 0x1u);
  EXPECT_EQ(bs.get_bits(16), 0xABCDu);
  EXPECT_EQ(bs.get_bits(8), 0xEFu);
}

TEST_F(IbitstreamTest, OneReadPastTheLastWordIsStaleThenFatal) {
  Ibitstream bs(make({1, 2, 3, 4, 5, 6, 7, 8}).c_str());
  uint32_t word;
  ASSERT_TRUE(bs.fetch_header_word(word));
  ASSERT_TRUE(bs.load_frame_body(8));
  // Four reads of 16 bits use up the 64 bits of the body.
  for (int i = 0; i < 4; ++i) bs.get_bits(16);
  // The body is used up exactly; the next word starts at the body's end.
  bs.get_bits(16);
  // Capturing starts after the tolerated read, so the message compared below belongs to the read
  // that throws.
  testing::internal::CaptureStderr();
  EXPECT_THROW(bs.get_bits(16), ProgramExit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ibitstream::get_bits(): no more bits in buffer!\n");
}

// Three bytes cannot fill a header word, and a 3-byte body cannot fill a request for 4. Both give
// false rather than throwing.
TEST_F(IbitstreamTest, ShortFilesEndTheStream) {
  const std::string path = dir.file("short");
  test::write_file(path, {0xFF, 0xFD, 0xA0});
  Ibitstream bs(path.c_str());
  uint32_t word;
  EXPECT_FALSE(bs.fetch_header_word(word));

  Ibitstream cut(make({1, 2, 3}).c_str());
  ASSERT_TRUE(cut.fetch_header_word(word));
  EXPECT_FALSE(cut.load_frame_body(4));
}

TEST_F(IbitstreamTest, NextFrameStartsAtItsFirstBit) {
  Ibitstream bs(make({0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44, 0x55}).c_str());
  uint32_t word;
  ASSERT_TRUE(bs.fetch_header_word(word));
  ASSERT_TRUE(bs.load_frame_body(2));
  // The top three bits of 0xAA are 101. The other 13 bits of this body stay unread and must not
  // leak into the next frame.
  EXPECT_EQ(bs.get_bits(3), 5u);
  ASSERT_TRUE(bs.fetch_header_word(word));
  EXPECT_EQ(word, 0xCCDD1122u);
  // Body sizes of 2 and 3 bytes check that a body need not be a whole number of 32-bit words.
  ASSERT_TRUE(bs.load_frame_body(3));
  EXPECT_EQ(bs.get_bits(16), 0x3344u);
}

TEST_F(IbitstreamTest, MissingFileIsFatal) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(Ibitstream("/nonexistent/x.mp2"), ProgramExit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open file '/nonexistent/x.mp2' for reading!\n");
}

TEST(FrameCrcTest, KnownCheckValue) {
  // CRC-16 with polynomial 0x8005, preset 0xFFFF, no reflection: "123456789" gives 0xAEE7.
  FrameCrc crc;
  for (char c : std::string("123456789")) crc.feed(static_cast<uint8_t>(c), 8);
  EXPECT_EQ(crc.take(), 0xAEE7);
  // take() returns the checksum and also puts the preset back, ready for another frame.
  EXPECT_EQ(crc.crc_value, 0xFFFF);
}

// 0xBEEF is cut into 1011, 111, 011 and 101111, so the pieces carry the same 16 bits in the same
// order.
TEST(FrameCrcTest, FieldWidthsDoNotMatter) {
  FrameCrc whole, pieces;
  whole.feed(0xBEEF, 16);
  pieces.feed(0xB, 4);
  pieces.feed(0x7, 3);
  pieces.feed(0x3, 3);
  pieces.feed(0x2F, 6);
  EXPECT_EQ(whole.crc_value, pieces.crc_value);
}

TEST_F(IbitstreamTest, ProtectedFrameStartsTheChecksumWithTheHeader) {
  // Layer II, protected, 32 kbit/s mono at 48 kHz: a 96-byte frame.
  const uint32_t word = 0xFFFC14C0;
  BitWriter body;
  body.put(0x1234, 16);
  // The 96 bytes include the 4 of the header, which leaves 92 for the body, checksum word
  // included.
  Ibitstream bs(make(body.finish(92), word).c_str());
  FrameHeader header;
  FrameCrc* crc = nullptr;
  ASSERT_TRUE(header.parse_next_frame(bs, crc));
  ASSERT_NE(crc, nullptr);
  EXPECT_EQ(header.crc_check, 0x1234);
  FrameCrc expected;
  // The low half of the word is 0x14C0. The stored checksum 0x1234 is kept in crc_check and not
  // fed.
  expected.feed(word & 0xFFFF, 16);
  EXPECT_EQ(crc->crc_value, expected.crc_value);
}

}  // namespace
}  // namespace tembra
