// The Layer III bit reservoir: reads, skips, moves and the ring wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "layer3/bit_reservoir.h"
#include "support/bit_writer.h"
#include "support/param_names.h"

namespace tembra {
namespace {

// Fills a reservoir with the bytes 0, 1, 2, ... (mod 256), n of them.
std::unique_ptr<BitReservoir> counting_reservoir(uint32_t n) {
  auto r = std::make_unique<BitReservoir>();
  // The ring holds 4096 bytes, so with n up to 4096 nothing is overwritten and byte k still holds
  // k mod 256.
  for (uint32_t i = 0; i < n; ++i) r->put_byte(i & 0xFF);
  return r;
}

// The bits of the counting pattern from bit p on, read one at a time.
uint32_t reference_bits(uint32_t p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bit = p + i;
    // The remainder is taken before the mask. Since 4096 is a multiple of 256, byte 4097 counts as
    // 1, just as the ring gives it after a wrap.
    const uint32_t byte = (bit / 8) % 4096 & 0xFF;
    // Bits go from the most significant down: p = 15 is the last bit of byte 1, shifted by 0, and
    // gives 1.
    v = v << 1 | ((byte >> (7 - bit % 8)) & 1);
  }
  return v;
}

TEST(BitReservoirTest, MasksAreAllOnesOfEachWidth) {
  EXPECT_EQ(BitReservoir::masks[0], 0u);
  EXPECT_EQ(BitReservoir::masks[1], 1u);
  EXPECT_EQ(BitReservoir::masks[17], 0x1FFFFu);
  EXPECT_EQ(BitReservoir::masks[32], 0xFFFFFFFFu);
}

TEST(BitReservoirTest, ReadOfZeroBitsReturnsZeroAndStays) {
  auto r = counting_reservoir(16);
  r->read_bits(5);
  EXPECT_EQ(r->read_bits(0), 0u);
  EXPECT_EQ(r->bit_position, 5);
}

TEST(BitReservoirTest, ThirtyTwoBitsAtByteBoundaryAreBigEndian) {
  auto r = std::make_unique<BitReservoir>();
  for (uint32_t b : {0x12u, 0x34u, 0x56u, 0x78u, 0x9Au}) r->put_byte(b);
  EXPECT_EQ(r->read_bits(32), 0x12345678u);
  EXPECT_EQ(r->bit_position, 32);
}

TEST(BitReservoirTest, ThirtyTwoBitsAtOffsetSevenSpanFiveBytes) {
  auto r = std::make_unique<BitReservoir>();
  for (uint32_t b : {0x01u, 0x23u, 0x45u, 0x67u, 0xFEu}) r->put_byte(b);
  // From offset 7, 32 bits take 1 + 24 + 7 bits out of five bytes, more than one 32-bit word can
  // hold.
  r->read_bits(7);
  // Last bit of 0x01, then 0x23 0x45 0x67, then the top 7 bits of 0xFE.
  EXPECT_EQ(r->read_bits(32), 0x1u << 31 | 0x234567u << 7 | 0xFEu >> 1);
}

TEST(BitReservoirTest, MoreThanThirtyTwoBitsAreSkipped) {
  auto r = counting_reservoir(16);
  // A request above 32 bits returns all ones instead of data but still advances by the full 40
  // bits, so the next read gives byte 5.
  EXPECT_EQ(r->read_bits(40), 0xFFFFFFFFu);
  EXPECT_EQ(r->bit_position, 40);
  EXPECT_EQ(r->read_bits(8), 5u);
}

TEST(BitReservoirTest, BackUpMovesBothWays) {
  auto r = counting_reservoir(16);
  // A negative count moves forward: -3 bytes goes from bit 0 to bit 24.
  r->back_up_bytes(-3);
  EXPECT_EQ(r->bit_position, 24);
  EXPECT_EQ(r->read_bits(8), 3u);
  r->back_up_bits(12);
  EXPECT_EQ(r->bit_position, 20);
  r->back_up_bits(-4);
  EXPECT_EQ(r->bit_position, 24);
}

TEST(BitReservoirTest, FreshBufferReadsZeros) {
  BitReservoir r;
  EXPECT_EQ(r.read_bits(32), 0u);
  // This moves on from bit 32 to byte 4004, close to the ring's end, where nothing has been
  // written either.
  r.back_up_bytes(-4000);
  EXPECT_EQ(r.read_bits(32), 0u);
}

TEST(BitReservoirTest, PutByteKeepsTheLowEightBits) {
  BitReservoir r;
  r.put_byte(0x1A5);
  EXPECT_EQ(r.read_bits(8), 0xA5u);
  EXPECT_EQ(r.bytes_written, 1u);
}

TEST(BitReservoirTest, ByteAfterTheRingOverwritesTheFirst) {
  auto r = counting_reservoir(4096);
  r->put_byte(0xC3);
  EXPECT_EQ(r->bytes_written, 4097u);
  // The position is not reduced to the ring: it becomes 32768, and only the read maps it to index
  // 0. That is why backing up 4097 bytes after the read lands exactly on 0.
  r->back_up_bytes(-4096);
  EXPECT_EQ(r->read_bits(8), 0xC3u);
  r->back_up_bytes(4097);
  EXPECT_EQ(r->bit_position, 0);
  EXPECT_EQ(r->read_bits(8), 0xC3u);
}

TEST(BitReservoirTest, ReadsWrapAroundTheRingEnd) {
  auto r = counting_reservoir(4096);
  r->back_up_bytes(-4094);
  r->read_bits(4);
  // Bytes 4094 (0xFE) and 4095 (0xFF) then 0 and 1.
  EXPECT_EQ(r->read_bits(24), 0xEFF000u);
  // Three and a half bytes are gone since byte 4094, so this is the low half of byte 1 followed by
  // byte 2.
  EXPECT_EQ(r->read_bits(12), 0x102u);
}

TEST(BitReservoirTest, SingleBitsMatchMultiBitReads) {
  auto r = counting_reservoir(64);
  for (uint32_t i = 0; i < 64 * 8; ++i)
    ASSERT_EQ(r->read_bit(), reference_bits(i, 1)) << "bit " << i;
  EXPECT_EQ(r->bit_position, 64 * 8);
}

struct ReadCase {
  uint32_t offset, n;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << "offset " << c.offset << " bits " << c.n; }

class BitReservoirReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BitReservoirReadTest, MatchesTheBitsInOrder) {
  const ReadCase c = GetParam();
  auto r = counting_reservoir(4096);
  // The reservoir starts at bit 0, so the negated offset moves forward to it.
  r->back_up_bits(-static_cast<int32_t>(c.offset));
  EXPECT_EQ(r->read_bits(c.n), reference_bits(c.offset, c.n));
  EXPECT_EQ(r->bit_position, static_cast<int32_t>(c.offset + c.n));
}

// The widths end on a byte boundary (3 + 5), one bit past it (3 + 6) or in a fifth byte (7 + 32).
// The last two cases cross the ring's end and start beyond it.
INSTANTIATE_TEST_SUITE_P(
    OffsetsAndWidths, BitReservoirReadTest,
    ::testing::Values(ReadCase{0, 1}, ReadCase{3, 5}, ReadCase{3, 6}, ReadCase{7, 1},
                      ReadCase{7, 2}, ReadCase{1, 16}, ReadCase{5, 19}, ReadCase{6, 31},
                      ReadCase{7, 32}, ReadCase{800, 13}, ReadCase{4095 * 8 + 3, 32},
                      ReadCase{4096 * 8 + 9, 20}),
    test::PrintedName());

// Appending runs of any length, across the ring's end and its mirrored
// bytes, leaves the bits that appending byte by byte leaves.
TEST(BitReservoirTest, AppendedRunsEqualBytesPutOneByOne) {
  auto runs = std::make_unique<BitReservoir>();
  auto bytes = std::make_unique<BitReservoir>();
  std::vector<uint8_t> data(5000);
  // The i / 256 term keeps the pattern from repeating every 256 bytes, so data displaced by that
  // much does not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  size_t next = 0;
  // The first three runs total 4094 bytes, so the run of 5 straddles the ring's end. The run of
  // 4096 replaces the whole ring in one call.
  for (const size_t n : {size_t{3}, size_t{4090}, size_t{1}, size_t{5}, size_t{2}, size_t{1441}, size_t{4096},
                         size_t{0}, size_t{4100}, size_t{9}}) {
    for (size_t i = 0; i < n; ++i) bytes->put_byte(data[(next + i) % data.size()]);
    for (size_t done = 0; done < n;) {
      // A piece stops at the end of data, because append takes contiguous bytes: the run of 1441
      // starts at index 4101 and goes in as 899 and then 542.
      const size_t piece = std::min(n - done, data.size() - (next + done) % data.size());
      runs->append(data.data() + (next + done) % data.size(), piece);
      done += piece;
    }
    next += n;
    ASSERT_EQ(runs->bytes_written, bytes->bytes_written);
    // A step of 29 is odd, so the reads start at every offset within a byte, and being shorter
    // than 32 it leaves no bit unchecked. The last read, at bit 32741, runs 5 bits past the ring's
    // end.
    for (uint32_t p = 0; p < 8 * 4096; p += 29) {
      runs->bit_position = bytes->bit_position = static_cast<int32_t>(p);
      ASSERT_EQ(runs->read_bits(32), bytes->read_bits(32)) << "after " << next << " bytes, bit " << p;
    }
  }
}

}  // namespace
}  // namespace tembra
