// SPDX-License-Identifier: MIT
// Memory and file streams, whole-stream copies, and the file-system helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/file_system.h"
#include "coffer/platform/files.h"
#include "coffer/platform/replace.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "platform/dynlib.h"
#ifndef _WIN32
#include <dlfcn.h>
#include <link.h>
#endif
#include "support/test_util.h"

// Under AddressSanitizer a failed huge allocation must come back as nullptr, as it does
// without it, instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace coffer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

// ---- Abstract stream --------------------------------------------------------------------

TEST(StreamBase, GetSizeSeeksToTheEndAndRestoresThePosition) {
  // The size is asked for from position 7, which is neither end: a query that left the stream at
  // 40, or rewound it to 0, would fail the second check.
  TrickleStream s(Iota(40));
  s.Seek(7, soBeginning);
  EXPECT_EQ(s.GetSize(), 40);
  EXPECT_EQ(s.GetPosition(), 7);
}

// The message names the derived class, so a caller can tell which kind of stream refused the
// resize.
TEST(StreamBase, SetSizeIsUnsupportedByDefault) {
  TrickleStream s(Iota(4));
  EXPECT_EQ(MessageOf([&] { s.SetSize(2); }), "TrickleStream.SetSize() not supported.");
}

// With pieces of 3 bytes, no single read can deliver 8, so ReadBuffer has to go on reading until
// the count is full.
TEST(StreamBase, ReadBufferCollectsPartialReadsAndRaisesAtTheEnd) {
  TrickleStream s(Iota(10), /*piece=*/3);
  std::vector<uint8_t> got(8);
  s.ReadBuffer(got.data(), 8);
  EXPECT_EQ(got, Iota(8));
  // Two of the ten bytes are left and three are asked for: the shortfall raises instead of coming
  // back as a smaller count.
  EXPECT_EQ(MessageOf([&] { s.ReadBuffer(got.data(), 3); }), "Stream read error");
  s.ReadBuffer(got.data(), 0);
  s.ReadBuffer(got.data(), -5);  // nothing asked, nothing raised
}

// A caller of WriteBuffer takes it that all its bytes went out, so a write that accepts fewer has
// to surface as an exception.
TEST(StreamBase, WriteBufferRaisesOnAShortWrite) {
  TrickleStream s(Iota(4));
  const uint8_t b[2] = {1, 2};
  EXPECT_EQ(MessageOf([&] { s.WriteBuffer(b, 2); }), "Stream write error");
}

TEST(StreamBase, CopyFromWithCountZeroCopiesTheWholeSourceFromItsStart) {
  TrickleStream source(Iota(100), /*piece=*/7);
  // A count of 0 ignores this position. Copying from here would give 40 bytes instead of 100.
  source.Seek(60, soBeginning);
  TMemoryStream target;
  // The two bytes put the target at position 2, so the check also shows that the copy goes in at
  // the target's position and keeps what stands before it.
  target.WriteBuffer("xy", 2);
  // Neither the buffer of 16 nor the pieces of 7 divide 100, so the copy has to cope with partly
  // filled blocks and a short last one.
  EXPECT_EQ(target.CopyFrom(source, 0, /*bufferSize=*/16), 100);
  std::vector<uint8_t> expected = {'x', 'y'};
  const auto all = Iota(100);
  expected.insert(expected.end(), all.begin(), all.end());
  EXPECT_EQ(MemoryBytes(target), expected);
}

TEST(StreamBase, CopyFromWithACountStartsAtTheSourcePosition) {
  TMemoryStream source;
  source.WriteBuffer(Iota(50).data(), 50);
  source.Seek(10, soBeginning);
  TMemoryStream target;
  // 25 bytes through a buffer of 4 end with a block of one byte. Reading a full block there would
  // leave the source beyond 10 + 25 = 35.
  EXPECT_EQ(target.CopyFrom(source, 25, 4), 25);
  EXPECT_EQ(MemoryBytes(target), Iota(25, 10));
  EXPECT_EQ(source.GetPosition(), 35);

  // Ten bytes remain and twenty are asked for. With an explicit count a short source is an error,
  // not a shorter copy.
  source.Seek(40, soBeginning);
  EXPECT_EQ(MessageOf([&] { target.CopyFrom(source, 20); }), "Stream read error");
}

// ---- Memory streams ---------------------------------------------------------------------

TEST(MemoryStream, WritesReadsAndSeeks) {
  TMemoryStream s;
  EXPECT_EQ(s.Write(Iota(10).data(), 10), 10);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.GetPosition(), 10);
  // Offsets from the end are negative going back: 10 - 4 = 6, so the read of 8 below finds 4
  // bytes, the first of them 6.
  EXPECT_EQ(s.Seek(-4, soEnd), 6);
  uint8_t b[8] = {};
  EXPECT_EQ(s.Read(b, 8), 4);
  EXPECT_EQ(b[0], 6);
  EXPECT_EQ(s.Read(b, 8), 0);
  EXPECT_EQ(s.Seek(-3, soCurrent), 7);
  // A negative count means nothing to do: both calls answer 0, and the size stays 10.
  EXPECT_EQ(s.Read(b, -1), 0);
  EXPECT_EQ(s.Write(b, -1), 0);
  EXPECT_EQ(s.GetSize(), 10);
}

TEST(MemoryStream, WritingBeyondTheEndZeroFillsTheGap) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  EXPECT_EQ(s.Seek(6, soBeginning), 6);  // beyond the end is allowed
  uint8_t b[1];
  EXPECT_EQ(s.Read(b, 1), 0);
  EXPECT_EQ(s.GetSize(), 2);
  // The failed read did not move the position, so this byte lands at 6. The size becomes 7, with
  // zeros at 2 to 5.
  s.WriteBuffer("z", 1);
  EXPECT_EQ(MemoryBytes(s), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0, 'z'}));
}

// The edges of position arithmetic, at compile time.
static_assert([] {
  // The 7 is a marker. The terms run from left to right, so `sum == 7` after the two overflowing
  // calls shows that they leave the output alone. The calls that fit do store their result:
  // INT64_MAX + INT64_MIN = -1.
  int64_t sum = 7;
  return AddOverflows(INT64_MAX, 1, sum) && AddOverflows(INT64_MIN, -1, sum) && sum == 7 &&
         !AddOverflows(INT64_MIN, 0, sum) && sum == INT64_MIN &&
         !AddOverflows(INT64_MAX, INT64_MIN, sum) && sum == -1;
}());

TEST(MemoryStream, InvalidPositionsRaise) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  EXPECT_EQ(MessageOf([&] { s.Seek(-1, soBeginning); }), "Invalid stream position");
  EXPECT_EQ(MessageOf([&] { s.Seek(-4, soEnd); }), "Invalid stream position");
  // This position is itself valid. Moving on by 10, or writing 2 bytes from it, would pass
  // INT64_MAX, and both have to be caught before the addition wraps to a negative number.
  s.Seek(INT64_MAX - 1, soBeginning);
  EXPECT_EQ(MessageOf([&] { s.Seek(10, soCurrent); }), "Invalid stream position");
  EXPECT_EQ(MessageOf([&] { s.Write("x", 2); }), "Invalid stream position");
  EXPECT_EQ(s.GetSize(), 3);
}

TEST(MemoryStream, AHugeGrowthIsOutOfMemoryAndKeepsTheContent) {
  // std::bad_alloc as for any allocation, never a stream error that callers might swallow.
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  // Half of INT64_MAX plus one byte does not overflow, so the position check lets the write
  // through and the failure has to come from the allocation itself.
  s.Seek(INT64_MAX / 2, soBeginning);
  EXPECT_THROW(s.Write("x", 1), std::bad_alloc);
  EXPECT_THROW(s.SetSize(INT64_MAX / 2), std::bad_alloc);
  EXPECT_THROW(s.SetCapacity(INT64_MAX / 2), std::bad_alloc);
  // Three growths have failed by now. One that gave up the old block before it had the new one
  // would have lost these bytes.
  EXPECT_EQ(MemoryBytes(s), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(MemoryStream, SetSizeKeepsThePositionUnlessItIsBeyondTheNewEnd) {
  TMemoryStream s;
  s.WriteBuffer(Iota(20).data(), 20);
  s.Seek(5, soBeginning);
  s.SetSize(10);
  // Position 5 still lies within the new size of 10. The next cut, to 3, leaves it beyond the end
  // and pulls it back to 3.
  EXPECT_EQ(s.GetPosition(), 5);
  s.SetSize(3);
  EXPECT_EQ(s.GetPosition(), 3);
  s.SetSize(6);  // grown bytes are zeros, not the old content
  EXPECT_EQ(MemoryBytes(s), (std::vector<uint8_t>{0, 1, 2, 0, 0, 0}));
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(MessageOf([&] { s.SetSize(-1); }), "Invalid stream size");
}

TEST(MemoryStream, AFirstWriteTakesExactlyItsSizeAndLaterOnesGrowGeometrically) {
  TMemoryStream s;
  s.WriteBuffer("0123456789abcdef", 16);
  EXPECT_EQ(s.Capacity(), 16);  // a million small payloads must not cost a page each
  s.WriteBuffer("x", 1);
  // The 17th byte does not fit in 16, and the new capacity is one and a half times the old one.
  EXPECT_EQ(s.Capacity(), 24);
  int64_t reallocations = 0, last = s.Capacity();
  for (int i = 0; i < 100000; ++i) {
    s.WriteBuffer("abcdefg", 7);
    if (s.Capacity() != last) ++reallocations, last = s.Capacity();
  }
  // The stream ends at 17 + 700000 bytes. Growing by half from 24 gets there in about 26 steps, so
  // 40 leaves some room, while growth by a fixed 4096 bytes would take about 170.
  EXPECT_LT(reallocations, 40);
}

TEST(MemoryStream, CapacityAndClear) {
  TMemoryStream s;
  for (int i = 0; i < 1000; ++i) s.WriteBuffer("abcdefg", 7);
  EXPECT_GE(s.Capacity(), 7000);
  s.SetCapacity(10);  // never below the size
  EXPECT_EQ(s.Capacity(), 7000);
  s.SetSize(100);
  // A capacity below the size is raised to the size, so asking for 0 trims the block to the 100
  // bytes in use.
  s.SetCapacity(0);
  EXPECT_EQ(s.Capacity(), 100);
  // The content was written in groups of seven letters, so its first ten bytes run into the second
  // group. They must survive the moves to smaller blocks.
  EXPECT_EQ(std::memcmp(s.Memory(), "abcdefgabc", 10), 0);
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, LoadFromStreamTakesTheWholeSourceAndSaveToStreamAppends) {
  TMemoryStream source;
  source.WriteBuffer(Iota(30).data(), 30);  // positioned at its end
  TMemoryStream s;
  s.WriteBuffer("old", 3);
  s.LoadFromStream(source);
  EXPECT_EQ(MemoryBytes(s), Iota(30));
  EXPECT_EQ(s.GetPosition(), 0);

  TMemoryStream target;
  target.WriteBuffer("xy", 2);
  // The save must ignore this position: the target grows by all 30 bytes to 32, and its byte 2 is
  // the source's first, 0, not 12.
  s.Seek(12, soBeginning);
  s.SaveToStream(target);
  EXPECT_EQ(target.GetSize(), 32);
  EXPECT_EQ(static_cast<const uint8_t*>(target.Memory())[2], 0);
}

TEST(MemoryStream, AFailingLoadKeepsTheOldContent) {
  // Claims 40 bytes through its size but runs dry after 30.
  class ShortStream : public TrickleStream {
   public:
    ShortStream() : TrickleStream(Iota(30)) {}
    int64_t GetSize() override { return 40; }
  } source;
  // The load may give up the old bytes once the new ones are all in. Resizing to the claimed 40
  // first would leave a half-filled stream behind when the source runs dry.
  TMemoryStream s;
  s.WriteBuffer("keep", 4);
  EXPECT_EQ(MessageOf([&] { s.LoadFromStream(source); }), "Stream read error");
  EXPECT_EQ(MemoryBytes(s), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

// ---- Files ------------------------------------------------------------------------------

class FileTest : public ::testing::Test {
 protected:
  // The test file's name as library text.
  String Name(const std::string& leaf) const { return dir_.Name(leaf); }
  void Put(const std::string& leaf, const std::string& bytes) const {
    WriteFile(dir_ / leaf, bytes);
  }
  std::string Get(const std::string& leaf) const { return FileText(dir_ / leaf); }

  // GoogleTest makes a new fixture object for each test, so each one starts with a TempDir of its
  // own.
  TempDir dir_;
};

TEST_F(FileTest, CreateWriteReopenAndRead) {
  {
    // The inner block closes this stream before the file is opened again below, so the second half
    // reads what reached the file.
    TFileStream f(Name("a.bin"), fmCreate);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.GetSize(), 11);
    EXPECT_EQ(f.Seek(-5, soEnd), 6);
    char b[5];
    f.ReadBuffer(b, 5);  // fmCreate opens for reading too
    EXPECT_EQ(std::string(b, 5), "world");
  }
  TFileStream f(Name("a.bin"), fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(f.FileName(), Name("a.bin"));
  EXPECT_EQ(f.GetSize(), 11);
  char b[20];
  EXPECT_EQ(f.Read(b, 20), 11);
  // At the end of the file a read answers 0. It does not raise, unlike ReadBuffer when it falls
  // short.
  EXPECT_EQ(f.Read(b, 20), 0);
  EXPECT_EQ(f.Seek(100, soBeginning), 100);  // beyond the end: reads give nothing
  EXPECT_EQ(f.Read(b, 20), 0);
  EXPECT_EQ(MessageOf([&] { f.Seek(-1, soBeginning); }), "Invalid stream position");
}

TEST_F(FileTest, CreateTruncatesAndReadWriteKeepsTheContent) {
  Put("a.bin", "0123456789");
  {
    // Each stream in this test lives in a block of its own, so it is closed before Get looks at
    // the file and before the next open could conflict with it.
    TFileStream f(Name("a.bin"), fmOpenReadWrite | fmShareExclusive);
    f.Seek(2, soBeginning);
    f.WriteBuffer("ab", 2);
  }
  EXPECT_EQ(Get("a.bin"), "01ab456789");
  {
    // Opening for writing starts at position 0 and does not truncate: X replaces the first
    // character and the other nine stay.
    TFileStream f(Name("a.bin"), fmOpenWrite);
    f.WriteBuffer("X", 1);
  }
  EXPECT_EQ(Get("a.bin"), "X1ab456789");
  { TFileStream f(Name("a.bin"), fmCreate | fmShareDenyWrite); }
  EXPECT_EQ(Get("a.bin"), "");
}

TEST_F(FileTest, AccessModesAreEnforced) {
  Put("a.bin", "abc");
  // Both streams are open at once and share everything, so the errors below come from the access
  // mode and not from a sharing conflict.
  TFileStream reader(Name("a.bin"), fmOpenRead | fmShareDenyNone);
  EXPECT_THAT(MessageOf([&] { reader.Write("x", 1); }), StartsWith("Cannot write to file \""));
  TFileStream writer(Name("a.bin"), fmOpenWrite | fmShareDenyNone);
  char b[3];
  EXPECT_THAT(MessageOf([&] { writer.Read(b, 3); }), StartsWith("Cannot read from file \""));
}

// Sharing modes hold between any two opens, in one process too, on every system. (An open
// that shares everything and one that denies it later conflict on Windows only: POSIX
// cannot see the first.)
TEST_F(FileTest, SharingModesRefuseConflictingOpens) {
  // The modes of two opens of one file, in order, and whether the second must be refused while the
  // first is still open. The order matters: the table holds an exclusive open both before and
  // after a shared one.
  struct Case {
    uint16_t first, second;
    bool conflict;
  };
  const Case cases[] = {
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareExclusive, true},
      {fmOpenRead | fmShareDenyWrite, fmCreate | fmShareDenyWrite, true},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyNone, false},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    // The content is written afresh for each case, so a create that did truncate would not spoil
    // the cases after it.
    Put("a.bin", "content");
    std::string message;
    {
      TFileStream first(Name("a.bin"), c.first);
      // The second stream is opened and closed inside the lambda while the first is still alive.
      // The message is kept outside the block, so that both are gone when the file is read.
      message = MessageOf([&] { TFileStream second(Name("a.bin"), c.second); });
    }
    if (c.conflict) {
      EXPECT_THAT(message, HasSubstr("by another process"));
    } else {
      EXPECT_EQ(message, "(nothing raised)");
    }
    EXPECT_EQ(Get("a.bin"), "content");  // a refused create truncates nothing
  }
}

TEST_F(FileTest, AnOpenWaitsForAConflictingOneToGo) {
  Put("a.bin", "old");
  // Held through a pointer so that the thread below can close it at a chosen moment while this
  // thread waits.
  auto holder = std::make_unique<TFileStream>(Name("a.bin"), fmOpenReadWrite | fmShareExclusive);
  // Nothing releases the holder yet, so this open uses up its wait of 50 and raises. The later
  // one, with 10000, outlasts the thread's sleep.
  EXPECT_THAT(MessageOf([&] { TFileStream f(Name("a.bin"), fmOpenRead | fmShareDenyWrite, 50); }),
              HasSubstr("by another process"));
  std::thread release([&] {
    // Gives the main thread time to start waiting. Should it come late, it finds the file already
    // free and the checks still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
#ifndef _WIN32
    // The holder replaces the file before it lets go: the waiting open must end on the new
    // file, not on the old one it may have found first.
    WriteFile(dir_ / "b.bin", std::string("new"));
    // The rename moves the name to the new file while the holder keeps the old one open. An open
    // that settled for the file it found first would read "old".
    fs::rename(dir_ / "b.bin", dir_ / "a.bin");
#endif
    holder.reset();
  });
  TFileStream waited(Name("a.bin"), fmOpenRead | fmShareDenyWrite, 10000);
  // The thread uses the holder and the fixture by reference, so it has to end before the test
  // does.
  release.join();
  char b[8];
  const int64_t n = waited.Read(b, sizeof b);
#ifndef _WIN32
  EXPECT_EQ(std::string(b, static_cast<size_t>(n)), "new");
#else
  EXPECT_EQ(std::string(b, static_cast<size_t>(n)), "old");
#endif
}

TEST_F(FileTest, OpenFailuresNameTheFile) {
  const std::string missing = (dir_ / "missing.bin").string();
  EXPECT_THAT(MessageOf([&] { TFileStream f(Name("missing.bin"), fmOpenRead); }),
              StartsWith("Cannot open file \"" + missing + "\". "));
  // The folder `no` does not exist, so even a create, which needs no existing file, fails.
  const std::string nodir = (dir_ / "no" / "such.bin").string();
  EXPECT_THAT(MessageOf([&] { TFileStream f(Name("no/such.bin"), fmCreate); }),
              StartsWith("Cannot create file \"" + nodir + "\". "));
  // A directory is not a file, and a NUL must not cut the name short.
  EXPECT_THAT(MessageOf([&] { TFileStream f(FromUtf8(dir_.path().string()), fmOpenRead); }),
              StartsWith("Cannot open file"));
  // The name used below, up to its NUL, is that of this file: a name cut short there would open it
  // and raise nothing.
  Put("a", "x");
  EXPECT_THAT(MessageOf([&] { TFileStream f(Name("a") + String(1, u'\0') + u"b", fmOpenRead); }),
              StartsWith("Cannot open file"));
}

// A message quotes a name's head and tail with its length, never the whole of a huge name.
TEST_F(FileTest, HugeNamesAreShortenedInMessages) {
  // Over a million characters, with a recognizable start and end that the shortened message still
  // has to show.
  const String name = Name("head-") + String(1 << 20, u'x') + u"-tail.bin";
  for (uint16_t mode : {uint16_t(fmOpenRead), uint16_t(fmCreate)}) {
    const std::string message = MessageOf([&] { TFileStream f(name, mode); });
    // A failure prints the first 200 characters at most, so that a message that was not shortened
    // does not flood the log.
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 200);
    EXPECT_NE(message.find("head-"), std::string::npos) << message;
    EXPECT_NE(message.find("-tail.bin\""), std::string::npos) << message;
    EXPECT_NE(message.find("(" + std::to_string(name.size()) + " characters)"), std::string::npos)
        << message;
  }
}

TEST_F(FileTest, NamesAreUtf16) {
  // The last character lies outside the 16-bit range: a surrogate pair in UTF-16 and four bytes in
  // UTF-8. Converting the two halves one by one would give a different file name.
  const String name = Name("") + u"Gr\u00FC\u00DFe-\u65E5\u672C-\U0001F600.bin";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("u", 1);
  }
  // The literal is split before the "e" because a hex escape takes all the hex digits that follow:
  // \x9Fe would be read as one number.
  EXPECT_EQ(Get("Gr\xC3\xBC\xC3\x9F"
                "e-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.bin"),
            "u");
  EXPECT_TRUE(FileExists(name));
}

TEST_F(FileTest, SetSizeTruncatesAndExtends) {
  TFileStream f(Name("a.bin"), fmCreate);
  f.WriteBuffer("0123456789", 10);
  f.Seek(4, soBeginning);
  f.SetSize(6);
  EXPECT_EQ(f.GetSize(), 6);
  // Position 4 is within 6 and stays. Cutting to 2 moves it to the new end, and growing to 5 fills
  // up with zeros.
  EXPECT_EQ(f.GetPosition(), 4);
  f.SetSize(2);
  EXPECT_EQ(f.GetPosition(), 2);
  f.SetSize(5);
  // The length is given because the text contains NULs, which would otherwise end it after "01".
  // The stream is still open here, so its writes must already have reached the file.
  EXPECT_EQ(Get("a.bin"), std::string("01\0\0\0", 5));
}

TEST_F(FileTest, OffsetsBeyondFourGiB) {
  // Ten bytes past 4 GiB: an offset cut to 32 bits would become 10, and the checks below would
  // show it.
  constexpr int64_t kFar = (int64_t{1} << 32) + 10;
  TFileStream f(Name("sparse.bin"), fmCreate);
  try {
    f.SetSize(kFar);  // sparse on the usual file systems
  } catch (const Exception& e) {
    GTEST_SKIP() << "no large sparse files here: " << e.what();
  }
  EXPECT_EQ(f.Seek(0, soEnd), kFar);
  f.WriteBuffer("tail", 4);
  EXPECT_EQ(f.GetSize(), kFar + 4);
  // Writing four bytes left the position at kFar + 4, so stepping back by 4 returns to the start
  // of the tail.
  EXPECT_EQ(f.Seek(-4, soCurrent), kFar);
  char b[4];
  f.ReadBuffer(b, 4);
  EXPECT_EQ(std::string(b, 4), "tail");
  f.SetSize(0);
}

TEST_F(FileTest, MemoryStreamFileRoundTrip) {
  TMemoryStream s;
  s.WriteBuffer(Iota(200).data(), 200);
  s.SaveToFile(Name("m.bin"));
  TMemoryStream t;
  t.LoadFromFile(Name("m.bin"));
  EXPECT_EQ(MemoryBytes(t), Iota(200));
}

// The file is replaced only by the whole content: a read or a write that fails leaves the
// old file as it was, and the error reaches the caller.
TEST_F(FileTest, MemoryStreamSaveToFileLeavesTheOldFileWholeOnFailure) {
  const TBytes content = Pattern(300000, 5);  // several copy blocks
  TrickleStream failsMidway(content, 4096, 100000);
  TrickleStream whole(content);
  auto alive = std::make_shared<int>(0);
  // The window gets `alive` as the sign that its source still exists. After the reset a save from
  // it must raise, although `whole` itself is still there and readable.
  TVirtualMemoryStream released(&whole, 0, static_cast<int64_t>(content.size()), alive);
  alive.reset();
  // One way for a save to fail. A null source selects the released window, an empty fault injects
  // nothing, and a null message accepts any error text, since the system's own wording may differ.
  struct Case {
    const char* name;
    TStream* source;
    std::optional<TFileCall> fault;
    const char* message;
  };
  const Case cases[] = {
      {"read fails midway", &failsMidway, {}, "Stream read error"},
      {"source released", nullptr, {}, nullptr},
      {"write fails", &whole, TFileCall::Write, nullptr},
      {"rename fails", &whole, TFileCall::Rename, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("m.bin", "old content!\n");
    std::unique_ptr<TVirtualMemoryStream> window;
    if (c.source != nullptr)
      window =
          std::make_unique<TVirtualMemoryStream>(c.source, 0, static_cast<int64_t>(content.size()));
    // Saved through a reference to the base class: SaveToFile has to work for a window as it does
    // for a plain memory stream.
    TMemoryStream& saved = window ? *window : released;
    TFaultyFileSystem files;
    if (c.fault) files.FailCall(*c.fault, 1);
    const std::string message = MessageOf([&] { saved.SaveToFile(Name("m.bin"), files); });
    // Guards against a case that passes for the wrong reason: a requested fault must really have
    // struck, and none may strike where none was asked for.
    EXPECT_EQ(files.Injected(), c.fault.has_value());
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_NE(message, "(nothing raised)");
    }
    EXPECT_TRUE(Get("m.bin") == "old content!\n");  // (not printed: it may be large)
    // A failed save must also clear up after itself, leaving no temporary file beside the old one.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
  }
  // The same source that served the failing cases now saves completely, so those failures came
  // from the injected faults and not from the source.
  TVirtualMemoryStream window(&whole, 0, static_cast<int64_t>(content.size()));
  window.SaveToFile(Name("m.bin"));
  EXPECT_EQ(FileBytes(dir_ / "m.bin"), content);
}

TEST_F(FileTest, ExistsDeleteRename) {
  Put("a", "A");
  Put("b", "B");
  EXPECT_TRUE(FileExists(Name("a")));
  EXPECT_FALSE(FileExists(Name("missing")));
  EXPECT_FALSE(FileExists(FromUtf8(dir_.path().string())));  // a directory
  EXPECT_FALSE(FileExists(u""));

  EXPECT_TRUE(RenameFile(Name("a"), Name("b")));  // replaces b
  EXPECT_FALSE(FileExists(Name("a")));
  EXPECT_EQ(Get("b"), "A");
  // The first rename used up the name `a`. A missing source is answered with false, not with an
  // exception, and so is the second removal below.
  EXPECT_FALSE(RenameFile(Name("a"), Name("c")));

  EXPECT_TRUE(RemoveFile(Name("b")));
  EXPECT_FALSE(FileExists(Name("b")));
  EXPECT_FALSE(RemoveFile(Name("b")));
}

TEST_F(FileTest, SameFileGoesByIdentity) {
  Put("a", "A");
  Put("b", "A");
  EXPECT_TRUE(SameFile(Name("a"), Name("a")));
  // Another spelling of the same path, so comparing the names as text would give the wrong answer.
  EXPECT_TRUE(SameFile(Name("a"), FromUtf8((dir_ / "." / "a").string())));
  EXPECT_FALSE(SameFile(Name("a"), Name("b")));  // equal content, different files
  EXPECT_FALSE(SameFile(Name("a"), Name("missing")));
  // A missing file has no identity to compare, so it is not even the same as itself.
  EXPECT_FALSE(SameFile(Name("missing"), Name("missing")));
#ifndef _WIN32
  // A hard link is a second name for one file, and a symbolic link leads to it. Both have to count
  // as the same file.
  fs::create_hard_link(dir_ / "a", dir_ / "hard");
  fs::create_symlink(dir_ / "a", dir_ / "soft");
  EXPECT_TRUE(SameFile(Name("a"), Name("hard")));
  EXPECT_TRUE(SameFile(Name("soft"), Name("a")));
  // Case matters to the usual Linux file systems: two names, two files.
  Put("Case.bin", "1");
  // Were the two names one file, this would overwrite the "1" that is checked below.
  Put("case.bin", "2");
  EXPECT_FALSE(SameFile(Name("Case.bin"), Name("case.bin")));
  EXPECT_EQ(Get("Case.bin"), "1");
#endif
}

TEST(Files, ExtractFileName) {
  // The path and the part expected after its last separator. A path that ends in a separator has
  // an empty name.
  const struct {
    String path, name;
  } cases[] = {
      {u"dir/a.txt", u"a.txt"},
      {u"/x/y/z", u"z"},
      {u"plain", u"plain"},
      {u"dir/", u""},
      {u"", u""},
#ifdef _WIN32
      {u"C:\\dir\\a.txt", u"a.txt"},
      {u"a\\b/c", u"c"},
#else
      {u"a\\b", u"a\\b"},  // a backslash is an ordinary character here
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractFileName(c.path), c.name) << ToUtf8(c.path);
}

#ifndef _WIN32
TEST(DynamicLibrary, LoadsLooksUpAndFrees) {
  EXPECT_EQ(platform::LoadSharedLibrary("libcoffer-no-such-library.so"), nullptr);
  // A null handle must be caught before the system's lookup: glibc's dlsym takes null as a search
  // through the libraries already loaded, and could find zlibVersion there.
  EXPECT_EQ(platform::GetLibrarySymbol(nullptr, "zlibVersion"), nullptr);
  void* zlib = platform::LoadSharedLibrary("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  EXPECT_NE(platform::GetLibrarySymbol(zlib, "zlibVersion"), nullptr);
  EXPECT_EQ(platform::GetLibrarySymbol(zlib, "no_such_symbol"), nullptr);
  platform::FreeSharedLibrary(zlib);
  // Freeing null does nothing, so a caller can free the result of a failed load without checking
  // it.
  platform::FreeSharedLibrary(nullptr);
}

// A relative path depends on the current folder, where anyone may have put a file of that
// name: only bare names (the system's search) and absolute paths are loaded.
TEST(DynamicLibrary, RelativePathsAreRefused) {
  void* zlib = platform::LoadSharedLibrary("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  // The loader's own record of the library gives the path it was loaded from, wherever this system
  // keeps it. The record belongs to the handle, so the copy is made before the library is freed.
  const link_map* map = nullptr;
  ASSERT_EQ(dlinfo(zlib, RTLD_DI_LINKMAP, &map), 0);
  test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::copy_file(map->l_name, dir / "sub" / "libplanted.so");
  platform::FreeSharedLibrary(zlib);

  // The current folder belongs to the whole process. It is changed just for the three loads and
  // put back before the checks and before `dir` goes out of scope.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  void* relative = platform::LoadSharedLibrary("sub/libplanted.so");
  void* dotted = platform::LoadSharedLibrary("./sub/libplanted.so");
  void* absolute = platform::LoadSharedLibrary((dir / "sub" / "libplanted.so").string());
  std::filesystem::current_path(before);
  EXPECT_EQ(relative, nullptr);
  EXPECT_EQ(dotted, nullptr);
  // Shows that the copy is a loadable library, so the two nulls above come from the form of the
  // path and not from a bad file.
  EXPECT_NE(absolute, nullptr) << "the same file by its absolute path loads";
  platform::FreeSharedLibrary(absolute);
}
#endif

}  // namespace
}  // namespace coffer
