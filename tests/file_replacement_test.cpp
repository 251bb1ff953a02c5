// SPDX-License-Identifier: MIT
// Replacing a file through TFileReplacement, alone and under TCoffer::SaveToFile: what the
// target holds after every kind of failure, permissions, and links planted or followed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coffer/Coffer.h>
#include <coffer/platform/file_system.h>
#include <coffer/platform/replace.h>

#include "support/test_util.h"

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace coffer;
using namespace coffer::test;

bool LeftoverTemporary(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().string().find(".tmp") != std::string::npos) return true;
  }
  return false;
}

void Fill(TCoffer& c, int version) {
  for (int i = 0; i < 40; ++i) {
    c.SetText(u"F" + UTF8ToUTF16(std::to_string(i)),
              u"version " + UTF8ToUTF16(std::to_string(version)));
  }
  c.SetBytes(u"Big", Pattern(300000, static_cast<uint8_t>(version)));  // more than one buffer
}

#ifndef _WIN32
unsigned ModeOf(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

TEST(FileReplacement, EveryInjectedFailureLeavesTheOldFileOrTheNewOneAndNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "c.cofr";
  TCoffer old(u"EXMP");
  Fill(old, 1);
  ASSERT_EQ(old.SaveToFile(NameOf(target)), cfrSuccess);
  const std::string oldBytes = FileText(target);
  TCoffer fresh(u"EXMP");
  Fill(fresh, 1);
  fresh.FindFrame(u"Big")->SetBytes(Pattern(300000, 2));
  ASSERT_EQ(fresh.SaveToFile(NameOf(dir / "expected.cofr")), cfrSuccess);
  const std::string newBytes = FileText(dir / "expected.cofr");
  fs::remove(dir / "expected.cofr");

  // Step, the result it gives, and whether the target then holds the new content.
  struct Case {
    TFileCall step;
    int result;
    bool replaced;
  };
  const Case cases[] = {
      {TFileCall::Replace, cfrUnknownError, false},
      {TFileCall::Write, cfrErrorWritingFile, false},
      {TFileCall::Flush, cfrErrorWritingFile, false},
      {TFileCall::Close, cfrErrorWritingFile, false},
      {TFileCall::Rename, cfrErrorWritingFile, false},
      {TFileCall::FlushFolder, cfrErrorWritingFile, true},
  };
  auto files = std::make_shared<TFaultyFileSystem>();
  // Saved by a loaded container, and over the file an opened container reads from; plain
  // and buffered.
  for (bool opened : {false, true}) {
    for (bool buffered : {false, true}) {
      for (const Case& c : cases) {
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE(testing::Message()
                       << "opened " << opened << " buffered " << buffered << " step "
                       << static_cast<int>(c.step) << " call " << nth);
          WriteFile(target, oldBytes);
          TCoffer box;
          ASSERT_EQ(opened ? box.OpenFile(NameOf(target)) : box.LoadFromFile(NameOf(target)),
                    cfrSuccess);
          box.FindFrame(u"Big")->SetBytes(Pattern(300000, 2));
          box.FileSystem = files;
          files->FailCall(c.step, nth);
          const int result = box.SaveToFile(NameOf(target), false, buffered);
          const bool fired = files->Injected();
          EXPECT_FALSE(LeftoverTemporary(dir.path()));
          if (!fired) {  // every call of this step has failed once
            EXPECT_EQ(result, cfrSuccess);
            EXPECT_EQ(FileText(target), newBytes);
            EXPECT_GT(nth, 1) << "the step never ran";
            break;
          }
          EXPECT_EQ(result, c.result);
          EXPECT_FALSE(box.FileErrorReason().empty()) << "a failure is reported with its cause";
          EXPECT_EQ(FileText(target) == newBytes, c.replaced);
          if (!c.replaced) {
            EXPECT_EQ(FileText(target), oldBytes);
          }
          // An opened container still reads its frames from whichever file is there.
          EXPECT_EQ(box.FindFrame(u"F7")->GetText(), u"version 1");
          ASSERT_LT(nth, 1000);
        }
      }
    }
  }
}

TEST(FileReplacement, ANewFileAppearsCompleteOrNotAtAll) {
  TempDir dir;
  for (bool mayReplace : {true, false}) {
    for (TFileCall step :
         {TFileCall::Write, TFileCall::Flush, TFileCall::Close, TFileCall::Rename}) {
      SCOPED_TRACE(testing::Message() << mayReplace << " " << static_cast<int>(step));
      TFaultyFileSystem files;
      files.FailCall(step, 1);
      EXPECT_NE(MessageOf([&] {
                  auto out = files.Replace(NameOf(dir / "new.bin"), mayReplace);
                  out->WriteBuffer("abc", 3);
                  out->Commit();
                }),
                "(nothing raised)");
      EXPECT_TRUE(files.Injected());
      EXPECT_FALSE(fs::exists(dir / "new.bin"));
      EXPECT_FALSE(LeftoverTemporary(dir.path()));
    }
  }
  // Without leave to replace, an existing target stays, whether it shows up before or
  // during the write.
  WriteFile(dir / "kept.bin", std::string_view("old"));
  EXPECT_NE(MessageOf([&] { TFileReplacement out(NameOf(dir / "kept.bin"), false); }),
            "(nothing raised)");
  EXPECT_NE(MessageOf([&] {
              TFileReplacement out(NameOf(dir / "late.bin"), false);
              out.WriteBuffer("new", 3);
              WriteFile(dir / "late.bin", std::string_view("raced"));
              out.Commit();
            }),
            "(nothing raised)");
  EXPECT_EQ(FileText(dir / "kept.bin"), "old");
  EXPECT_EQ(FileText(dir / "late.bin"), "raced");
  EXPECT_FALSE(LeftoverTemporary(dir.path()));
}

// Two replacements of one file at once: each renames only the file it wrote, and the later
// one clears what a killed run left, but never a file another replacement is writing nor one
// that is not of its own pattern.
TEST(FileReplacement, ConcurrentReplacementsEachRenameTheirOwnFile) {
  TempDir dir;
  const fs::path target = dir / "c.cofr";
  WriteFile(target, std::string_view("old"));
  WriteFile(dir / "c.cofr.tmp", std::string_view("the user's own"));
  WriteFile(dir / "c.cofr.~00000000dead.tmp", std::string_view("left by a killed run"));
  {
    TFileReplacement a(NameOf(target));
    a.WriteBuffer("A", 1);
    TFileReplacement b(NameOf(target));
    b.WriteBuffer("B", 1);
    EXPECT_NE(a.FileName(), b.FileName());
    b.Commit();
    EXPECT_EQ(FileText(target), "B");
    EXPECT_FALSE(fs::exists(dir / "c.cofr.~00000000dead.tmp"));
    EXPECT_TRUE(fs::exists(fs::u8path(ToUtf8(a.FileName()))));
    a.Commit();
    EXPECT_EQ(FileText(target), "A");
  }
  EXPECT_EQ(FileText(dir / "c.cofr.tmp"), "the user's own");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// The opened source of a container stays locked across a save over it: another container
// cannot read it half-way, and reads the new content once the first lets go.
TEST(FileReplacement, ASaveOverTheLockedSourceKeepsItLocked) {
  TempDir dir;
  const String target = NameOf(dir / "s.cofr");
  TCoffer first(u"EXMP");
  first.SetText(u"A", u"old");
  ASSERT_EQ(first.SaveToFile(target), cfrSuccess);
  ASSERT_EQ(first.OpenFile(target, false, fmOpenReadWrite | fmShareExclusive), cfrSuccess);
  TCoffer second;
  EXPECT_EQ(second.LoadFromFile(target), cfrErrorOpeningFile);
  EXPECT_THAT(second.FileErrorText(), testing::HasSubstr("by another process"));
  first.SetText(u"A", u"new");
  ASSERT_EQ(first.SaveToFile(target), cfrSuccess);
  EXPECT_EQ(second.LoadFromFile(target), cfrErrorOpeningFile);
  first.Close();
  ASSERT_EQ(second.LoadFromFile(target), cfrSuccess);
  EXPECT_EQ(second.GetText(u"A"), u"new");
  EXPECT_TRUE(second.FileErrorText().empty());
}

#ifndef _WIN32

// Windows itself refuses to replace a file another handle holds; POSIX needs the lock asked.
TEST(FileReplacement, AFileAnotherOpenHoldsIsNotReplaced) {
  TempDir dir;
  const fs::path target = dir / "held.cofr";
  WriteFile(target, std::string_view("old"));
  TFileStream holder(NameOf(target), fmOpenRead | fmShareDenyWrite);
  EXPECT_THAT(MessageOf([&] { TFileReplacement out(NameOf(target)); }),
              testing::HasSubstr("in use by another process"));
  TCoffer c(u"EXMP");
  c.SetText(u"A", u"a");
  EXPECT_EQ(c.SaveToFile(NameOf(target)), cfrUnknownError);
  EXPECT_THAT(c.FileErrorText(), testing::HasSubstr("in use by another process"));
  EXPECT_EQ(FileText(target), "old");
  EXPECT_FALSE(LeftoverTemporary(dir.path()));
}

// A device, a FIFO or a socket is written in place, never replaced by a regular file; a
// container is saved to regular files only; a folder is refused.
TEST(FileReplacement, DevicesAreWrittenInPlaceAndFoldersRefused) {
  TempDir dir;
  const fs::path device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "making a device node needs privileges";
  }
  {
    TFileReplacement out(NameOf(device));
    EXPECT_TRUE(out.InPlace());
    out.WriteBuffer("bytes", 5);
    out.Commit();
    EXPECT_TRUE(out.Replaced());
  }
  EXPECT_TRUE(fs::is_character_file(device));
  {
    TFileReplacement out(NameOf(device), false);  // writing to a device replaces nothing
    out.Commit();
  }

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = FileText(fifo); });
  {
    TFileReplacement out(NameOf(fifo));
    out.WriteBuffer("through the pipe", 16);
    out.Commit();
  }
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));

  TCoffer c(u"EXMP");
  c.SetText(u"A", u"a");
  EXPECT_EQ(c.SaveToFile(NameOf(device)), cfrErrorWritingFile);
  EXPECT_THAT(c.FileErrorText(), testing::HasSubstr("not a regular file"));
  EXPECT_TRUE(fs::is_character_file(device));
  // Refused before any open: opening a FIFO nobody reads would wait for ever.
  EXPECT_EQ(c.SaveToFile(NameOf(fifo)), cfrErrorWritingFile);
  EXPECT_THAT(c.FileErrorText(), testing::HasSubstr("not a regular file"));

  fs::create_directory(dir / "folder");
  EXPECT_THAT(MessageOf([&] { TFileReplacement out(NameOf(dir / "folder")); }),
              testing::HasSubstr("It is a folder"));
  EXPECT_FALSE(LeftoverTemporary(dir.path()));
}

// A container reached through a link that leads nowhere yet is created where the link points.
TEST(FileReplacement, ADanglingLinkCreatesTheFileItNames) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_symlink(fs::path("real") / "made.cofr", dir / "link.cofr");
  TCoffer c(u"EXMP");
  c.SetText(u"A", u"a");
  ASSERT_EQ(c.SaveToFile(NameOf(dir / "link.cofr")), cfrSuccess);
  EXPECT_TRUE(fs::is_symlink(dir / "link.cofr"));
  TCoffer back;
  ASSERT_EQ(back.LoadFromFile(NameOf(dir / "real" / "made.cofr")), cfrSuccess);
  EXPECT_EQ(back.GetText(u"A"), u"a");
  EXPECT_FALSE(LeftoverTemporary(dir.path()));
  EXPECT_FALSE(LeftoverTemporary(dir / "real"));
}

TEST(FileReplacement, PermissionsOwnerAndLinksOfTheOldFileAreKept) {
  TempDir dir;
  TCoffer c(u"EXMP");
  c.SetText(u"A", u"a");
  for (unsigned mode : {0600u, 0640u, 0444u, 0755u}) {
    SCOPED_TRACE(mode);
    const fs::path target = dir / "m.cofr";
    ASSERT_EQ(c.SaveToFile(NameOf(target)), cfrSuccess);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    c.SetText(u"B", u"b");
    ASSERT_EQ(c.SaveToFile(NameOf(target)), cfrSuccess);
    EXPECT_EQ(ModeOf(target), mode);
    fs::remove(target);
  }
  // A new file gets the default permissions.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(c.SaveToFile(NameOf(dir / "n.cofr")), cfrSuccess);
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir / "n.cofr"), 0644u);
}

TEST(FileReplacement, PlantedAndFollowedSymbolicLinks) {
  TempDir dir;
  TCoffer c(u"EXMP");
  c.SetText(u"A", u"new content");
  TMemoryStream expected;
  ASSERT_EQ(c.SaveToStream(expected), cfrSuccess);
  const std::string newBytes(static_cast<const char*>(expected.Memory()),
                             static_cast<size_t>(expected.GetSize()));

  // Links planted at temporary names, the old fixed one and one of the pattern a save uses,
  // are never written through, and never removed: they are not the save's own files.
  WriteFile(dir / "victim", std::string_view("precious"));
  for (const char* planted : {"c.cofr.tmp", "c.cofr.~0123456789ab.tmp"}) {
    fs::create_symlink(dir / "victim", dir / planted);
  }
  ASSERT_EQ(c.SaveToFile(NameOf(dir / "c.cofr")), cfrSuccess);
  EXPECT_EQ(FileText(dir / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "c.cofr"));
  EXPECT_EQ(FileText(dir / "c.cofr"), newBytes);
  for (const char* planted : {"c.cofr.tmp", "c.cofr.~0123456789ab.tmp"}) {
    EXPECT_TRUE(fs::is_symlink(dir / planted)) << planted;
    fs::remove(dir / planted);
  }
  EXPECT_FALSE(LeftoverTemporary(dir.path()));

  // A container reached through a link: the file it names is replaced, the link stays.
  fs::create_directory(dir / "real");
  WriteFile(dir / "real" / "r.cofr", std::string_view("old"));
  ASSERT_EQ(::chmod((dir / "real" / "r.cofr").c_str(), 0600), 0);
  fs::create_symlink(fs::path("real") / "r.cofr", dir / "link.cofr");
  ASSERT_EQ(c.SaveToFile(NameOf(dir / "link.cofr")), cfrSuccess);
  EXPECT_TRUE(fs::is_symlink(dir / "link.cofr"));
  EXPECT_EQ(FileText(dir / "real" / "r.cofr"), newBytes);
  EXPECT_EQ(ModeOf(dir / "real" / "r.cofr"), 0600u);
  EXPECT_FALSE(LeftoverTemporary(dir.path()));
  EXPECT_FALSE(LeftoverTemporary(dir / "real"));

  // Without leave to replace, a link at the target is refused, dangling or not.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"link.cofr", "dangling"}) {
    EXPECT_NE(MessageOf([&] {
                TFileReplacement out(NameOf(dir / name), false);
                out.Commit();
              }),
              "(nothing raised)")
        << name;
    EXPECT_TRUE(fs::is_symlink(dir / name));
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(FileText(dir / "real" / "r.cofr"), newBytes);
}

#endif

}  // namespace
