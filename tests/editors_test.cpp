// SPDX-License-Identifier: MIT
// Several editors of one file through TCoffer: a save never replaces a file that another
// editor saved over since it was read, and readers never hold an editor off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coffer/Coffer.h>

#include "support/test_util.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace coffer;
using namespace coffer::test;
using testing::HasSubstr;

bool LeftoverTemporary(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().string().find(".tmp") != std::string::npos) return true;
  }
  return false;
}

void WriteContainer(const fs::path& file, const String& frame, const String& text) {
  TCoffer c(u"EXMP");
  c.SetText(frame, text);
  ASSERT_EQ(c.SaveToFile(NameOf(file)), cfrSuccess);
}

// The text of frame in the container at file; "(none)" when there is no such frame.
String TextIn(const fs::path& file, const String& frame) {
  TCoffer c;
  if (c.LoadFromFile(NameOf(file)) != cfrSuccess) return u"(unreadable)";
  return c.FindFrame(frame) != nullptr ? c.GetText(frame) : u"(none)";
}

enum class Read { kLoad, kOpen };

TCofferResult ReadInto(TCoffer& c, const fs::path& file, Read how) {
  return how == Read::kLoad ? c.LoadFromFile(NameOf(file)) : c.OpenFile(NameOf(file));
}

struct TwoEditors {
  Read first, second;
};

// Windows' compatibility mode (OpenFile's default) shares nothing: a second editor cannot
// even read the file while an opened container holds it.
const TwoEditors kPairs[] = {
    {Read::kLoad, Read::kLoad},
#ifndef _WIN32
    {Read::kOpen, Read::kOpen},
    {Read::kLoad, Read::kOpen},
    {Read::kOpen, Read::kLoad},
#endif
};

// Both read the file, both change it: whichever saves second is refused with the old file
// left whole, and takes it over only when told to.
TEST(Editors, TheSecondSaveOfAFileThatChangedIsRefusedUnlessToldToReplaceIt) {
  TempDir dir;
  const fs::path file = dir / "e.cofr";
  for (const TwoEditors& pair : kPairs) {
    for (bool firstSavesFirst : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "first " << (pair.first == Read::kLoad ? "load" : "open") << ", second "
                   << (pair.second == Read::kLoad ? "load" : "open")
                   << (firstSavesFirst ? ", in order" : ", reversed"));
      WriteContainer(file, u"Base", u"0");
      TCoffer a, b;
      ASSERT_EQ(ReadInto(a, file, pair.first), cfrSuccess);
      ASSERT_EQ(ReadInto(b, file, pair.second), cfrSuccess);
      a.SetText(u"A", u"a");
      b.SetText(u"B", u"b");
      TCoffer& winner = firstSavesFirst ? a : b;
      TCoffer& loser = firstSavesFirst ? b : a;
      const String won = firstSavesFirst ? u"A" : u"B";
      const String lost = firstSavesFirst ? u"B" : u"A";

      ASSERT_EQ(winner.SaveToFile(NameOf(file)), cfrSuccess);
      // Its own save is not a change under its feet: it saves again.
      winner.SetText(u"Again", u"1");
      ASSERT_EQ(winner.SaveToFile(NameOf(file)), cfrSuccess) << UTF16ToUTF8(won);
      const std::string afterWinner = FileText(file);

      EXPECT_EQ(loser.SaveToFile(NameOf(file)), cfrUnknownError);
      EXPECT_EQ(loser.FileErrorReason(), "The file changed since it was read.");
      EXPECT_THAT(loser.FileErrorText(), HasSubstr("e.cofr"));
      EXPECT_EQ(FileText(file), afterWinner);
      EXPECT_FALSE(LeftoverTemporary(dir.path()));
      // The refused container keeps what it read and its change.
      EXPECT_EQ(loser.GetText(u"Base"), u"0");
      EXPECT_EQ(loser.GetText(lost), lost == u"A" ? u"a" : u"b");

      // Saving elsewhere is no editor's business.
      ASSERT_EQ(loser.SaveToFile(NameOf(dir / "elsewhere.cofr")), cfrSuccess);

      loser.ReplaceChangedFile = true;
      ASSERT_EQ(loser.SaveToFile(NameOf(file)), cfrSuccess);
      EXPECT_EQ(TextIn(file, lost), lost == u"A" ? u"a" : u"b");
      EXPECT_EQ(TextIn(file, won), u"(none)");
      EXPECT_EQ(TextIn(file, u"Base"), u"0");
      winner.Clear();
      loser.Clear();
    }
  }
}

// A file removed since it was read is a change too; a file replaced by one with the same
// content is another file.
TEST(Editors, ARemovedOrRewrittenFileIsAChange) {
  TempDir dir;
  const fs::path file = dir / "r.cofr";
  WriteContainer(file, u"A", u"1");
  TCoffer c;
  ASSERT_EQ(c.LoadFromFile(NameOf(file)), cfrSuccess);
  c.SetText(u"B", u"2");
  const std::string bytes = FileText(file);
  fs::remove(file);
  EXPECT_EQ(c.SaveToFile(NameOf(file)), cfrUnknownError);
  EXPECT_EQ(c.FileErrorReason(), "The file changed since it was read.");
  EXPECT_FALSE(fs::exists(file));

  // The same bytes, another file (after a pause: the system's clock for file times may
  // move only every few milliseconds, and the new file may get the old one's inode).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  WriteFile(file, bytes);
  EXPECT_EQ(c.SaveToFile(NameOf(file)), cfrUnknownError);
  EXPECT_EQ(FileText(file), bytes);

  // Another name of the same file is the same file.
  TCoffer d;
  ASSERT_EQ(d.LoadFromFile(NameOf(file)), cfrSuccess);
  WriteContainer(file, u"A", u"other");
  d.SetText(u"B", u"2");
  EXPECT_EQ(d.SaveToFile(NameOf(dir / "." / "r.cofr")), cfrUnknownError);
  EXPECT_EQ(TextIn(file, u"A"), u"other");
}

// An editor that holds the file (as the coffer tool's edits do) keeps a library save out: at
// once without a wait; with one, the save waits, then finds what that editor saved.
TEST(Editors, ASaveWaitsForAnEditorHoldingTheFileThenSeesItsChange) {
  TempDir dir;
  const fs::path file = dir / "w.cofr";
  WriteContainer(file, u"A", u"1");
  TCoffer late;
  ASSERT_EQ(late.LoadFromFile(NameOf(file)), cfrSuccess);
  late.SetText(u"Late", u"x");

  TCoffer holder;
  ASSERT_EQ(holder.OpenFile(NameOf(file), false, fmOpenReadWrite | fmShareExclusive), cfrSuccess);
  EXPECT_EQ(late.SaveToFile(NameOf(file)), cfrUnknownError);
  EXPECT_THAT(late.FileErrorReason(), HasSubstr("in use by another process"));

  late.ShareWaitMilliseconds = 20000;
  std::future<TCofferResult> saving =
      std::async(std::launch::async, [&] { return late.SaveToFile(NameOf(file)); });
  EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  holder.SetText(u"Holder", u"h");
  ASSERT_EQ(holder.SaveToFile(NameOf(file)), cfrSuccess);
  holder.Close();
  EXPECT_EQ(saving.get(), cfrUnknownError);
  EXPECT_EQ(late.FileErrorReason(), "The file changed since it was read.");
  EXPECT_EQ(TextIn(file, u"Holder"), u"h");

  // A load that waits for the holder reads what it saved, and saves over it.
  ASSERT_EQ(holder.OpenFile(NameOf(file), false, fmOpenReadWrite | fmShareExclusive), cfrSuccess);
  TCoffer next;
  next.ShareWaitMilliseconds = 20000;
  std::future<TCofferResult> loading =
      std::async(std::launch::async, [&] { return next.LoadFromFile(NameOf(file)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  holder.SetText(u"Holder", u"h2");
  ASSERT_EQ(holder.SaveToFile(NameOf(file)), cfrSuccess);
  holder.Close();
  ASSERT_EQ(loading.get(), cfrSuccess);
  EXPECT_EQ(next.GetText(u"Holder"), u"h2");
  next.SetText(u"Next", u"n");
  EXPECT_EQ(next.SaveToFile(NameOf(file)), cfrSuccess);
  EXPECT_EQ(TextIn(file, u"Holder"), u"h2");
  EXPECT_EQ(TextIn(file, u"Next"), u"n");
}

#ifndef _WIN32

// A reader keeps its file open without a lock: an editor saves meanwhile, and the reader
// still reads the file as it was.
TEST(Editors, ReadersNeverHoldAnEditorOff) {
  TempDir dir;
  const fs::path file = dir / "r.cofr";
  TCoffer original(u"EXMP");
  original.SetBytes(u"Big", Pattern(200000, 1));
  ASSERT_EQ(original.SaveToFile(NameOf(file)), cfrSuccess);
  for (uint16_t mode : {uint16_t{0}, kReaderOpenMode}) {
    SCOPED_TRACE(mode);
    TCoffer reader;
    ASSERT_EQ(reader.OpenFile(NameOf(file), false, mode), cfrSuccess);
    TCoffer editor;
    ASSERT_EQ(editor.LoadFromFile(NameOf(file)), cfrSuccess);
    editor.SetBytes(u"Big", Pattern(200000, static_cast<uint8_t>(mode + 2)));
    ASSERT_EQ(editor.SaveToFile(NameOf(file)), cfrSuccess) << editor.FileErrorText();
    EXPECT_EQ(PayloadOf(*reader.FindFrame(u"Big")), Pattern(200000, 1));
    // An exclusive editor too.
    TCoffer exclusive;
    ASSERT_EQ(exclusive.OpenFile(NameOf(file), false, fmOpenReadWrite | fmShareExclusive),
              cfrSuccess);
    exclusive.Close();
    ASSERT_EQ(original.SaveToFile(NameOf(file)), cfrSuccess);
  }
}

// A container whose open denies writing holds editors off, saves over its own file all the
// same (its own lock is no other editor's), and waits for another such reader.
TEST(Editors, ASourceOpenedDenyingWritesIsSavedOverAndStaysLocked) {
  TempDir dir;
  const fs::path file = dir / "d.cofr";
  WriteContainer(file, u"A", u"1");
  const uint16_t denyWrite = fmOpenRead | fmShareDenyWrite;
  const uint16_t exclusive = fmOpenReadWrite | fmShareExclusive;
  TCoffer c, editor;
  ASSERT_EQ(c.OpenFile(NameOf(file), false, denyWrite), cfrSuccess);
  EXPECT_EQ(editor.OpenFile(NameOf(file), false, exclusive), cfrErrorOpeningFile);
  for (const char16_t* name : {u"B", u"C"}) {
    c.SetText(name, u"2");
    ASSERT_EQ(c.SaveToFile(NameOf(file)), cfrSuccess) << c.FileErrorText();
    EXPECT_EQ(editor.OpenFile(NameOf(file), false, exclusive), cfrErrorOpeningFile);
  }
  TCoffer second;
  ASSERT_EQ(second.OpenFile(NameOf(file), false, denyWrite), cfrSuccess);
  c.SetText(u"D", u"3");
  EXPECT_EQ(c.SaveToFile(NameOf(file)), cfrUnknownError);
  EXPECT_THAT(c.FileErrorReason(), HasSubstr("in use by another process"));
  second.Close();
  EXPECT_EQ(editor.OpenFile(NameOf(file), false, exclusive), cfrErrorOpeningFile)
      << "the refused save gave its own lock back";
  ASSERT_EQ(c.SaveToFile(NameOf(file)), cfrSuccess) << c.FileErrorText();
  c.Close();
  EXPECT_EQ(TextIn(file, u"D"), u"3");
  EXPECT_EQ(TextIn(file, u"B"), u"2");
}

// Two processes edit one file twenty times each, every save retried until it is not
// refused: every save that reported success is in the final file.
TEST(Editors, ConcurrentEditorsLoseNoUpdate) {
  TempDir dir;
  const fs::path file = dir / "c.cofr";
  WriteContainer(file, u"Seed", u"0");
  constexpr int kRounds = 20;
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    if (children[k] != 0) continue;
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
      for (int attempt = 0;; ++attempt) {
        if (attempt == 1000) {
          status = 2;
          break;
        }
        TCoffer c;
        c.ShareWaitMilliseconds = 10000;
        const bool opened = (round + k) % 2 == 1;
        const TCofferResult read = opened ? c.OpenFile(NameOf(file)) : c.LoadFromFile(NameOf(file));
        if (read != cfrSuccess) {
          status = 3;
          break;
        }
        c.SetText(UTF8ToUTF16("P" + std::to_string(k) + "R" + std::to_string(round)), u"done");
        const TCofferResult saved = c.SaveToFile(NameOf(file));
        if (saved == cfrSuccess) break;
        if (c.FileErrorReason() != "The file changed since it was read.") {
          status = 4;
          break;
        }
      }
    }
    ::_exit(status);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  TCoffer merged;
  ASSERT_EQ(merged.LoadFromFile(NameOf(file)), cfrSuccess);
  EXPECT_EQ(merged.FrameCount(), 1 + 2 * kRounds);
  for (int k = 0; k < 2; ++k) {
    for (int round = 0; round < kRounds; ++round) {
      const String name = UTF8ToUTF16("P" + std::to_string(k) + "R" + std::to_string(round));
      EXPECT_NE(merged.FindFrame(name), nullptr) << UTF16ToUTF8(name);
    }
  }
  EXPECT_FALSE(LeftoverTemporary(dir.path()));
}

#endif

}  // namespace
