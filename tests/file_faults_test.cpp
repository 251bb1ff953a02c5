// SPDX-License-Identifier: MIT
// Every file operation of the library against a file system that fails one call: each call
// of the operation in turn fails (a read also comes back short), and the operation must
// either report it or finish with the right result, with the folder's files as they were
// before (byte for byte) and nothing half-written left beside them.
#include <gtest/gtest.h>

#include <coffer/Coffer.h>
#include <coffer/platform/file_system.h>

#include "support/test_util.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace coffer;
using namespace coffer::test;

using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const TempDir& dir) {
  Snapshot files;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    files[entry.path().filename().string()] = FileText(entry.path());
  }
  return files;
}

void Restore(const TempDir& dir, const Snapshot& files) {
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
  for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
}

const TBytes kData = Pattern(300000, 9);  // a file to take in: several copy blocks

// The folder every case starts from: a container, a data file and a file to overwrite.
Snapshot Initial(const TempDir& dir) {
  TCoffer box(u"EXMP");
  for (int i = 0; i < 20; ++i) box.SetText(u"T" + UTF8ToUTF16(std::to_string(i)), u"text");
  box.SetBytes(u"Big", Pattern(300000, 1));
  box.SetGEOB(u"G", u"application/octet-stream", u"object.bin", u"", kData);
  EXPECT_EQ(box.SaveToFile(dir.Name("box.cofr")), cfrSuccess);
  WriteFile(dir / "data.bin", kData);
  WriteFile(dir / "out.bin", std::string_view("old content\n"));
  return Take(dir);
}

// One operation: setup runs with every call passing, run is the operation under test and
// answers whether it reports success; a failure may be reported by raising, too. Check
// tells whether what a successful run left in memory is right.
struct Operation {
  const char* name;
  std::function<void(TCoffer&, const TempDir&)> setup;
  std::function<bool(TCoffer&, const TempDir&)> run;
  std::function<bool(TCoffer&)> check;
};

bool HoldsData(TCofferFrame* frame) { return frame != nullptr && PayloadOf(*frame) == kData; }

bool LoadedWhole(TCoffer& box) {
  TCofferFrame* big = box.FindFrame(u"Big");
  return box.FrameCount() == 22 && big != nullptr && PayloadOf(*big) == Pattern(300000, 1) &&
         box.GetText(u"T19") == u"text";
}

// A load reads on past a record it cannot read: its report says what was lost.
bool Loaded(TCoffer& box, TCofferResult result) {
  return result == cfrSuccess && !box.ReadReport().Damaged();
}

void Load(TCoffer& box, const TempDir& dir) {
  ASSERT_EQ(box.LoadFromFile(dir.Name("box.cofr")), cfrSuccess);
}

void Open(TCoffer& box, const TempDir& dir) {
  ASSERT_EQ(box.OpenFile(dir.Name("box.cofr")), cfrSuccess);
}

bool Nothing(TCoffer&) { return true; }

const Operation kOperations[] = {
    {"load", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return Loaded(box, box.LoadFromFile(dir.Name("box.cofr")));
     },
     LoadedWhole},
    {"load buffered", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return Loaded(box, box.LoadFromFile(dir.Name("box.cofr"), true));
     },
     LoadedWhole},
    // The payloads of an opened container are read from the file when asked for.
    {"open and read", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return Loaded(box, box.OpenFile(dir.Name("box.cofr"))) && LoadedWhole(box);
     },
     LoadedWhole},
    {"save a loaded container over its file", Load,
     [](TCoffer& box, const TempDir& dir) {
       box.SetBytes(u"Big", Pattern(300000, 2));
       return box.SaveToFile(dir.Name("box.cofr")) == cfrSuccess;
     },
     Nothing},
    {"save buffered to a new file", Load,
     [](TCoffer& box, const TempDir& dir) {
       return box.SaveToFile(dir.Name("new.cofr"), false, true) == cfrSuccess;
     },
     Nothing},
    // Over the opened source: the frames read from it are moved onto the new file.
    {"save an opened container over its source", Open,
     [](TCoffer& box, const TempDir& dir) {
       box.SetText(u"T0", u"changed");
       return box.SaveToFile(dir.Name("box.cofr")) == cfrSuccess;
     },
     [](TCoffer& box) {
       // Saved, but the new file could not be opened again: the frames read from the old
       // one say that their source is gone.
       if (box.SourceStream == nullptr) {
         return MessageOf([&] { PayloadOf(*box.FindFrame(u"Big")); }) ==
                "The source of this virtual stream has been released.";
       }
       return box.GetText(u"T0") == u"changed" && LoadedWhole(box);
     }},
    {"add a frame from a file", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return HoldsData(box.AddFrameFromFile(u"D", dir.Name("data.bin"), false));
     },
     [](TCoffer& box) { return HoldsData(box.FindFrame(u"D")); }},
    {"add a frame onto a file", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return HoldsData(box.AddFrameFromFile(u"D", dir.Name("data.bin"), true));
     },
     [](TCoffer& box) { return HoldsData(box.FindFrame(u"D")); }},
    {"a payload onto a file", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return HoldsData(box.AddFrame(u"D")->SetStreamVirtualFromFile(dir.Name("data.bin")));
     },
     [](TCoffer& box) { return HoldsData(box.FindFrame(u"D")); }},
    {"an object from a file", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return box.AddFrame(u"D")->SetGEOBFromFile(dir.Name("data.bin"), u"a/b", u"d.bin", u"") !=
              nullptr;
     },
     [](TCoffer& box) {
       String mime, name, description;
       return box.FindFrame(u"D")->GetGEOB(mime, name, description) == kData;
     }},
    {"an object from a file by its name", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       return box.AddFrame(u"D")->SetGEOB(u"a/b", u"d.bin", u"", dir.Name("data.bin")) != nullptr;
     },
     [](TCoffer& box) {
       String mime, name, description;
       return box.FindFrame(u"D")->GetGEOB(mime, name, description) == kData;
     }},
    // Read from the opened file and written over another one.
    {"an object to a file", Open,
     [](TCoffer& box, const TempDir& dir) {
       String mime, name, description;
       return box.FindFrame(u"G")->GetGEOBToFile(dir.Name("out.bin"), mime, name, description) !=
              nullptr;
     },
     Nothing},
    {"a memory stream to and from a file", nullptr,
     [](TCoffer& box, const TempDir& dir) {
       TMemoryStream stream;
       stream.LoadFromFile(dir.Name("data.bin"), *box.FileSystem);
       stream.SaveToFile(dir.Name("out.bin"), *box.FileSystem);
       return true;
     },
     Nothing},
};

// Runs op once as the case says; returns whether it reported success, and the message of
// what it raised in raised.
bool RunOnce(const Operation& op, TCoffer& box, const TempDir& dir, std::string& raised) {
  try {
    return op.run(box, dir);
  } catch (const std::exception& e) {
    raised = e.what();
    EXPECT_FALSE(raised.empty());
    return false;
  }
}

TEST(FileFaults, EveryFailedCallIsReportedOrHarmless) {
  TempDir dir;
  const Snapshot before = Initial(dir);
  auto files = std::make_shared<TFaultyFileSystem>();
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    // A run where nothing fails: the calls to fail, and the folder a success leaves.
    std::vector<TFileCall> calls;
    Snapshot after;
    Restore(dir, before);
    {
      TCoffer box;
      box.FileSystem = files;
      if (op.setup) op.setup(box, dir);
      files->FailCall(0);
      std::string raised;
      ASSERT_TRUE(RunOnce(op, box, dir, raised)) << raised;
      calls = files->Calls();
      ASSERT_TRUE(op.check(box));
    }
    after = Take(dir);
    ASSERT_FALSE(calls.empty()) << "the operation went around the file system";

    for (size_t n = 1; n <= calls.size(); ++n) {
      for (auto fault : {TFaultyFileSystem::TFault::kFail, TFaultyFileSystem::TFault::kShortRead}) {
        const bool shortRead = fault == TFaultyFileSystem::TFault::kShortRead;
        if (shortRead && calls[n - 1] != TFileCall::Read) continue;
        SCOPED_TRACE(testing::Message()
                     << "call " << n << " of kind " << static_cast<int>(calls[n - 1])
                     << (shortRead ? " comes back short" : " fails"));
        Restore(dir, before);
        bool succeeded;
        std::string raised;
        {
          TCoffer box;
          box.FileSystem = files;
          if (op.setup) op.setup(box, dir);
          files->FailCall(static_cast<int64_t>(n), fault);
          succeeded = RunOnce(op, box, dir, raised);
          EXPECT_TRUE(files->Injected());
          if (succeeded) {
            EXPECT_TRUE(op.check(box)) << "a success with the wrong content";
          }
        }
        const Snapshot now = Take(dir);
        if (succeeded) {
          EXPECT_TRUE(now == after) << "a success left other files";
        } else if (calls[n - 1] == TFileCall::FlushFolder) {
          // Only the folder's flush comes after the rename: the new file is there.
          EXPECT_TRUE(now == after);
        } else {
          EXPECT_TRUE(now == before) << "a failure changed the folder";
        }
      }
    }
  }
  Restore(dir, before);
}

// The wrapper itself: the chosen call and no other fails, as the system's would.
TEST(FileFaults, TheChosenCallFailsAlone) {
  TempDir dir;
  WriteFile(dir / "a.bin", Pattern(100, 1));
  TFaultyFileSystem files;
  files.FailCall(TFileCall::Read, 2, TFaultyFileSystem::TFault::kShortRead);
  auto in = files.Open(dir.Name("a.bin"), fmOpenRead);
  uint8_t buffer[40];
  EXPECT_EQ(in->Read(buffer, 40), 40);
  EXPECT_EQ(in->Read(buffer, 40), 20);
  EXPECT_EQ(in->Read(buffer, 40), 40);
  EXPECT_TRUE(files.Injected());
  EXPECT_EQ(files.Calls().size(), 4u);  // the open and three reads

  files.FailCall(1);
  EXPECT_EQ(MessageOf([&] { files.Open(dir.Name("a.bin"), fmOpenRead); }),
            "Cannot open file \"" + (dir / "a.bin").string() + "\". " +
                std::generic_category().message(EIO));
  files.FailCall(1);
  EXPECT_EQ(files.Stat(dir.Name("a.bin")), TFileKind::kMissing);
  EXPECT_EQ(files.Stat(dir.Name("a.bin")), TFileKind::kRegular);
}

}  // namespace
