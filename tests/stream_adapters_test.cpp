// SPDX-License-Identifier: MIT
// The buffered stream, the read-only memory stream and the payload window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "coffer/BufferedStream.h"
#include "coffer/ReadMemoryStream.h"
#include "coffer/VirtualMemoryStream.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// Runs three stream adapters over known bytes, mostly from Iota, where a byte's value is its
// offset modulo 256, so a wrong position shows as a wrong byte. ReadN is the shared probe: it asks
// for n bytes and cuts the vector to the count Read returned, so a short read gives a shorter
// result and not padding. The buffered tests compare the adapter's answers with the wrapped
// stream's bytes before and after a flush. The window tests do the same with a source that several
// windows can share. Both kinds of adapter refer to a stream they do not own, so that stream must
// outlive their use of it.
std::vector<uint8_t> ReadN(TStream& s, int64_t n) {
  std::vector<uint8_t> v(n);
  v.resize(s.Read(v.data(), n));
  return v;
}

// ---- TBufferedStream --------------------------------------------------------------------

TEST(BufferedStream, PositionsAreThoseOfTheWrappedStream) {
  auto wrapped = MemoryStreamOf(Iota(300));
  // Moving the wrapped stream before the adapter exists shows that the adapter starts from the
  // current position and not from 0.
  wrapped->Seek(100, soBeginning);
  TBufferedStream b(*wrapped);
  EXPECT_EQ(b.GetPosition(), 100);
  EXPECT_EQ(b.GetSize(), 300);
  EXPECT_EQ(ReadN(b, 2), (std::vector<uint8_t>{100, 101}));
  EXPECT_EQ(b.Seek(0, soBeginning), 0);
  EXPECT_EQ(ReadN(b, 2), (std::vector<uint8_t>{0, 1}));
}

TEST(BufferedStream, SeeksAreClampedToTheStream) {
  auto wrapped = MemoryStreamOf(Iota(300));
  TBufferedStream b(*wrapped);
  EXPECT_EQ(b.Seek(500, soBeginning), 300);
  EXPECT_EQ(b.Seek(-1, soBeginning), 0);
  EXPECT_EQ(b.Seek(-10, soEnd), 290);
  // The position is 290 here, so a plain sum with INT64_MAX would overflow int64_t; the clamp has
  // to come before the addition or replace it.
  EXPECT_EQ(b.Seek(INT64_MAX, soCurrent), 300);
  EXPECT_EQ(b.Seek(INT64_MIN, soCurrent), 0);
  EXPECT_EQ(ReadN(b, 1), (std::vector<uint8_t>{0}));
}

// The ten written bytes overlay offsets 0 to 9 and must be flushed before the read fetches
// anything. The read then continues at offset 10 and ends at 10 + 5 = 15.
TEST(BufferedStream, PendingWritesReachTheStreamBeforeARead) {
  auto wrapped = MemoryStreamOf(Iota(100));
  TBufferedStream b(*wrapped);
  b.WriteBuffer(std::vector<uint8_t>(10, 0xEE).data(), 10);
  EXPECT_EQ(MemoryBytes(*wrapped)[0], 0);  // still pending
  EXPECT_EQ(ReadN(b, 5), (std::vector<uint8_t>{10, 11, 12, 13, 14}));
  EXPECT_EQ(MemoryBytes(*wrapped)[9], 0xEE);
  EXPECT_EQ(b.GetPosition(), 15);
}

TEST(BufferedStream, ALargeWriteAfterReadingGoesToTheAdaptersPosition) {
  // A write larger than the buffer passes straight through, at the adapter's position.
  const int large = TBufferedStream::kBufferSize * 2;
  // The 1000 bytes beyond the write's length leave original data behind it, so a write that runs
  // too far can be seen.
  auto wrapped = MemoryStreamOf(Iota(large + 1000));
  TBufferedStream b(*wrapped);
  // The read-ahead leaves the wrapped stream's own position beyond 10. The large write must first
  // move it back, or the block would land after the bytes that were only buffered.
  ReadN(b, 10);  // reads ahead a whole buffer
  const std::vector<uint8_t> big(large, 0xAB);
  EXPECT_EQ(b.Write(big.data(), large), large);
  EXPECT_EQ(b.GetPosition(), 10 + large);
  const auto data = MemoryBytes(*wrapped);
  // Offsets 10 and 9 + large are the first and last bytes of the block; offsets 9 and 10 + large
  // are its neighbours, which must keep their old values.
  EXPECT_EQ(data[9], 9);
  EXPECT_EQ(data[10], 0xAB);
  EXPECT_EQ(data[9 + large], 0xAB);
  EXPECT_EQ(data[10 + large], static_cast<uint8_t>(10 + large));
  EXPECT_EQ(ReadN(b, 1), (std::vector<uint8_t>{static_cast<uint8_t>(10 + large)}));
}

TEST(BufferedStream, BytesArriveAtTheLatestOnDestruction) {
  TMemoryStream wrapped;
  {
    TBufferedStream b(wrapped);
    b.WriteBuffer("abc", 3);
    // The adapter's size already counts the pending bytes, while the wrapped stream has received
    // none.
    EXPECT_EQ(b.GetSize(), 3);
    EXPECT_EQ(wrapped.GetSize(), 0);
  }
  EXPECT_EQ(MemoryBytes(wrapped), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// A flush must write all six pending bytes, not just the two before the position, and must then
// leave the position at 2. The later "X" proves this by replacing 'c' without cutting off "def".
TEST(BufferedStream, FlushKeepsThePositionAfterASeekBack) {
  TMemoryStream wrapped;
  TBufferedStream b(wrapped);
  b.WriteBuffer("abcdef", 6);
  b.Seek(2, soBeginning);  // inside the pending bytes
  b.Flush();
  EXPECT_EQ(MemoryBytes(wrapped), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(b.GetPosition(), 2);
  b.WriteBuffer("X", 1);
  b.Flush();
  EXPECT_EQ(MemoryBytes(wrapped), (std::vector<uint8_t>{'a', 'b', 'X', 'd', 'e', 'f'}));
}

// The pending "zz" must survive the resize, and the position goes from 12 to the new end at 50.
// The next byte is therefore written at offset 50 and makes the size 51.
TEST(BufferedStream, SetSizeMovesToTheNewEnd) {
  auto wrapped = MemoryStreamOf(Iota(100));
  TBufferedStream b(*wrapped);
  b.Seek(10, soBeginning);
  b.WriteBuffer("zz", 2);
  b.SetSize(50);
  EXPECT_EQ(b.GetSize(), 50);
  EXPECT_EQ(b.GetPosition(), 50);
  EXPECT_EQ(wrapped->GetSize(), 50);
  EXPECT_EQ(MemoryBytes(*wrapped)[10], 'z');
  b.WriteBuffer("e", 1);
  b.Flush();
  EXPECT_EQ(MemoryBytes(*wrapped).back(), 'e');
  EXPECT_EQ(wrapped->GetSize(), 51);
}

TEST(BufferedStream, AFailingFlushRaisesButTheDestructorDoesNot) {
  // With an allowance of 0, the first write of even one byte raises.
  FailingStream wrapped(0);
  auto b = std::make_unique<TBufferedStream>(wrapped);
  b->WriteBuffer("abc", 3);
  EXPECT_EQ(MessageOf([&] { b->Flush(); }), "No space left on device");
  // This destroys the adapter after its flush has failed. Destructors are noexcept by default, so
  // an exception leaving one would normally end the process instead of failing a single test.
  EXPECT_NO_THROW(b.reset());
}

// Random reads, writes and seeks through the adapter must leave the same bytes and give the
// same answers as the same operations applied directly to a memory stream.
TEST(BufferedStream, BehavesLikeTheStreamItWraps) {
  // A fixed seed gives the same operations on each run, so the round and step in a failure message
  // can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    auto model = MemoryStreamOf(Iota(3000));
    auto wrapped = MemoryStreamOf(Iota(3000));
    auto b = std::make_unique<TBufferedStream>(*wrapped);
    for (int step = 0; step < 200; ++step) {
      const int op = rng() % 3;
      // About one length in four is drawn from 1 to 2500 and the rest from 1 to 40, which mixes
      // long transfers with runs of small ones.
      const int64_t n = (rng() % 4 == 0) ? 1 + rng() % 2500 : 1 + rng() % 40;
      if (op == 0) {
        std::vector<uint8_t> bytes(n);
        for (auto& x : bytes) x = static_cast<uint8_t>(rng());
        model->WriteBuffer(bytes.data(), n);
        b->WriteBuffer(bytes.data(), n);
      } else if (op == 1) {
        ASSERT_EQ(ReadN(*b, n), ReadN(*model, n)) << "round " << round << " step " << step;
      } else {
        // The target runs from -10 to size + 9, so some seeks miss the stream at either end. The
        // adapter gets the raw target and must clamp it itself; the model is given the value
        // already clamped.
        const int64_t target = static_cast<int64_t>(rng() % (model->GetSize() + 20)) - 10;
        const int64_t clamped = std::clamp<int64_t>(target, 0, model->GetSize());
        model->Seek(clamped, soBeginning);
        ASSERT_EQ(b->Seek(target, soBeginning), clamped);
      }
      ASSERT_EQ(b->GetPosition(), model->GetPosition()) << "round " << round << " step " << step;
      ASSERT_EQ(b->GetSize(), model->GetSize());
    }
    // Destroying the adapter flushes what is still pending; a comparison before this could miss
    // the last writes.
    b.reset();
    ASSERT_EQ(MemoryBytes(*wrapped), MemoryBytes(*model)) << "round " << round;
  }
}

// ---- TReadMemoryStream ------------------------------------------------------------------

TEST(ReadMemoryStream, ReadsTheCallersBlockAndRefusesChanges) {
  const auto block = Iota(20);
  TReadMemoryStream s(block.data(), 20);
  // The same address shows that the stream reads the caller's block in place, so the block has to
  // stay alive as long as the stream is read.
  EXPECT_EQ(s.Memory(), block.data());
  EXPECT_EQ(s.GetSize(), 20);
  s.Seek(15, soBeginning);
  EXPECT_EQ(ReadN(s, 10), Iota(5, 15));
  EXPECT_EQ(s.Seek(100, soBeginning), 100);  // beyond the end: reads give nothing
  EXPECT_EQ(ReadN(s, 1).size(), 0u);
  EXPECT_EQ(MessageOf([&] { s.Write("x", 1); }), "TReadMemoryStream does not support Write().");
  EXPECT_EQ(MessageOf([&] { s.WriteBuffer("x", 1); }),
            "TReadMemoryStream does not support Write().");
  EXPECT_EQ(MessageOf([&] { s.SetSize(1); }), "TReadMemoryStream.SetSize() not supported.");
  EXPECT_EQ(block, Iota(20));
}

// ---- TVirtualMemoryStream ---------------------------------------------------------------

TEST(VirtualMemoryStream, AWindowOnARange) {
  // The window covers source offsets 100 to 149 and counts its own from 0, so its position 3 is
  // source byte 103. The relative seeks build on each other: 50 - 10 = 40, then 40 - 5 = 35.
  auto source = MemoryStreamOf(Iota(300));
  TVirtualMemoryStream w(source.get(), 100, 50);
  EXPECT_EQ(w.GetSize(), 50);
  EXPECT_EQ(w.GetPosition(), 0);
  EXPECT_EQ(ReadN(w, 10), Iota(10, 100));
  EXPECT_EQ(w.GetPosition(), 10);
  EXPECT_EQ(w.Seek(0, soEnd), 50);
  EXPECT_EQ(w.Seek(-10, soEnd), 40);
  EXPECT_EQ(w.Seek(-5, soCurrent), 35);
  w.SetPosition(3);
  EXPECT_EQ(ReadN(w, 1), Iota(1, 103));
}

TEST(VirtualMemoryStream, ReadsStopAtTheWindowsEnd) {
  auto source = MemoryStreamOf(Iota(300));
  TVirtualMemoryStream w(source.get(), 100, 50);
  w.Seek(40, soBeginning);
  // Only 50 - 40 = 10 bytes are left, source bytes 140 to 149; a read that ignored the window's
  // end would go on with 150.
  EXPECT_EQ(ReadN(w, 100), Iota(10, 140));
  EXPECT_EQ(ReadN(w, 100).size(), 0u);
  EXPECT_EQ(w.Seek(5, soEnd), 55);  // beyond the end is allowed; nothing to read there
  EXPECT_EQ(ReadN(w, 10).size(), 0u);
  EXPECT_EQ(MessageOf([&] { w.Seek(-1, soBeginning); }), "Invalid stream position");
  // From the end this is 50 - 51 = -1. A target before the start raises here, whereas
  // TBufferedStream clamps it to 0.
  EXPECT_EQ(MessageOf([&] { w.Seek(-51, soEnd); }), "Invalid stream position");
}

// The windows share one source, whose position changes with each read. Each window must therefore
// keep its own position and move the source to its start plus that position before a transfer.
TEST(VirtualMemoryStream, InterleavedWindowsKeepTheirOwnPositions) {
  auto source = MemoryStreamOf(Iota(300));
  TVirtualMemoryStream a(source.get(), 0, 100);
  TVirtualMemoryStream b(source.get(), 200, 100);
  EXPECT_EQ(ReadN(a, 3), Iota(3, 0));
  EXPECT_EQ(ReadN(b, 3), Iota(3, 200));
  source->Seek(150, soBeginning);  // another user moves the source
  EXPECT_EQ(ReadN(a, 3), Iota(3, 3));
  // Window b stands at 3 after its first read, so this takes it to 5, which is source offset 205.
  b.Seek(2, soCurrent);
  EXPECT_EQ(ReadN(b, 3), Iota(3, 205));
  EXPECT_EQ(a.GetPosition(), 6);
}

TEST(VirtualMemoryStream, WritesGoToTheSourceInsideTheWindow) {
  auto source = MemoryStreamOf(Iota(300));
  TVirtualMemoryStream w(source.get(), 100, 50);
  w.Seek(48, soBeginning);
  EXPECT_EQ(w.Write("abcd", 4), 2);  // the rest would overwrite what follows the window
  EXPECT_EQ(w.GetSize(), 50);
  const auto data = MemoryBytes(*source);
  EXPECT_EQ(data[148], 'a');
  EXPECT_EQ(data[149], 'b');
  EXPECT_EQ(data[150], 150);
  // The window is now at its end and can take nothing. Write reports that as a short count, while
  // WriteBuffer turns it into an exception.
  EXPECT_EQ(MessageOf([&] { w.WriteBuffer("x", 1); }), "Stream write error");
}

TEST(VirtualMemoryStream, SaveToStreamCopiesExactlyTheWindow) {
  auto source = MemoryStreamOf(Iota(300));
  TMemoryStream target;
  TVirtualMemoryStream empty(source.get(), 100, 0);
  // A count of 0 makes CopyFrom take the whole stream, as the end of this test shows, so an empty
  // window is a case of its own: it must add nothing.
  empty.SaveToStream(target);
  EXPECT_EQ(target.GetSize(), 0);

  TVirtualMemoryStream w(source.get(), 100, 50);
  // The copy must cover the window from its start, whatever the position, and return to 7
  // afterwards. It is appended at the target's position, after "xy".
  w.Seek(7, soBeginning);
  target.WriteBuffer("xy", 2);
  w.SaveToStream(target);
  auto expected = std::vector<uint8_t>{'x', 'y'};
  const auto range = Iota(50, 100);
  expected.insert(expected.end(), range.begin(), range.end());
  EXPECT_EQ(MemoryBytes(target), expected);
  EXPECT_EQ(w.GetPosition(), 7);

  TMemoryStream copy;  // the base class's whole-stream copy sees the window's size too
  EXPECT_EQ(copy.CopyFrom(w, 0), 50);
  EXPECT_EQ(MemoryBytes(copy), range);
}

// Source and target have one position in common here, so reading from the window disturbs the
// place where the output goes. Bytes 10 to 29 must still arrive in order at offsets 100 to 119.
TEST(VirtualMemoryStream, SaveToStreamIntoItsOwnSource) {
  auto source = MemoryStreamOf(Iota(100));
  TVirtualMemoryStream w(source.get(), 10, 20);
  source->Seek(0, soEnd);
  w.SaveToStream(*source);
  const auto data = MemoryBytes(*source);
  ASSERT_EQ(data.size(), 120u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 100, data.end()), Iota(20, 10));
}

TEST(VirtualMemoryStream, UnsupportedOperationsRaise) {
  auto source = MemoryStreamOf(Iota(10));
  TVirtualMemoryStream w(source.get(), 0, 10);
  EXPECT_EQ(MessageOf([&] { w.SetSize(3); }), "TVirtualMemoryStream.SetSize() not supported.");
  EXPECT_EQ(MessageOf([&] { w.Clear(); }), "TVirtualMemoryStream.Clear() not supported.");
  EXPECT_EQ(MessageOf([&] { w.LoadFromStream(*source); }),
            "TVirtualMemoryStream.LoadFromStream() not supported.");
  EXPECT_EQ(source->GetSize(), 10);
}

// With a null source the requested size of 50 is ignored: seeks stop at 0, and reads and copies
// give nothing without raising. A released source, in contrast, raises.
TEST(VirtualMemoryStream, AWindowWithoutASourceIsEmpty) {
  TVirtualMemoryStream w(nullptr, 100, 50);
  EXPECT_EQ(w.GetSize(), 0);
  EXPECT_EQ(w.Seek(10, soBeginning), 0);
  EXPECT_EQ(ReadN(w, 10).size(), 0u);
  TMemoryStream target;
  w.SaveToStream(target);
  EXPECT_EQ(target.GetSize(), 0);
}

TEST(VirtualMemoryStream, AReleasedSourceIsNeverTouched) {
  auto source = MemoryStreamOf(Iota(100));
  auto alive = std::make_shared<int>(0);
  // The window observes the token without keeping it alive, since dropping this one reference is
  // enough to make SourceReleased() true.
  TVirtualMemoryStream w(source.get(), 10, 20, alive);
  EXPECT_FALSE(w.SourceReleased());
  EXPECT_EQ(ReadN(w, 2), Iota(2, 10));

  // The token goes before the source, so at no moment does it still vouch for a stream that has
  // been destroyed.
  alive.reset();
  source.reset();  // the window must not use the dangling pointer from here on
  EXPECT_TRUE(w.SourceReleased());
  const std::string released = "The source of this virtual stream has been released.";
  uint8_t byte = 0;
  EXPECT_EQ(MessageOf([&] { w.Read(&byte, 1); }), released);
  EXPECT_EQ(MessageOf([&] { w.Write(&byte, 1); }), released);
  EXPECT_EQ(MessageOf([&] { w.Seek(0, soBeginning); }), released);
  EXPECT_EQ(MessageOf([&] { w.GetPosition(); }), released);
  TMemoryStream target;
  EXPECT_EQ(MessageOf([&] { w.SaveToStream(target); }), released);

  // Re-binding to a live source (no token) makes it usable again.
  auto other = MemoryStreamOf(Iota(50));
  // The new range replaces the old one as well, so the read of ten stops after the five bytes at
  // offsets 5 to 9.
  w.SetSource(other.get(), 5, 5);
  EXPECT_FALSE(w.SourceReleased());
  EXPECT_EQ(ReadN(w, 10), Iota(5, 5));
}

}  // namespace
}  // namespace coffer
