// SPDX-License-Identifier: MIT
// Frame handles, query results and payload windows that outlive their frames, and the
// container's change events. Run under AddressSanitizer, a read of freed memory fails here.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "coffer/Coffer.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using test::ReadAll;

// A container with three records, each with a "Key" integer sub-frame.
std::unique_ptr<TCoffer> ThreeRecords() {
  auto coffer = std::make_unique<TCoffer>(u"TEST");
  for (int i = 0; i < 3; ++i) coffer->AddFrame(u"Item")->SetInteger32(u"Key", 10 * i);
  return coffer;
}

std::unique_ptr<TMemoryStream> Saved(TCoffer& coffer) {
  auto stream = std::make_unique<TMemoryStream>();
  EXPECT_EQ(coffer.SaveToStream(*stream), 0);
  stream->SetPosition(0);
  return stream;
}

// Each way a frame can go, applied to a container built by ThreeRecords; `gone` is the
// position (0..2) of a frame that no longer exists afterwards.
struct Ending {
  const char* name;
  std::function<void(std::unique_ptr<TCoffer>&)> run;
  int gone;
};

std::vector<Ending> Endings() {
  return {
      {"DeleteFrame", [](auto& c) { c->DeleteFrame(1); }, 1},
      {"FrameDelete", [](auto& c) { c->Frame(2)->Delete(); }, 2},
      {"DeleteAllFrames", [](auto& c) { c->DeleteAllFrames(); }, 0},
      {"Clear", [](auto& c) { c->Clear(); }, 1},
      {"Reload",
       [](auto& c) {
         auto saved = Saved(*c);
         ASSERT_EQ(c->LoadFromStream(*saved), 0);
       },
       2},
      {"AssignFrames", [](auto& c) { c->AssignFrames({c->Frame(0)}); }, 0},
      {"Destroy", [](auto& c) { c.reset(); }, 1},
  };
}

TEST(FrameHandles, ResolveUntilTheFrameIsGoneWhicheverWayItGoes) {
  for (const Ending& ending : Endings()) {
    SCOPED_TRACE(ending.name);
    auto coffer = ThreeRecords();
    TFrameHandle handle = coffer->Frame(ending.gone)->Handle();
    TFrameHandle sub = coffer->Frame(ending.gone)->Frame(0)->Handle();
    ASSERT_EQ(handle.Frame(), coffer->Frame(ending.gone));
    ASSERT_EQ(handle.Container(), coffer.get());
    ending.run(coffer);
    EXPECT_FALSE(handle.Alive());
    EXPECT_EQ(handle.Frame(), nullptr);
    EXPECT_EQ(sub.Frame(), nullptr);
    EXPECT_FALSE(handle.Empty());
  }
}

TEST(FrameHandles, ContainerHandleListsFramesLivesUntilDestructionAndSlotsAreNotRevived) {
  auto coffer = ThreeRecords();
  TFrameHandle own = coffer->Handle();
  EXPECT_EQ(own.List(), coffer.get());
  EXPECT_EQ(own.Frame(), nullptr);

  TFrameHandle first = coffer->Frame(0)->Handle();
  EXPECT_EQ(first, coffer->Frame(0)->Handle());  // asked twice, the same identity
  coffer->DeleteFrame(0);
  // The freed slot goes to the next frame asking for a handle; the old handle stays stale.
  TFrameHandle next = coffer->Frame(0)->Handle();
  EXPECT_EQ(first.Frame(), nullptr);
  EXPECT_EQ(next.Frame(), coffer->Frame(0));
  EXPECT_FALSE(first == next);

  coffer->Clear();
  EXPECT_EQ(own.List(), coffer.get());  // the container's own list survives a clear
  coffer.reset();
  EXPECT_EQ(own.List(), nullptr);
  EXPECT_EQ(own.Container(), nullptr);
}

TEST(FrameHandles, FramesOutsideAContainerAndQueryResultsHaveEmptyHandles) {
  TCofferFrame loose;
  EXPECT_TRUE(loose.Handle().Empty());
  EXPECT_EQ(TFrameHandle().List(), nullptr);
  auto coffer = ThreeRecords();
  EXPECT_TRUE(coffer->SortByInteger(u"Key", true)->Handle().Empty());
}

TEST(QueryResults, ReportFramesThatAreGoneInsteadOfReadingThem) {
  for (const Ending& ending : Endings()) {
    SCOPED_TRACE(ending.name);
    auto coffer = ThreeRecords();
    ICofferFilter sorted = coffer->SortByInteger(u"Key", true);
    ICofferFilter filtered = coffer->FilterByIntegerRange(u"Item", u"Key", -1, 100);
    ASSERT_EQ(sorted->FrameCount(), 3);
    ending.run(coffer);
    for (const ICofferFilter& result : {sorted, filtered}) {
      EXPECT_EQ(result->FrameCount(), 3);  // positions stay; gone entries read as nullptr
      EXPECT_EQ(result->GetFrames()[ending.gone], nullptr);
      EXPECT_THROW(result->Frame(ending.gone), Exception);
      // A query over a result skips what is gone.
      ICofferFilter again = result->FilterByIntegerRange(u"Item", u"Key", -1, 100);
      for (TCofferFrame* f : again->GetFrames()) ASSERT_NE(f, nullptr);
    }
  }
}

TEST(QueryResults, SurvivingFramesStayReachable) {
  auto coffer = ThreeRecords();
  ICofferFilter sorted = coffer->SortByInteger(u"Key", false);  // 20, 10, 0
  coffer->DeleteFrame(1);                                       // the one with 10
  EXPECT_EQ(sorted->Frame(0)->GetInteger32(u"Key"), 20);
  EXPECT_THROW(sorted->Frame(1), Exception);
  EXPECT_EQ(sorted->Frame(2)->GetInteger32(u"Key"), 0);
}

TEST(PayloadWindows, RaiseOnceTheirFrameOrPayloadIsGone) {
  const TBytes bytes = test::Iota(100);
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<TCoffer>&)> run;
  };
  const std::vector<Case> cases = {
      {"delete", [](auto& c) { c->DeleteFrame(0); }},
      {"clear", [](auto& c) { c->Clear(); }},
      {"reload",
       [](auto& c) {
         auto saved = Saved(*c);
         ASSERT_EQ(c->LoadFromStream(*saved), 0);
       }},
      {"destroy", [](auto& c) { c.reset(); }},
      {"setter", [](auto& c) { c->Frame(0)->SetText(u"other"); }},
      {"compress", [](auto& c) { ASSERT_TRUE(c->Frame(0)->Compress()); }},
  };
  for (bool opened : {false, true}) {
    for (const Case& change : cases) {
      SCOPED_TRACE(std::string(change.name) + (opened ? " (opened)" : " (loaded)"));
      auto coffer = std::make_unique<TCoffer>(u"TEST");
      coffer->AddFrame(u"Data")->SetBytes(bytes);
      auto saved = Saved(*coffer);
      if (opened) {
        ASSERT_EQ(coffer->OpenStream(*saved), 0);
      }
      std::unique_ptr<TStream> window = coffer->Frame(0)->GetStream();
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(ReadAll(*window), bytes);
      change.run(coffer);
      uint8_t buffer[16];
      EXPECT_THROW(window->Read(buffer, sizeof buffer), Exception);
    }
  }
}

TEST(ChangeEvents, TellAListenerWhatChangedOncePerOperation) {
  auto coffer = ThreeRecords();
  std::vector<TFramesChange> seen;
  coffer->OnFramesChanged = [&](const TFramesChange& c) { seen.push_back(c); };
  using K = TFramesChangeKind;

  coffer->AddFrame(u"New");
  TCofferFrame* first = coffer->Frame(0);
  first->AddFrame(u"Sub");
  coffer->DeleteFrame(1);
  coffer->SortFramesByInteger(u"Key", false);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Kind, K::fckAdded);
  EXPECT_EQ(seen[0].List, coffer.get());
  EXPECT_EQ(seen[0].Index, 3);
  EXPECT_EQ(seen[1].List, first);
  EXPECT_EQ(seen[2].Kind, K::fckRemoved);
  EXPECT_EQ(seen[2].Index, 1);
  EXPECT_EQ(seen[2].Count, 1);
  EXPECT_EQ(seen[3].Kind, K::fckReordered);

  // A load of many frames, an open and an assignment each report a single reset.
  auto big = std::make_unique<TCoffer>(u"TEST");
  for (int i = 0; i < 500; ++i) big->AddFrame(u"F")->SetInteger32(i);
  auto saved = Saved(*big);
  for (int pass = 0; pass < 3; ++pass) {
    seen.clear();
    saved->SetPosition(0);
    int result = 0;
    if (pass == 0) result = coffer->LoadFromStream(*saved);
    if (pass == 1) result = coffer->OpenStream(*saved);
    if (pass == 2) coffer->AssignFrames({big->Frame(0), big->Frame(1)});
    ASSERT_EQ(result, 0);
    ASSERT_EQ(seen.size(), 1u) << "pass " << pass;
    EXPECT_EQ(seen[0].Kind, K::fckReset);
    EXPECT_EQ(seen[0].List, coffer.get());
  }
  seen.clear();
  coffer->DeleteAllFrames();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Kind, K::fckRemoved);
  EXPECT_EQ(seen[0].Count, 2);

  // A listener that raises does not break the operation.
  coffer->OnFramesChanged = [](const TFramesChange&) { throw Exception("listener"); };
  EXPECT_NE(coffer->SetText(u"A->B", u"x"), nullptr);
  EXPECT_EQ(coffer->GetText(u"A->B"), u"x");
}

}  // namespace
}  // namespace coffer
