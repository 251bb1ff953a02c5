// SPDX-License-Identifier: MIT
// CRC-32: the fast engines against a bitwise reference, register chaining, and the stream
// routines over memory, file, window and failing streams.
#include "coffer/CofferCRC32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "coffer/ReadMemoryStream.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// One bit at a time, straight from the polynomial: independent of every table and engine.
uint32_t ReferenceRegister(uint32_t reg, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
  }
  return reg;
}

uint32_t ReferenceCRC(const uint8_t* data, size_t count) {
  return ~ReferenceRegister(0xFFFFFFFFu, data, count);
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(CRC32Test, KnownValues) {
  const char* check = "123456789";
  EXPECT_EQ(CRC32(check, 9), 0xCBF43926u);
  EXPECT_EQ(CRC32(nullptr, 0), 0u);
  EXPECT_EQ(CRC32(check, 0), 0u);

  // No bytes leave the register as it was.
  uint32_t reg = 0x12345678u;
  CRC32Update(check, 0, reg);
  EXPECT_EQ(reg, 0x12345678u);
}

TEST(CRC32Test, MatchesBitwiseReferenceForEverySizeAndAlignment) {
  const std::vector<uint8_t> data = RandomBytes(4096 + 64, 1);
  for (size_t size = 1; size <= 4096; ++size) {
    const size_t offset = size % 61;  // odd starts exercise the engines' unaligned heads
    ASSERT_EQ(CRC32(data.data() + offset, size), ReferenceCRC(data.data() + offset, size))
        << "size " << size << " offset " << offset;
  }
}

TEST(CRC32Test, RegisterFormHasNoInversionAndChainsAcrossSplits) {
  const std::vector<uint8_t> data = RandomBytes(300000, 2);
  // Arbitrary register values: the register form must not invert on entry or exit.
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
    uint32_t reg = start;
    CRC32Update(data.data(), 1000, reg);
    EXPECT_EQ(reg, ReferenceRegister(start, data.data(), 1000)) << std::hex << start;
  }

  const uint32_t whole = CRC32(data.data(), data.size());
  EXPECT_EQ(whole, ReferenceCRC(data.data(), data.size()));
  for (size_t split : {size_t{1}, size_t{7}, size_t{4096}, size_t{102400}, size_t{299999}}) {
    uint32_t reg = 0xFFFFFFFFu;
    CRC32Update(data.data(), split, reg);
    CRC32Update(data.data() + split, data.size() - split, reg);
    EXPECT_EQ(~reg, whole) << "split at " << split;
  }
}

TEST(StreamCRC32Test, MemoryStreamsFromTheirPositionToTheEnd) {
  const std::vector<uint8_t> data = RandomBytes(250000, 3);
  const int64_t mid = 12345;
  const uint32_t expected = ReferenceCRC(data.data() + mid, data.size() - mid);

  TMemoryStream owned;
  owned.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  owned.SetPosition(mid);
  uint32_t crc = 0;
  EXPECT_TRUE(StreamCRC32(owned, crc));
  EXPECT_EQ(crc, expected);
  EXPECT_EQ(owned.GetPosition(), owned.GetSize());

  TReadMemoryStream view(data.data(), static_cast<int64_t>(data.size()));
  view.SetPosition(mid);
  crc = 0;
  EXPECT_TRUE(StreamCRC32(view, crc));
  EXPECT_EQ(crc, expected);

  // At the end: nothing left to run, but the stream is not empty.
  crc = 1;
  EXPECT_TRUE(StreamCRC32(view, crc));
  EXPECT_EQ(crc, 0u);

  TMemoryStream empty;
  crc = 1;
  EXPECT_FALSE(StreamCRC32(empty, crc));
  EXPECT_EQ(crc, 0u);
}

TEST(StreamCRC32Test, GeneralStreamReadsEveryBlockDespiteShortReads) {
  const std::vector<uint8_t> data = RandomBytes(3 * 102400 + 5, 4);
  TrickleStream stream(data, /*piece=*/777);
  stream.SetPosition(10);
  uint32_t reg = 0xFFFFFFFFu;
  CRC32UpdateFromStream(stream, reg);
  EXPECT_EQ(~reg, ReferenceCRC(data.data() + 10, data.size() - 10));
}

TEST(StreamCRC32Test, ReadErrorGivesFalseAndTheInvertedPartialRegister) {
  const std::vector<uint8_t> data = RandomBytes(5000, 5);
  TrickleStream stream(data, /*piece=*/777, /*failAfter=*/2000);
  uint32_t crc = 0;
  EXPECT_FALSE(StreamCRC32(stream, crc));
  EXPECT_EQ(crc, ReferenceCRC(data.data(), 2000));
}

// A virtual payload window is a memory stream by class, but its bytes live in the source:
// the CRC must be that of the window's range, not of whatever its own block holds.
TEST(StreamCRC32Test, PayloadWindowIsReadThroughItsSource) {
  const std::vector<uint8_t> data = RandomBytes(200000, 6);
  TReadMemoryStream source(data.data(), static_cast<int64_t>(data.size()));
  TVirtualMemoryStream window(&source, 1000, 150000);
  window.SetPosition(500);
  uint32_t crc = 0;
  EXPECT_TRUE(StreamCRC32(window, crc));
  EXPECT_EQ(crc, ReferenceCRC(data.data() + 1500, 149500));
}

class StreamCRC32FileTest : public TempFileTest {};

TEST_F(StreamCRC32FileTest, FileStreamFromItsPosition) {
  const std::vector<uint8_t> data = RandomBytes(300001, 7);
  {
    TFileStream out(name_, fmCreate);
    out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  TFileStream in(name_, fmOpenRead | fmShareDenyWrite);
  for (int64_t start : {int64_t{0}, int64_t{1}, int64_t{102400}, int64_t{300000}}) {
    in.SetPosition(start);
    uint32_t crc = 0;
    EXPECT_TRUE(StreamCRC32(in, crc)) << start;
    EXPECT_EQ(crc, ReferenceCRC(data.data() + start, data.size() - start)) << start;
  }
}

TEST_F(StreamCRC32FileTest, EmptyFileIsFalseWithZero) {
  { TFileStream out(name_, fmCreate); }
  TFileStream in(name_, fmOpenRead | fmShareDenyWrite);
  uint32_t crc = 1;
  EXPECT_FALSE(StreamCRC32(in, crc));
  EXPECT_EQ(crc, 0u);
}

}  // namespace
}  // namespace coffer
