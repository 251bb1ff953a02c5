// SPDX-License-Identifier: MIT
// Saving over files, released sources, memory blocks and stream positions: the cases where
// a careless implementation loses a file, reports a failure as success, or reads memory
// that is no longer there.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Every frame's path and payload, at every depth.
std::map<std::string, TBytes> Contents(TCofferFramesBase& list) {
  std::map<std::string, TBytes> out;
  ForEachFrame(list,
               [&out](TCofferFrame& frame) { out[ToUtf8(FramePath(frame))] = frame.GetBytes(); });
  return out;
}

void Fill(TCoffer& coffer) {
  coffer.SetBytes(u"First", Pattern(100, 1));
  coffer.SetBytes(u"Big", Pattern(300000, 2));
  coffer.SetBytes(u"Parent", Pattern(50, 3));
  coffer.SetBytes(u"Parent->Child", Pattern(2000, 4));
  coffer.SetBytes(u"Parent->Child->Leaf", Pattern(7, 5));
  coffer.SetBytes(u"Last", Pattern(10, 6));
  coffer.FindFrame(u"Parent->Child")->CRCWrite = true;
}

// ---- Saving an opened container ------------------------------------------------------------

TEST(SaveOverSource, OpenedFileIsReplacedAndItsFramesKeepReading) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    TempDir dir;
    const fs::path path = dir / "own.cofr";
    {
      TCoffer writer(u"EXMP");
      Fill(writer);
      ASSERT_EQ(writer.SaveToFile(NameOf(path)), cfrSuccess);
    }
    TCoffer opened;
    ASSERT_EQ(opened.OpenFile(NameOf(path), buffered), cfrSuccess);
    // Shift every later payload: the first frame grows, a frame is added at the end.
    opened.SetBytes(u"First", Pattern(5000, 9));
    opened.SetBytes(u"Added", Pattern(33, 8));
    const auto expected = Contents(opened);

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(opened.SaveToFile(NameOf(path), false, buffered), cfrSuccess);
      EXPECT_FALSE(fs::exists(dir / "own.cofr.tmp"));
      ASSERT_NE(opened.SourceStream, nullptr);
      EXPECT_TRUE(opened.SourceStreamOwn);
      EXPECT_TRUE(opened.FindFrame(u"Big")->IsVirtual());
      EXPECT_EQ(Contents(opened), expected);
      EXPECT_TRUE(opened.FindFrame(u"Parent->Child")->CRC32Valid());

      TCoffer reread;
      ASSERT_EQ(reread.LoadFromFile(NameOf(path)), cfrSuccess);
      EXPECT_EQ(Contents(reread), expected);
    }
    // The file the windows read is the new one: it can be released like any source.
    opened.Close();
    EXPECT_TRUE(opened.FindFrame(u"Big")->GetBytes().empty());
  }
}

TEST(SaveOverSource, SavingElsewhereKeepsTheSourceOpen) {
  TempDir dir;
  TCoffer writer(u"EXMP");
  Fill(writer);
  ASSERT_EQ(writer.SaveToFile(NameOf(dir / "a.cofr")), cfrSuccess);
  const TBytes original = FileBytes(dir / "a.cofr");

  TCoffer opened;
  ASSERT_EQ(opened.OpenFile(NameOf(dir / "a.cofr")), cfrSuccess);
  TStream* source = opened.SourceStream;
  const auto expected = Contents(opened);
  // Another name, and the same name in other letters: on this system both are other files.
  for (const char* name : {"b.cofr", "A.cofr"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(opened.SaveToFile(NameOf(dir / name)), cfrSuccess);
    EXPECT_EQ(opened.SourceStream, source);
    EXPECT_EQ(opened.SourceFileName(), NameOf(dir / "a.cofr"));
    EXPECT_EQ(Contents(opened), expected);
    EXPECT_EQ(FileBytes(dir / name), original);
  }
  EXPECT_EQ(FileBytes(dir / "a.cofr"), original);

  // A target that cannot be replaced fails as such and leaves everything as it was.
  fs::create_directory(dir / "dir.cofr");
  EXPECT_EQ(opened.SaveToFile(NameOf(dir / "dir.cofr")), cfrErrorWritingFile);
  EXPECT_FALSE(fs::exists(dir / "dir.cofr.tmp"));
  EXPECT_EQ(opened.SourceStream, source);
  EXPECT_EQ(Contents(opened), expected);
}

TEST(SaveOverSource, IdentityDecidesNotTheName) {
  TempDir dir;
  TCoffer writer(u"EXMP");
  Fill(writer);
  ASSERT_EQ(writer.SaveToFile(NameOf(dir / "orig.cofr")), cfrSuccess);
  fs::create_hard_link(dir / "orig.cofr", dir / "link.cofr");

  TCoffer opened;
  ASSERT_EQ(opened.OpenFile(NameOf(dir / "orig.cofr")), cfrSuccess);
  opened.SetBytes(u"First", Pattern(999, 7));
  const auto expected = Contents(opened);
  // The link is the opened file under another name.
  ASSERT_EQ(opened.SaveToFile(NameOf(dir / "link.cofr")), cfrSuccess);
  EXPECT_EQ(Contents(opened), expected);
  EXPECT_EQ(opened.SourceFileName(), NameOf(dir / "link.cofr"));
  TCoffer reread;
  ASSERT_EQ(reread.LoadFromFile(NameOf(dir / "link.cofr")), cfrSuccess);
  EXPECT_EQ(Contents(reread), expected);
}

TEST(SaveOverSource, TemporaryNameNeverOverwritesTheSource) {
  TempDir dir;
  TCoffer writer(u"EXMP");
  Fill(writer);
  // The opened file happens to be called like the target's temporary file.
  ASSERT_EQ(writer.SaveToFile(NameOf(dir / "x.cofr.tmp")), cfrSuccess);
  const TBytes original = FileBytes(dir / "x.cofr.tmp");
  TCoffer opened;
  ASSERT_EQ(opened.OpenFile(NameOf(dir / "x.cofr.tmp")), cfrSuccess);
  const auto expected = Contents(opened);
  ASSERT_EQ(opened.SaveToFile(NameOf(dir / "x.cofr")), cfrSuccess);
  EXPECT_EQ(FileBytes(dir / "x.cofr.tmp"), original);
  EXPECT_EQ(FileBytes(dir / "x.cofr"), original);
  EXPECT_EQ(Contents(opened), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ""), fs::directory_iterator()), 2);
}

TEST(SaveOverSource, OpeningNeverTruncates) {
  TempDir dir;
  TCoffer writer(u"EXMP");
  Fill(writer);
  ASSERT_EQ(writer.SaveToFile(NameOf(dir / "c.cofr")), cfrSuccess);
  const TBytes original = FileBytes(dir / "c.cofr");
  TCoffer opened;
  EXPECT_EQ(opened.OpenFile(NameOf(dir / "c.cofr"), false, fmCreate | fmShareDenyNone), cfrSuccess);
  EXPECT_EQ(FileBytes(dir / "c.cofr"), original);
  EXPECT_EQ(Contents(opened), Contents(writer));
}

// ---- Released sources ----------------------------------------------------------------------

void ExpectSourceGone(TCoffer& coffer) {
  TCofferFrame& big = *coffer.FindFrame(u"Big");
  EXPECT_TRUE(big.IsVirtual());
  uint8_t byte;
  EXPECT_THROW(big.Stream->Read(&byte, 1), Exception);
  EXPECT_TRUE(big.GetBytes().empty());
  EXPECT_EQ(coffer.FindFrame(u"Parent->Child")->CalculateCRC32(), 0u);
  TMemoryStream out;
  EXPECT_EQ(coffer.SaveToStream(out), cfrErrorWritingFile);
}

TEST(ReleasedSource, ClosedFramesRaiseInsteadOfReadingFreedSources) {
  TempDir dir;
  TCoffer writer(u"EXMP");
  Fill(writer);
  ASSERT_EQ(writer.SaveToFile(NameOf(dir / "c.cofr")), cfrSuccess);
  TMemoryStream saved;
  ASSERT_EQ(writer.SaveToStream(saved), cfrSuccess);

  TCoffer fromFile;
  ASSERT_EQ(fromFile.OpenFile(NameOf(dir / "c.cofr")), cfrSuccess);
  fromFile.Close();
  EXPECT_EQ(fromFile.SourceStream, nullptr);
  ExpectSourceGone(fromFile);
  EXPECT_EQ(fromFile.SaveToFile(NameOf(dir / "c.cofr")), cfrErrorWritingFile);
  EXPECT_FALSE(fs::exists(dir / "c.cofr.tmp"));

  // A copy of a memory block that is freed once the container has closed.
  auto block = std::make_unique<TBytes>(ReadAll(saved));
  TCoffer fromMemory;
  ASSERT_EQ(fromMemory.OpenFromMemory(block->data(), static_cast<int64_t>(block->size())),
            cfrSuccess);
  TCoffer copy;
  copy.Assign(fromMemory);
  EXPECT_EQ(Contents(copy), Contents(writer));
  fromMemory.Close();
  block.reset();
  ExpectSourceGone(fromMemory);
  ExpectSourceGone(copy);  // the copy's windows watch the same source

  // A caller's stream is the caller's: closing does not cut the frames off it.
  TCoffer fromStream;
  saved.SetPosition(0);
  ASSERT_EQ(fromStream.OpenStream(saved), cfrSuccess);
  fromStream.Close();
  EXPECT_EQ(Contents(fromStream), Contents(writer));
}

// ---- Memory blocks -------------------------------------------------------------------------

TEST(MemoryBlocks, NeverReadPastTheBlockWhateverTheHeaderSays) {
  TCoffer writer(u"EXMP");
  Fill(writer);
  TMemoryStream out;
  ASSERT_EQ(writer.SaveToStream(out), cfrSuccess);
  const TBytes bytes = ReadAll(out);

  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    // A header claiming 4 GiB more: its low 32 bits alone would claim just 30 bytes.
    TBytes huge = bytes;
    const uint64_t claim = (uint64_t{1} << 32) + 30 - 20;
    for (int i = 0; i < 8; ++i) huge[12 + i] = static_cast<uint8_t>(claim >> (8 * i));
    TCoffer back;
    const auto size = static_cast<int64_t>(huge.size());
    ASSERT_EQ(
        open ? back.OpenFromMemory(huge.data(), size) : back.LoadFromMemory(huge.data(), size),
        cfrSuccess);
    EXPECT_EQ(back.Size, static_cast<int64_t>(claim + 20));
    EXPECT_EQ(Contents(back), Contents(writer));

    // A block cut inside the last record: the records before it load, nothing beyond the
    // block is touched (the copy is exactly that long).
    const TBytes cut(bytes.begin(), bytes.end() - 4);
    TCoffer partial;
    const auto cutSize = static_cast<int64_t>(cut.size());
    ASSERT_EQ(open ? partial.OpenFromMemory(cut.data(), cutSize)
                   : partial.LoadFromMemory(cut.data(), cutSize),
              cfrSuccess);
    ASSERT_EQ(partial.FrameCount(), 4);
    EXPECT_EQ(partial.FindFrame(u"Parent->Child->Leaf")->GetBytes(), Pattern(7, 5));
    EXPECT_EQ(partial.FindFrame(u"Last")->Stream->GetSize(), 0);
  }
}

// ---- Stream positions ----------------------------------------------------------------------

TEST(StreamPosition, ReadersLeaveTheStreamAfterTheContainer) {
  TCoffer writer(u"EXMP");
  Fill(writer);
  TMemoryStream container;
  ASSERT_EQ(writer.SaveToStream(container), cfrSuccess);
  const TBytes bytes = ReadAll(container);
  TMemoryStream stream;
  const TBytes before(100, 0xEE), after(50, 0xEE);
  stream.WriteBuffer(before.data(), 100);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.WriteBuffer(after.data(), 50);
  for (int mode = 0; mode < 4; ++mode) {
    const bool open = mode >= 2, buffered = mode % 2 == 1;
    SCOPED_TRACE(testing::Message() << "open " << open << " buffered " << buffered);
    TCoffer back;
    stream.SetPosition(100);
    ASSERT_EQ(open ? back.OpenStream(stream, buffered) : back.LoadFromStream(stream, buffered),
              cfrSuccess);
    EXPECT_EQ(stream.GetPosition(), 100 + static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(back.PositionInStream, 100);
    EXPECT_EQ(back.FindFrame(u"Big")->GetBytes(), Pattern(300000, 2));
  }
}

// A container opened from a stream is appended to that same stream: reading its windows
// moves the stream the copy is being written to.
TEST(StreamPosition, SavingIntoTheStreamTheFramesReadFrom) {
  TCoffer writer(u"EXMP");
  Fill(writer);
  writer.SetWriteCRC32ForFrames(true);
  TMemoryStream container;
  ASSERT_EQ(writer.SaveToStream(container), cfrSuccess);
  const TBytes bytes = ReadAll(container);
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    TCoffer opened;
    ASSERT_EQ(opened.OpenStream(stream), cfrSuccess);
    ASSERT_EQ(stream.GetPosition(), static_cast<int64_t>(bytes.size()));
    opened.CRC.WriteCRC = true;
    ASSERT_EQ(opened.SaveToStream(stream, false, buffered), cfrSuccess);

    const TBytes all = ReadAll(stream);
    ASSERT_EQ(all.size(), 2 * bytes.size() + 4);
    TCoffer copy;
    copy.CRC.CRCStatusScan = cfcrcssValidate;
    ASSERT_EQ(
        copy.LoadFromMemory(all.data() + bytes.size(), static_cast<int64_t>(bytes.size() + 4)),
        cfrSuccess);
    EXPECT_EQ(copy.CRC.CRCStatus(), cfcrcsValid);
    EXPECT_EQ(Contents(copy), Contents(writer));
    EXPECT_TRUE(copy.FindFrame(u"Parent->Child")->CRC32Valid());
  }
}

// ---- Container CRC and buffered writes -------------------------------------------------------

TEST(ContainerCRCScope, CoversTheContainerEvenInsideALongerStream) {
  TCoffer writer(u"EXMP");
  Fill(writer);
  writer.CRC.WriteCRC = true;
  // Overwrite the start of a stream that holds more (an older, longer content).
  TMemoryStream stream;
  const TBytes old = Pattern(500000, 9);
  stream.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
  stream.SetPosition(0);
  ASSERT_EQ(writer.SaveToStream(stream, false, true), cfrSuccess);
  const TBytes all = ReadAll(stream);
  ASSERT_GT(all.size(), static_cast<size_t>(writer.Size));

  TCoffer fromBlock;
  fromBlock.CRC.CRCStatusScan = cfcrcssValidate;
  fromBlock.CRC.OnCRCError = cfcrceaAbortLoading;
  ASSERT_EQ(fromBlock.LoadFromMemory(all.data(), writer.Size), cfrSuccess);
  EXPECT_EQ(fromBlock.CRC.CRCStatus(), cfcrcsValid);
  TCoffer fromStream;
  fromStream.CRC.CRCStatusScan = cfcrcssValidate;
  stream.SetPosition(0);
  ASSERT_EQ(fromStream.LoadFromStream(stream), cfrSuccess);
  EXPECT_EQ(fromStream.CRC.CRCStatus(), cfcrcsValid);
}

TEST(BufferedSave, BytesLeftInTheBufferThatCannotBeWrittenAreAFailure) {
  TCoffer coffer(u"EXMP");
  coffer.SetText(u"Small", u"fits in the buffer");
  FailingStream target(0);
  EXPECT_EQ(coffer.SaveToStream(target, false, true), cfrErrorWritingFile);
  FailingStream roomy(1 << 20);
  EXPECT_EQ(coffer.SaveToStream(roomy, false, true), cfrSuccess);
  EXPECT_EQ(roomy.GetSize(), coffer.Size);
}

}  // namespace
}  // namespace coffer
