// The frame bit reader and the frame checksum.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "frame/frame_crc.h"
#include "frame/frame_header.h"
#include "frame/frame_bit_reader.h"
#include "support/bit_writer.h"
#include "support/test_support.h"

namespace tembra {
namespace {

using test::BitWriter;

class FrameBitReaderTest : public ::testing::Test {
 protected:
  FrameBitReader& load(const std::vector<uint8_t>& bytes) {
    body = bytes;
    bs.load(body.data(), static_cast<uint32_t>(body.size()));
    return bs;
  }
  std::vector<uint8_t> body;
  FrameBitReader bs;
};

TEST_F(FrameBitReaderTest, ReadsBitsInOrderAcrossWords) {
  load({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  EXPECT_EQ(bs.get_bits(4), 0x1u);
  EXPECT_EQ(bs.get_bits(13), 0x0468u);
  EXPECT_EQ(bs.get_bits(16), 0xACF1u);   // offset 17: spans into the second word
  EXPECT_EQ(bs.get_bits(3), 0x1u);
  EXPECT_EQ(bs.get_bits(16), 0xABCDu);
  EXPECT_EQ(bs.get_bits(8), 0xEFu);
  EXPECT_EQ(bs.bits_read(), 60u);
  EXPECT_FALSE(bs.exhausted());
}

// Bits past the end read as zeros; the frame has run out of bits once the
// word after its last whole word is used up.
TEST_F(FrameBitReaderTest, ReadsPastTheEndAsZerosAndThenRunsOut) {
  load({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bs.get_bits(16), 0xFFFFu);
  EXPECT_FALSE(bs.exhausted());
  EXPECT_EQ(bs.get_bits(16), 0u);
  EXPECT_FALSE(bs.exhausted());
  EXPECT_EQ(bs.get_bits(15), 0u);
  EXPECT_FALSE(bs.exhausted());
  EXPECT_EQ(bs.get_bits(1), 0u);
  EXPECT_TRUE(bs.exhausted());
}

TEST_F(FrameBitReaderTest, PartialLastWordIsTheWordAfterTheLastWholeOne) {
  // Five bytes: the second word holds one byte of the frame and three
  // beyond it; the frame has run out when that word is used up.
  load({0x80, 0, 0, 0, 0x81});
  EXPECT_EQ(bs.get_bits(1), 1u);
  bs.get_bits(16);
  bs.get_bits(15);
  EXPECT_EQ(bs.get_bits(8), 0x81u);
  EXPECT_EQ(bs.get_bits(16), 0u);
  EXPECT_EQ(bs.get_bits(7), 0u);
  EXPECT_FALSE(bs.exhausted());
  bs.get_bits(1);
  EXPECT_TRUE(bs.exhausted());
}

// Nothing outside the bytes given is read, down to an empty body.
TEST_F(FrameBitReaderTest, EmptyBodyReadsZeros) {
  load({});
  EXPECT_EQ(bs.get_bits(16), 0u);
  EXPECT_FALSE(bs.exhausted());
  EXPECT_EQ(bs.get_bits(16), 0u);
  EXPECT_TRUE(bs.exhausted());
}

TEST_F(FrameBitReaderTest, NextFrameStartsAtItsFirstBit) {
  load({0xAA, 0xBB});
  EXPECT_EQ(bs.get_bits(3), 5u);
  const std::vector<uint8_t> second{0x33, 0x44, 0x55};
  bs.load(second.data(), 3);
  EXPECT_EQ(bs.bits_read(), 0u);
  EXPECT_EQ(bs.get_bits(16), 0x3344u);
}

// Random widths over bodies of every length near the cache's eight bytes
// give the bits a bit-by-bit reader gives: the body's bits, then zeros, and
// the frame runs out exactly when the word after the last whole word is
// used up. The bodies are exactly as long as given, so a read beyond them
// shows under the address sanitizer.
TEST(FrameBitReaderCacheTest, MatchesABitByBitReader) {
  std::mt19937 random(5);
  for (uint32_t size = 0; size <= 40; ++size) {
    for (int run = 0; run < 20; ++run) {
      std::vector<uint8_t> body(size);
      for (uint8_t& b : body) b = static_cast<uint8_t>(random());
      FrameBitReader bs;
      bs.load(body.data(), size);
      const uint64_t limit = 32 * (size / 4 + 1);
      uint64_t position = 0;
      while (position < 8 * uint64_t{size} + 96) {
        const auto n = static_cast<uint32_t>(random() % 17);
        uint32_t expected = 0;
        for (uint32_t i = 0; i < n; ++i, ++position) {
          const uint32_t bit = position < 8 * uint64_t{size} ? (body[position / 8] >> (7 - position % 8)) & 1 : 0;
          expected = expected << 1 | bit;
        }
        ASSERT_EQ(bs.get_bits(n), expected) << "size " << size << " at " << position;
        ASSERT_EQ(bs.bits_read(), position);
        ASSERT_EQ(bs.exhausted(), position >= limit) << "size " << size << " at " << position;
      }
    }
  }
}

TEST(FrameCrcTest, KnownCheckValue) {
  // CRC-16 with polynomial 0x8005, preset 0xFFFF, no reflection: "123456789" gives 0xAEE7.
  FrameCrc crc;
  for (char c : std::string("123456789")) crc.feed(static_cast<uint8_t>(c), 8);
  EXPECT_EQ(crc.take(), 0xAEE7);
  EXPECT_EQ(crc.value(), 0xFFFF);
}

TEST(FrameCrcTest, FieldWidthsDoNotMatter) {
  FrameCrc whole, pieces;
  whole.feed(0xBEEF, 16);
  pieces.feed(0xB, 4);
  pieces.feed(0x7, 3);
  pieces.feed(0x3, 3);
  pieces.feed(0x2F, 6);
  EXPECT_EQ(whole.value(), pieces.value());
}

// The checksum by its definition: one bit at a time.
uint16_t bitwise_crc(const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
  uint32_t r = 0xFFFF;
  for (const auto& [value, n] : fields) {
    for (uint32_t bit = n; bit-- > 0;) {
      const uint32_t top = (r >> 15) & 1;
      r = (r << 1) & 0xFFFF;
      if (top != ((value >> bit) & 1)) r ^= 0x8005;
    }
  }
  return static_cast<uint16_t>(r);
}

// Any sequence of field widths gives the bit-by-bit checksum, read at any
// point, and bits above a field's width are ignored.
TEST(FrameCrcTest, ByteTableEqualsTheBitwiseChecksum) {
  std::mt19937 random(11);
  for (int run = 0; run < 200; ++run) {
    FrameCrc crc;
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    const int count = 1 + run % 40;
    for (int i = 0; i < count; ++i) {
      const auto n = static_cast<uint32_t>(1 + random() % 16);
      const uint32_t value = static_cast<uint32_t>(random());
      crc.feed(value, n);
      fields.emplace_back(value & ((1u << n) - 1), n);
      ASSERT_EQ(crc.value(), bitwise_crc(fields)) << "run " << run << " field " << i;
    }
    EXPECT_EQ(crc.take(), bitwise_crc(fields));
    EXPECT_EQ(crc.value(), 0xFFFF);
  }
}

}  // namespace
}  // namespace tembra
