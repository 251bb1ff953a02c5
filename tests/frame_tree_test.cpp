// SPDX-License-Identifier: MIT
// The public tree walk and the frame-path helpers: order, depth, skipping and stopping,
// leaving after the sub-frames, trees far deeper than any call stack, and shared lists that
// would lead a walk round in a circle.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/text.h"

namespace coffer {
namespace {

// A(A1(A1x), A2), B(B1): small enough to spell every expected order out.
class FrameWalkTest : public ::testing::Test {
 protected:
  FrameWalkTest() {
    for (const char16_t* path : {u"A->A1->A1x", u"A->A2", u"B->B1"}) coffer.FrameExistsOrAdd(path);
  }
  // "ID@depth" for each step; leaving steps as "/ID".
  std::string Steps(bool reportLeaving, const char16_t* skip = u"", const char16_t* stop = u"") {
    std::string out;
    TFrameWalk walk(coffer, reportLeaving);
    while (walk.Next()) {
      const TCofferFrame& f = walk.Frame();
      out += (walk.Leaving() ? "/" : "") + ToUtf8(f.ID) + "@" + std::to_string(walk.Depth()) + " ";
      if (walk.Leaving()) continue;
      if (f.ID == stop) break;
      if (f.ID == skip) walk.SkipSubFrames();
    }
    return out;
  }
  TCoffer coffer{u"EXMP"};
};

TEST_F(FrameWalkTest, VisitsEachFrameBeforeItsSubFramesInListOrder) {
  EXPECT_EQ(Steps(false), "A@0 A1@1 A1x@2 A2@1 B@0 B1@1 ");
  EXPECT_EQ(Steps(true), "A@0 A1@1 A1x@2 /A1x@2 /A1@1 A2@1 /A2@1 /A@0 B@0 B1@1 /B1@1 /B@0 ");
  // A skipped frame is still left, right after its visit.
  EXPECT_EQ(Steps(false, u"A1"), "A@0 A1@1 A2@1 B@0 B1@1 ");
  EXPECT_EQ(Steps(true, u"A"), "A@0 /A@0 B@0 B1@1 /B1@1 /B@0 ");
  EXPECT_EQ(Steps(false, u"", u"A2"), "A@0 A1@1 A1x@2 A2@1 ");
  // Below a frame, the walk covers its sub-frames only.
  std::vector<std::string> below;
  ForEachFrame(*coffer.FindFrame(u"A"), [&](TCofferFrame& f) { below.push_back(ToUtf8(f.ID)); });
  EXPECT_EQ(below, (std::vector<std::string>{"A1", "A1x", "A2"}));
}

TEST_F(FrameWalkTest, VisitorsSteerTheWalkByTheirResult) {
  std::string seen;
  const bool completed = ForEachFrame(coffer, [&](TCofferFrame& f, int depth) {
    seen += ToUtf8(f.ID) + " ";
    if (depth == 1) return fwaSkipSubFrames;
    return f.ID == u"B" ? fwaStop : fwaContinue;
  });
  EXPECT_FALSE(completed);
  EXPECT_EQ(seen, "A A1 A2 B ");

  std::string entered, left;
  EXPECT_TRUE(ForEachFrame(
      coffer, [&](TCofferFrame& f) { entered += ToUtf8(f.ID) + " "; },
      [&](TCofferFrame& f, int) { left += ToUtf8(f.ID) + " "; }));
  EXPECT_EQ(entered, "A A1 A1x A2 B B1 ");
  EXPECT_EQ(left, "A1x A1 A2 A B1 B ");
}

TEST_F(FrameWalkTest, FramesAddedOrRemovedWhileWalkingDoNotDerailIt) {
  std::string seen;
  ForEachFrame(coffer, [&](TCofferFrame& f) {
    seen += ToUtf8(f.ID) + " ";
    if (f.ID == u"A") coffer.AddFrame(u"C");          // after the count was taken
    if (f.ID == u"A1") f.Parent->DeleteFrame(u"A2");  // a sibling not yet visited
  });
  EXPECT_EQ(seen, "A A1 A1x B B1 ");
}

// A list adopted by reference may be the very list the walk is in: it is entered once.
TEST_F(FrameWalkTest, ASharedListLeadingBackIsNotEnteredAgain) {
  TCofferFrame* a2 = coffer.FindFrame(u"A->A2");
  a2->AssignFramesByReference(coffer.GetFrames());
  int visits = 0;
  ForEachFrame(coffer, [&](TCofferFrame&) { ++visits; });
  EXPECT_EQ(visits, 6);
  // So that the container's teardown frees each frame once; the adopted list must outlive
  // the container, which reads it while tearing down.
  static std::vector<TCofferFrame*> none;
  a2->AssignFramesByReference(none);
}

// Trees far deeper than the reader accepts are still walked, measured and freed without
// recursion: each of these would overflow the call stack otherwise.
TEST(FrameWalkDepth, AChainOfTwoHundredThousandFramesIsWalkedMeasuredAndFreed) {
  constexpr int kDepth = 200000;
  auto coffer = std::make_unique<TCoffer>(u"EXMP");
  TCofferFramesBase* list = coffer.get();
  for (int i = 0; i < kDepth; ++i) list = list->AddFrame(u"d");
  int deepest = -1;
  int64_t count = 0;
  ForEachFrame(*coffer, [&](TCofferFrame&, int depth) {
    ++count;
    deepest = std::max(deepest, depth);
  });
  EXPECT_EQ(count, kDepth);
  EXPECT_EQ(deepest, kDepth - 1);
  EXPECT_EQ(ToUtf8(FramePath(*static_cast<TCofferFrame*>(list))).size(), kDepth * 3 - 2);
  bool haveSubFrames = false;
  // Each record is its name (4), fixed fields and empty payload; the size just has to come.
  EXPECT_GT(coffer->FullFrameSize(0, haveSubFrames), kDepth);
  EXPECT_TRUE(haveSubFrames);
  coffer.reset();
}

TEST(FramePaths, StepsAreSplitAtEveryArrowKeepingEmptyOnes) {
  const struct {
    const char16_t* path;
    std::vector<String> steps;
  } cases[] = {
      {u"", {u""}},
      {u"A", {u"A"}},
      {u"A->B->C", {u"A", u"B", u"C"}},
      {u"A->", {u"A", u""}},
      {u"->B", {u"", u"B"}},
      {u"A-->B", {u"A-", u"B"}},
      {u"A->->B", {u"A", u"", u"B"}},
      {u"A-B>C", {u"A-B>C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(SplitFramePath(c.path), c.steps);
  }
}

TEST(FramePaths, APathNamesTheFrameFromTheTopOfItsTree) {
  TCoffer coffer(u"EXMP");
  TCofferFrame* leaf = coffer.FrameExistsOrAdd(u"Album->Track->Title");
  EXPECT_EQ(FramePath(*leaf), u"Album->Track->Title");
  EXPECT_EQ(coffer.FindFrame(FramePath(*leaf)), leaf);
  TCofferFrame loose;  // a frame outside any container is the top of its own tree
  EXPECT_EQ(FramePath(*loose.AddFrame(u"X")), u"->X");
}

}  // namespace
}  // namespace coffer
