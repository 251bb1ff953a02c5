// SPDX-License-Identifier: MIT
// A save writes the same bytes whatever it writes to and wherever the payloads come from: a
// table of trees (flat, deep, CRC-guarded at every payload size the writer treats apart,
// compressed, encrypted) is saved to memory, to files, to a stream of the caller's own, and
// again from the file opened, and every copy has the bytes the format has always had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "coffer/Coffer.h"
#include "support/test_util.h"

using namespace coffer;
using namespace coffer::test;

namespace {

uint64_t Digest(const TBytes& bytes) {  // FNV-1a
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// A stream the writer knows nothing about: it cannot tell whether a field already written
// may be filled in later, so it must not try.
class OwnStream : public TStream {
 public:
  TBytes bytes;
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, Size() - FPos));
    if (n > 0) std::memcpy(buffer, bytes.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (FPos + count > Size()) bytes.resize(static_cast<size_t>(FPos + count));
    std::memcpy(bytes.data() + FPos, buffer, static_cast<size_t>(count));
    FPos += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = (origin == soBeginning ? 0 : origin == soCurrent ? FPos : Size()) + offset;
    return FPos;
  }

 private:
  int64_t Size() const { return static_cast<int64_t>(bytes.size()); }
  int64_t FPos = 0;
};

constexpr size_t kMiB = 1 << 20;

struct Tree {
  const char* name;
  std::function<void(TCoffer&)> build;
  int64_t size;
  uint64_t digest;  // of the bytes saved before a save walked the tree once
};

const std::vector<Tree>& Trees() {
  static const std::vector<Tree> trees = {
      {"flat",
       [](TCoffer& c) {
         c.SetText(u"Title", u"flat");
         c.SetBytes(u"Data", Pattern(3000, 1));
         c.SetInteger32(u"Count", 42);
       },
       3104, 0x260B63B417120B4Cull},
      {"flat, UTF-8 names, container CRC",
       [](TCoffer& c) {
         c.FrameNameEncoding = cffneUTF8;
         c.CRC.WriteCRC = true;
         c.SetText(u"Gr\u00fc\u00dfe", u"x");
         c.SetBytes(u"\u6570\u636e", Pattern(500, 2));
       },
       568, 0xFC56F7F40147B8AAull},
      {"deep chain with siblings, every CRC",
       [](TCoffer& c) {
         c.CRC.WriteCRC = true;
         TCofferFramesBase* list = &c;
         for (int i = 0; i < 300; ++i) {
           TCofferFrame* frame = list->AddFrame(u"L");
           frame->SetBytes(Pattern(static_cast<size_t>(i % 40), static_cast<uint8_t>(i)));
           if (i % 7 == 0) list->AddFrame(u"S")->SetText(FromUtf8(std::to_string(i)));
           list = frame;
         }
         c.SetWriteCRC32ForFrames(true);
       },
       15022, 0xF8B7804148B065F2ull},
      {"CRC-guarded payloads around the copy block",
       [](TCoffer& c) {
         c.CRC.WriteCRC = true;
         const size_t sizes[] = {0, 1, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 5};
         for (size_t i = 0; i < std::size(sizes); ++i)
           c.SetBytes(u"P" + FromUtf8(std::to_string(i)),
                      Pattern(sizes[i], static_cast<uint8_t>(i)));
         c.SetBytes(u"Parent", Pattern(2 * kMiB, 9));
         c.SetBytes(u"Parent->Child", Pattern(100, 10));
         c.SetWriteCRC32ForFrames(true);
         c.Frame(1)->CRCWrite = false;
       },
       8388924, 0x3A99702E3AC24F8Cull},
      {"compressed",
       [](TCoffer& c) {
         std::string text;
         for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
         c.SetText(u"Text", FromUtf8(text));
         c.SetBytes(u"Big", TBytes(2 * kMiB + 3, 7));
         for (TCofferFrame* f : c.GetFrames()) {
           ASSERT_TRUE(f->Compress());
           f->CRCWrite = true;
         }
         c.SetText(u"Plain", u"p");
       },
       4078, 0x4EA2475FB15D0DA0ull},
      {"encrypted, version 2 with a global ID",
       [](TCoffer& c) {
         c.MajorVersion = 2;
         c.GlobalEncryptionID = true;
         c.GlobalEncryptionIDGUID = kCofferCryptXORGUID;
         c.SetText(u"Secret", u"seventeen bytes!!");
         c.SetBytes(u"Secret->Inner", Pattern(1500, 3));
         auto crypt = MakeCrypt(false, u"key");
         ForEachFrame(c, [&](TCofferFrame& f) {
           ASSERT_EQ(f.Encrypt(crypt.get()), kCryptOK);
           f.CRCWrite = true;
         });
       },
       1641, 0x0BCF1ECAC1F8F793ull},
  };
  return trees;
}

TBytes SavedToMemory(TCoffer& coffer) {
  TMemoryStream out;
  EXPECT_EQ(coffer.SaveToStream(out), cfrSuccess);
  return MemoryBytes(out);
}

TBytes SavedToOwnStream(TCoffer& coffer) {
  OwnStream out;
  EXPECT_EQ(coffer.SaveToStream(out, false, false), cfrSuccess);
  return out.bytes;
}

}  // namespace

TEST(SaveBytes, EveryTreeSavesItsKnownBytesToEveryKindOfOutput) {
  TempDir dir;
  for (const Tree& tree : Trees()) {
    SCOPED_TRACE(tree.name);
    TCoffer coffer(u"EXMP");
    tree.build(coffer);
    const TBytes bytes = SavedToMemory(coffer);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), tree.size);
    EXPECT_EQ(Digest(bytes), tree.digest);
    EXPECT_EQ(coffer.Size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(coffer.CalculateTotalSize(), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(SavedToOwnStream(coffer) == bytes);
    for (bool buffered : {false, true}) {
      const auto file = dir.path() / (buffered ? "buffered.cofr" : "plain.cofr");
      ASSERT_EQ(coffer.SaveToFile(NameOf(file), false, buffered), cfrSuccess);
      EXPECT_TRUE(FileBytes(file) == bytes) << "buffered " << buffered;
    }

    // Opened, the payloads are windows onto the file: saved elsewhere, to a stream, and over
    // the file itself, they are the same bytes, and every CRC checks.
    TCoffer opened;
    ASSERT_EQ(opened.OpenFile(NameOf(dir.path() / "plain.cofr")), cfrSuccess);
    opened.CRC.WriteCRC = coffer.CRC.WriteCRC;  // a choice of the save, not read from the file
    EXPECT_TRUE(SavedToMemory(opened) == bytes);
    EXPECT_TRUE(SavedToOwnStream(opened) == bytes);
    ASSERT_EQ(opened.SaveToFile(NameOf(dir.path() / "copy.cofr")), cfrSuccess);
    EXPECT_TRUE(FileBytes(dir.path() / "copy.cofr") == bytes);
    ASSERT_EQ(opened.SaveToFile(NameOf(dir.path() / "plain.cofr")), cfrSuccess);
    EXPECT_TRUE(FileBytes(dir.path() / "plain.cofr") == bytes);
    EXPECT_TRUE(SavedToMemory(opened) == bytes) << "windows moved onto the new file";
    const TCofferCRCReport crcs = opened.CheckCRCs();
    EXPECT_TRUE(crcs.Valid());
  }
}

// A frame's CRC is taken as its record is written, also for a payload only now guarded, and
// the frame keeps the value written.
TEST(SaveBytes, GuardingOpenedPayloadsWritesTheirCRCs) {
  TempDir dir;
  TCoffer coffer(u"EXMP");
  coffer.SetBytes(u"Small", Pattern(1000, 1));
  coffer.SetBytes(u"Large", Pattern(3 * kMiB, 2));
  ASSERT_EQ(coffer.SaveToFile(NameOf(dir.path() / "a.cofr")), cfrSuccess);
  coffer.CRC.WriteCRC = true;
  coffer.SetWriteCRC32ForFrames(true);
  const TBytes expected = SavedToMemory(coffer);

  TCoffer opened;
  ASSERT_EQ(opened.OpenFile(NameOf(dir.path() / "a.cofr")), cfrSuccess);
  opened.CRC.WriteCRC = true;
  opened.SetWriteCRC32ForFrames(true);
  ASSERT_EQ(opened.SaveToFile(NameOf(dir.path() / "b.cofr")), cfrSuccess);
  EXPECT_TRUE(FileBytes(dir.path() / "b.cofr") == expected);
  for (TCofferFrame* f : opened.GetFrames()) EXPECT_EQ(f->CRC32Value, f->CalculateCRC32());

  TCoffer back;
  back.CRC.CRCStatusScan = cfcrcssValidate;
  ASSERT_EQ(back.LoadFromFile(NameOf(dir.path() / "b.cofr")), cfrSuccess);
  EXPECT_EQ(back.CRC.CRCStatus(), cfcrcsValid);
  EXPECT_TRUE(back.CheckCRCs().Valid());
}

// The size a save is heading for is known from its first progress event on (the tool's bar
// decides by it), and the events climb to 100.
TEST(SaveBytes, ProgressClimbsToTheTotalKnownFromTheStart) {
  TCoffer coffer(u"EXMP");
  coffer.CRC.WriteCRC = true;
  TCofferFramesBase* list = &coffer;
  for (int i = 0; i < 2000; ++i) list = list->AddFrame(u"d");
  coffer.SetBytes(u"Big", Pattern(2 * kMiB, 1));
  coffer.SetWriteCRC32ForFrames(true);
  std::vector<double> progress;
  std::vector<int64_t> sizes;
  coffer.OnProgress = [&](TCoffer& sender, TCofferProgressType type, double value) {
    EXPECT_EQ(type, cfptSave);
    progress.push_back(value);
    sizes.push_back(sender.Size);
  };
  const TBytes bytes = SavedToMemory(coffer);
  ASSERT_EQ(progress.size(), 2001u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 100.0);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), static_cast<int64_t>(bytes.size())),
            static_cast<long>(sizes.size()));
}
