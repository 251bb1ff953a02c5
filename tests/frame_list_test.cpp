// SPDX-License-Identifier: MIT
// Frame lists: paths, grouping, adding and deleting, deep copies, validity checks and the
// ownership rules of query results and adopted lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// Checks the numbering invariant of a list that owns its frames: Index equals the position, as
// renumbering must leave it after each add, delete or copy. It does not fit a query result, whose
// frames keep the numbering of their owner.
void ExpectIndexesMatchPositions(const TCofferFramesBase& list) {
  for (int64_t i = 0; i < list.FrameCount(); ++i) EXPECT_EQ(list.Frame(i)->Index, uint64_t(i));
}

// ---- Paths -------------------------------------------------------------------------------

TEST(FramePaths, FindFrameNeedsEveryPart) {
  TCofferFrame root;
  TCofferFrame* a = root.AddFrame(u"A");
  // C goes in before B, so B is not A's first child and a lookup that merely took the first one
  // would fail below.
  TCofferFrame* c = a->AddFrame(u"C");
  TCofferFrame* b = a->AddFrame(u"B");
  root.AddFrame(u"");  // an empty ID is a legal name in memory

  EXPECT_EQ(root.FindFrame(u"A"), a);
  EXPECT_EQ(root.FindFrame(u"A->B"), b);
  EXPECT_EQ(root.FindFrame(u"A->C"), c);
  EXPECT_EQ(root.FindFrame(u"A->X"), nullptr) << "A exists, but the path names its child";
  EXPECT_EQ(root.FindFrame(u"A->B->C"), nullptr) << "C is A's child, not B's";
  EXPECT_EQ(root.FindFrame(u"a"), nullptr) << "IDs compare case-sensitively";
  // The empty path is a single part that is itself empty, so it matches the unnamed frame at
  // position 1. "A->" has a second, empty part that is looked up under A, where no unnamed frame
  // exists.
  EXPECT_EQ(root.FindFrame(u""), root.Frame(1));
  EXPECT_EQ(root.FindFrame(u"A->"), nullptr);
}

TEST(FramePaths, FrameExistsComparesTheWholeString) {
  TCofferFrame root;
  root.AddFrame(u"A")->AddFrame(u"B");
  EXPECT_EQ(root.FrameExists(u"A->B"), -1);
  TCofferFrame* literal = root.AddFrameVirtual(u"A->B");  // no "->" test for virtual frames
  // The result is a position in the list, with -1 for a miss. Here A is at 0 and the literal
  // "A->B" at 1, and no path is walked to get there.
  EXPECT_EQ(root.FrameExists(u"A->B"), 1);
  EXPECT_EQ(literal->ID, u"A->B");
  EXPECT_EQ(root.FindFrame(u"A->B"), root.Frame(0)->Frame(0)) << "FindFrame splits the path";
}

TEST(FramePaths, FrameExistsOrAddCreatesOnlyMissingParts) {
  TCofferFrame root;
  TCofferFrame* a = root.AddFrame(u"A");
  TCofferFrame* b = root.FrameExistsOrAdd(u"A->B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(root.FrameCount(), 1) << "B goes under A, not to the top";
  EXPECT_EQ(b->Parent, a);
  EXPECT_EQ(b->ID, u"B");
  EXPECT_EQ(root.FrameExistsOrAdd(u"A->B"), b) << "the same call twice gives the same frame";

  // Three levels are missing here, yet the top-level count only goes from 1 to 2, because Y and Z
  // are nested below X.
  TCofferFrame* z = root.FrameExistsOrAdd(u"X->Y->Z");
  EXPECT_EQ(root.FrameCount(), 2);
  TCofferFrame* x = root.FindFrame(u"X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Stream->GetSize(), 0) << "intermediate frames carry no payload";
  EXPECT_EQ(root.FindFrame(u"X->Y->Z"), z);
  // Root has to be handed down through each created level, not just to the frame directly below
  // the starting list.
  EXPECT_EQ(z->Root, root.Root);
}

TEST(FramePaths, AddFrameRejectsAPathAndAddsNothing) {
  TCofferFrame root;
  root.AddFrame(u"keep");
  try {
    root.AddFrame(u"X->Y");
    // FAIL() leaves the test at once. The try block is used in place of EXPECT_THROW so that the
    // message can be compared too.
    FAIL() << "expected an exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Coffer frame name must not contain the \"->\" character pair.");
  }
  EXPECT_EQ(root.FrameCount(), 1);
  // Only the adjacent pair "->" is refused. In "X-Y>" both characters occur, but apart.
  EXPECT_NO_THROW(root.AddFrame(u"X-Y>"));
}

// ---- Grouping ----------------------------------------------------------------------------

TEST(FrameGrouping, ContextSelectsWhatLookupsSee) {
  TCofferFrame root;
  TCofferFrame* plain = root.AddFrame(u"Name");
  // The context stamps frames added from now on and filters lookups by name. The frame added
  // before stays in group 0.
  root.SetGroupingContext(5);
  TCofferFrame* grouped = root.AddFrame(u"Name");
  EXPECT_EQ(grouped->GroupIdentifier(), 5);
  EXPECT_TRUE(grouped->GroupingIdentity);
  EXPECT_EQ(plain->GroupIdentifier(), 0);
  EXPECT_FALSE(plain->GroupingIdentity);

  EXPECT_EQ(root.FindFrame(u"Name"), grouped);
  // The position counts the whole list, so the only frame visible in group 5 is reported at 1, not
  // at 0.
  EXPECT_EQ(root.FrameExists(u"Name"), 1);
  EXPECT_EQ(root.FrameTypeCount(u"Name"), 1);
  EXPECT_EQ(root.Frame(0), plain) << "index access ignores groups";

  root.SetGroupingContext(0);
  EXPECT_EQ(root.FindFrame(u"Name"), plain);
  EXPECT_EQ(root.FrameExists(u"Name"), 0);
  // Deleting by name follows the context as well: in group 0 it takes the plain frame at 0, and
  // the grouped one moves up into its place.
  EXPECT_TRUE(root.DeleteFrame(u"Name"));
  EXPECT_EQ(root.Frame(0), grouped);
}

// Finding and creating treat a path differently. FindFrame carries the context of the list it
// starts from (2) down to B, which is in group 0, and misses. FrameExistsOrAdd looks for A in
// context 2, then for B in A's own context 0, and so finds the existing frame instead of adding a
// second B.
TEST(FrameGrouping, PathUsesTheStartingListsContextAtEveryDepth) {
  TCofferFrame root;
  root.SetGroupingContext(2);
  TCofferFrame* a = root.AddFrame(u"A");
  TCofferFrame* inZero = a->AddFrame(u"B");  // A's own context is 0
  EXPECT_EQ(root.FindFrame(u"A->B"), nullptr);
  TCofferFrame* created = root.FrameExistsOrAdd(u"A->B");
  EXPECT_EQ(created, inZero) << "creation searches each list in its own context";
  inZero->SetGroupIdentifier(2);
  EXPECT_EQ(root.FindFrame(u"A->B"), inZero);
}

// GroupingIdentity records that a group was ever set, separately from the number. Going from 7 to
// 0 resets the number only; Clear is what resets the flag.
TEST(FrameGrouping, ZeroDoesNotClearGroupingIdentity) {
  TCofferFrame frame;
  frame.SetGroupIdentifier(7);
  frame.SetGroupIdentifier(0);
  EXPECT_EQ(frame.GroupIdentifier(), 0);
  EXPECT_TRUE(frame.GroupingIdentity);
  frame.Clear();
  EXPECT_FALSE(frame.GroupingIdentity);
}

// ---- Deleting ----------------------------------------------------------------------------

TEST(FrameDelete, RenumbersAndDeletesTheRightFrame) {
  TCofferFrame root;
  root.AddFrame(u"0");
  TCofferFrame* one = root.AddFrame(u"1");
  TCofferFrame* two = root.AddFrame(u"2");
  // The typed zero selects deletion by position; the call at the end of this test deletes by name.
  EXPECT_TRUE(root.DeleteFrame(int64_t{0}));
  ExpectIndexesMatchPositions(root);
  EXPECT_EQ(one->Index, 0u);
  // Delete relies on the renumbering just done: this frame's Index went from 2 to 1, and the old
  // value would now lie past the end of a list of two.
  two->Delete();
  ASSERT_EQ(root.FrameCount(), 1);
  EXPECT_EQ(root.Frame(0), one);
  // An unknown name is an ordinary false, while a position outside the list raises.
  EXPECT_FALSE(root.DeleteFrame(u"missing"));
}

TEST(FrameDelete, BadIndexRaisesAndChangesNothing) {
  TCofferFrame root;
  root.AddFrame(u"a");
  root.AddFrame(u"b");
  // The values are one below the range, the count itself (the first position past the end), and 2
  // to the power 40, which would turn into the valid position 0 if it were narrowed to 32 bits.
  for (int64_t bad : {int64_t{-1}, int64_t{2}, int64_t{1} << 40}) {
    EXPECT_THROW(root.DeleteFrame(bad), std::out_of_range) << bad;
    EXPECT_THROW(root.Frame(bad), std::out_of_range) << bad;
    EXPECT_THROW(root.CheckValidFrame(bad, 3), std::out_of_range) << bad;
  }
  EXPECT_EQ(root.FrameCount(), 2);
}

TEST(FrameDelete, StaleIndexNeverDeletesAnotherFrame) {
  TCofferFrame root;
  TCofferFrame* a = root.AddFrame(u"a");
  TCofferFrame* b = root.AddFrame(u"b");
  // Index now points at a's place, so a deletion that trusted it without comparing the frame found
  // there would remove a.
  b->Index = 0;  // as a foreign reordering could leave it
  b->Delete();
  ASSERT_EQ(root.FrameCount(), 1);
  EXPECT_EQ(root.Frame(0), a);

  // A frame that belongs to no list has nothing to be removed from, and Delete raises instead of
  // doing nothing.
  TCofferFrame orphan;
  EXPECT_THROW(orphan.Delete(), Exception);
}

// ---- Query results and adopted lists -----------------------------------------------------

TEST(FrameOwnership, QueryResultOnlyDropsReferences) {
  TCofferFrame owner;
  // Each frame gets a payload so that the check after the block reads the frames themselves and
  // not just the owner's count.
  for (auto id : {u"a", u"b", u"c"}) SetRawPayload(*owner.AddFrame(id), Ascii("x"));
  {
    TCofferFramesBase result;
    // This flag makes the list a holder of references. Without it both this list and the owner
    // would free the same frames, so it has to be set before any deletion here and before the
    // block ends.
    result.IsFilter = true;
    for (TCofferFrame* f : owner.GetFrames()) result.GetFrames().push_back(f);

    EXPECT_TRUE(result.DeleteFrame(int64_t{0}));
    // The frame now stands at position 0 of the result but keeps Index 1, which its owner needs to
    // find it. ReIndexFrameList, called on the result next, must leave that number alone too.
    EXPECT_EQ(owner.Frame(1)->Index, 1u) << "frames keep their owner's numbering";
    result.ReIndexFrameList();
    EXPECT_EQ(owner.Frame(1)->Index, 1u);
    result.DeleteAllFrames();
    EXPECT_EQ(result.FrameCount(), 0);

    // One entry is put back so that a refused call which had already cleared the list would show
    // up as a count of 0.
    result.GetFrames().push_back(owner.Frame(2));
    try {
      result.AddFrame(u"new");
      FAIL() << "expected an exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "A query result cannot own frames.");
    }
    EXPECT_THROW(result.AssignFrames(owner.GetFrames()), Exception);
    EXPECT_EQ(result.FrameCount(), 1) << "a refused copy leaves the result as it was";
  }  // the result goes; the frames stay
  ASSERT_EQ(owner.FrameCount(), 3);
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(PayloadText(*owner.Frame(i)), "x");
  // The owner's numbering came through the result's deletions unharmed, so a frame can still
  // delete itself from the owner's list.
  owner.Frame(1)->Delete();
  EXPECT_EQ(owner.FrameCount(), 2);
}

TEST(FrameOwnership, AdoptedListIsSharedNotOwned) {
  TCofferFrame owner;
  owner.AddFrame(u"a");
  {
    TCofferFramesBase view;
    view.AddFrame(u"mine");  // freed when the view adopts another list
    // The view takes on the owner's list itself, not a copy of its pointers. That is why a frame
    // added to the owner afterwards shows up in the view.
    view.AssignFramesByReference(owner.GetFrames());
    EXPECT_EQ(view.FrameCount(), 1);
    owner.AddFrame(u"b");
    EXPECT_EQ(view.FrameCount(), 2);
    EXPECT_EQ(view.FindFrame(u"b"), owner.Frame(1));
  }
  EXPECT_EQ(owner.FrameCount(), 2) << "destroying the view leaves the owner's frames";

  TCofferFramesBase view;
  view.AssignFramesByReference(owner.GetFrames());
  // Unlike a query result, an adopter that is told to delete frees the frames. Only its own
  // destruction leaves them alone.
  view.DeleteAllFrames();  // empties the owner's list; the frames are freed, not lost
  EXPECT_EQ(owner.FrameCount(), 0);
}

// A container or a frame of one that shares another container's list goes without touching
// it: the owner keeps its frames, sub-frames included, and can still save them.
TEST(FrameOwnership, DestroyedAdopterLeavesTheSharedListWithItsOwner) {
  TCoffer owner;
  owner.AddFrame(u"a")->AddFrame(u"deep");
  owner.SetText(u"b", u"text");
  // The first pass lets the container adopt the list. In the second, a frame inside the container
  // does, so the shared list is reached only while the container tears down its own frames.
  for (bool frameAdopts : {false, true}) {
    {
      auto adopter = std::make_unique<TCoffer>();
      TCofferFramesBase& list =
          frameAdopts ? static_cast<TCofferFramesBase&>(*adopter->AddFrame(u"holder")) : *adopter;
      list.AssignFramesByReference(owner.GetFrames());
      EXPECT_EQ(list.FrameCount(), 2);
    }
    ASSERT_EQ(owner.FrameCount(), 2) << (frameAdopts ? "frame adopter" : "container adopter");
    // The nested frame is checked as well, since a teardown could keep the top-level list and
    // still free what hangs below it.
    EXPECT_NE(owner.FindFrame(u"a->deep"), nullptr);
    EXPECT_EQ(owner.GetText(u"b"), u"text");
  }
  TMemoryStream saved;
  EXPECT_EQ(owner.SaveToStream(saved, true, false), 0);

  // Frames added through the adopter stay in the shared list when it goes, passed to the
  // container of the list's other frames, or to none when it holds no others.
  TCoffer empty;
  // The two lists cover both outcomes: `owner` still holds frames of its own that name a container
  // to inherit the new one, while `empty` holds none.
  for (TCoffer* shared : {&owner, &empty}) {
    {
      TCoffer adopter;
      adopter.AssignFramesByReference(shared->GetFrames());
      adopter.SetText(u"added->sub", u"through the adopter");
      // While the adopter lives, it is the Root of what was added through it. That pointer would
      // dangle after the block if the destructor did not replace it.
      EXPECT_EQ(shared->FindFrame(u"added")->Root, &adopter);
    }
    TCofferFrame* added = shared->FindFrame(u"added");
    ASSERT_NE(added, nullptr);
    // For `owner` the heir is the owner itself, taken from frames a and b. For `empty` there is no
    // other frame to take it from, so Root becomes null.
    TCoffer* heir = shared == &owner ? &owner : nullptr;
    EXPECT_EQ(added->Root, heir);
    // The new Root must reach sub-frames too, not just the frame in the shared list.
    EXPECT_EQ(added->FindFrame(u"sub")->Root, heir);
    EXPECT_EQ(shared->GetText(u"added->sub"), u"through the adopter");
    // Handles need a container: a frame passed to none still exists and can be read, but its
    // handle resolves to nothing.
    EXPECT_EQ(added->Handle().Frame(), heir ? added : nullptr);
    // Removing the frame brings `owner` back to the two frames that the count after the loop
    // expects.
    EXPECT_TRUE(shared->DeleteFrame(u"added"));
  }
  ASSERT_EQ(owner.FrameCount(), 2);

  // Clearing on purpose still empties the shared list, as DeleteAllFrames does.
  TCoffer adopter;
  adopter.AssignFramesByReference(owner.GetFrames());
  adopter.Clear();
  EXPECT_EQ(owner.FrameCount(), 0);
}

TEST(FrameOwnership, DeleteAllFramesReleasesStorage) {
  TCofferFrame root;
  for (int i = 0; i < 3000; ++i) root.AddFrame();
  ExpectIndexesMatchPositions(root);
  root.DeleteAllFrames();
  EXPECT_EQ(root.FrameCount(), 0);
  // A std::vector that is only cleared keeps its capacity, so a capacity of 0 shows that the
  // storage was given back as well.
  EXPECT_EQ(root.GetFrames().capacity(), 0u);
}

// ---- Deep trees ---------------------------------------------------------------------------

TEST(FrameDepth, VeryDeepTreeIsFoundCopiedAndFreed) {
  // Far deeper than any stack would take frame by frame.
  auto root = std::make_unique<TCofferFrame>();
  String path = u"L";
  for (int i = 1; i < 100000; ++i) path += u"->L";
  // One call builds all 100000 levels. Creating, finding, copying and freeing must each work
  // without a stack frame per level, or this test overflows the stack.
  TCofferFrame* deepest = root->FrameExistsOrAdd(path);
  SetRawPayload(*deepest, Ascii("bottom"));
  EXPECT_EQ(root->FindFrame(path), deepest);

  TCofferFrame copy;
  EXPECT_TRUE(copy.Assign(root->Frame(0)));
  // The copy itself takes the place of the first "L", so the path below it drops the three leading
  // characters "L->".
  TCofferFrame* copied = copy.FindFrame(path.substr(3));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(PayloadText(*copied), "bottom");
  root.reset();
}

TEST(FrameDepth, FreeingAVeryDeepTreeDoesNotRecurse) {
  // Far deeper than any stack would take frame by frame.
  auto root = std::make_unique<TCofferFrame>();
  TCofferFramesBase* list = root.get();
  // Each new frame is the list for the next one, which gives a single chain of 200000 levels with
  // one child each.
  for (int i = 0; i < 200000; ++i) list = list->AddFrame(u"n");
  root.reset();
  SUCCEED();
}

// ---- Copies --------------------------------------------------------------------------------

TEST(FrameAssign, CopiesFieldsPayloadAndSubFrames) {
  TCofferFrame root;
  TCofferFrame* src = root.AddFrame(u"Src");
  // The payload is plain text although the flags below say compressed and encrypted. Assign has to
  // copy bytes and flags as they stand, without acting on them.
  SetRawPayload(*src, Ascii("payload"));
  src->SetGroupIdentifier(4);
  src->Flags = 0x0102;
  src->Compressed = true;
  src->Encrypted = true;
  src->DataLengthIndicator = true;
  src->EncryptionMethod = 9;
  src->CRCWrite = true;
  src->CRCPresent = true;
  src->CRC32Value = 0xDEADBEEF;
  // Deliberately not the payload's real length of 7, so the comparison shows that the stored value
  // is copied and not worked out again.
  src->Size = 77;
  src->FrameType = cfftInteger32;
  src->EncryptionIDGUID.D1 = 0x12345678;
  src->DataLengthIndicatorValue = 1234;
  SetRawPayload(*src->AddFrame(u"Child"), Ascii("c"));
  SetRawPayload(*src->FrameExistsOrAdd(u"Child2->Grand"), Ascii("g"));

  TCofferFrame* dst = root.AddFrame(u"Dst");
  SetRawPayload(*dst, Ascii("old"));
  // This must be gone after the copy: the count of 2 below is Child and Child2, where merging
  // would give 3.
  dst->AddFrame(u"stale");
  EXPECT_TRUE(dst->Assign(src));

  EXPECT_EQ(dst->ID, u"Src");
  EXPECT_EQ(dst->GroupIdentifier(), 4);
  EXPECT_TRUE(dst->GroupingIdentity);
  EXPECT_EQ(dst->Flags, 0x0102);
  EXPECT_TRUE(dst->Compressed && dst->Encrypted && dst->DataLengthIndicator);
  EXPECT_EQ(dst->EncryptionMethod, 9);
  EXPECT_TRUE(dst->CRCWrite && dst->CRCPresent);
  EXPECT_EQ(dst->CRC32Value, 0xDEADBEEFu);
  EXPECT_EQ(dst->Size, 77);
  EXPECT_EQ(dst->FrameType, cfftInteger32);
  EXPECT_EQ(dst->EncryptionIDGUID, src->EncryptionIDGUID);
  EXPECT_EQ(dst->DataLengthIndicatorValue, 1234);
  EXPECT_EQ(PayloadText(*dst), "payload");
  // Index and Parent describe where a frame sits, not what it holds, so they are the fields Assign
  // must not take from the source.
  EXPECT_EQ(dst->Index, 1u) << "the copy keeps its own place";
  EXPECT_EQ(dst->Parent, &root);

  ASSERT_EQ(dst->FrameCount(), 2);
  EXPECT_EQ(PayloadText(*dst->FindFrame(u"Child")), "c");
  TCofferFrame* grand = dst->FindFrame(u"Child2->Grand");
  ASSERT_NE(grand, nullptr);
  EXPECT_NE(grand, src->FindFrame(u"Child2->Grand"));
  // The copied tree has to be linked within itself. A Parent still pointing into the source would
  // dangle once the source's sub-frames are deleted below.
  EXPECT_EQ(grand->Parent, dst->Frame(1));
  ExpectIndexesMatchPositions(*dst);

  // A deep copy: changing the original afterwards leaves the copy alone.
  SetRawPayload(*src, Ascii("changed"));
  src->DeleteAllFrames();
  EXPECT_EQ(PayloadText(*dst), "payload");
  EXPECT_EQ(PayloadText(*grand), "g");
}

TEST(FrameAssign, NullClearsAndRelativesAreCopiedSafely) {
  TCofferFrame root;
  TCofferFrame* a = root.AddFrame(u"A");
  SetRawPayload(*a, Ascii("a"));
  TCofferFrame* b = a->AddFrame(u"B");
  SetRawPayload(*b, Ascii("b"));
  b->AddFrame(u"C");

  // From a descendant: the source would otherwise be freed by the clearing step.
  EXPECT_TRUE(a->Assign(a->Frame(0)));
  EXPECT_EQ(a->ID, u"B");
  EXPECT_EQ(PayloadText(*a), "b");
  ASSERT_EQ(a->FrameCount(), 1);
  EXPECT_EQ(a->Frame(0)->ID, u"C");

  // From an ancestor: the copy holds the ancestor's tree as it was, once.
  TCofferFrame* c = a->Frame(0);
  EXPECT_TRUE(c->Assign(a));
  EXPECT_EQ(c->ID, u"B");
  ASSERT_EQ(c->FrameCount(), 1);
  EXPECT_EQ(c->Frame(0)->ID, u"C");
  // The tree is now B, then B, then C. The innermost C has no children because the source was
  // captured before the target inside it changed; reading it while writing would copy the copy
  // again.
  EXPECT_EQ(c->Frame(0)->FrameCount(), 0);

  // Assigning a frame to itself must succeed without the clearing step wiping the only source.
  EXPECT_TRUE(a->Assign(a));
  EXPECT_EQ(a->ID, u"B");

  a->FrameType = cfftText;
  EXPECT_TRUE(a->Assign(nullptr));
  EXPECT_TRUE(a->ID.empty());
  EXPECT_EQ(a->FrameCount(), 0);
  EXPECT_EQ(a->Stream->GetSize(), 0);
  EXPECT_EQ(a->FrameType, cfftText) << "Clear keeps the frame type";
}

TEST(FrameAssign, WindowOntoACallersStreamStaysAWindow) {
  auto source = MemoryStreamOf(Ascii("0123456789"));
  TCofferFrame root;
  // The window starts at offset 2 and is 5 bytes long, giving "23456". The last argument is false,
  // so the stream stays owned by `source` and must outlive both frames.
  TCofferFrame* src = root.AddFrameVirtual(u"V", source.get(), 2, 5, false);
  TCofferFrame* copy = root.AddFrame();
  ASSERT_TRUE(copy->Assign(src));
  EXPECT_TRUE(copy->IsVirtual());
  // Each frame needs a window object of its own over the shared source; sharing one would tie the
  // lifetimes of the two frames together.
  EXPECT_NE(copy->Stream.get(), src->Stream.get());
  EXPECT_EQ(PayloadText(*copy), "23456");
  EXPECT_EQ(PayloadText(*src), "23456") << "the original still reads its payload";
  EXPECT_EQ(source->GetSize(), 10);
}

TEST(FrameAssign, WindowOntoAFrameOwnedSourceOutlivesTheOriginal) {
  TCofferFrame root;
  // Ownership of the stream passes to the frame: release() gives it up here and the final `true`
  // takes it on. Offset 1 and length 3 select "bcd".
  TCofferFrame* src =
      root.AddFrameVirtual(u"V", MemoryStreamOf(Ascii("abcdef")).release(), 1, 3, true);
  TCofferFrame copy;
  ASSERT_TRUE(copy.Assign(src));
  // The copy must not depend on the source stream by now, because it has no part in owning it.
  src->Delete();  // frees the source stream
  EXPECT_EQ(PayloadText(copy), "bcd");
}

TEST(FrameAssign, WindowWatchesTheSameLivenessToken) {
  auto source = MemoryStreamOf(Ascii("abcdef"));
  // The window holds only a weak reference to this token. Dropping the token marks the source as
  // released while the stream itself still exists, so the refusal can be tested without touching
  // freed memory.
  auto alive = std::make_shared<int>(0);
  TCofferFrame root;
  TCofferFrame* src = root.AddFrameVirtual(u"V");
  static_cast<TVirtualMemoryStream*>(src->Stream.get())
      ->SetSource(source.get(), 0, 6, std::weak_ptr<const void>(alive));
  TCofferFrame copy;
  ASSERT_TRUE(copy.Assign(src));
  EXPECT_EQ(PayloadText(copy), "abcdef");

  alive.reset();  // the source is released
  const auto window = copy.Stream.OpenWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->SourceReleased());
  char byte;
  // The copy was made while the token was alive, yet it notices the release, which shows that
  // Assign passed the token on and not just the source pointer.
  EXPECT_THROW(window->Read(&byte, 1), Exception);

  TCofferFrame late;
  // Copying after the release returns false and leaves an ordinary, empty memory payload, not a
  // window that can never be read.
  EXPECT_FALSE(late.Assign(src)) << "a payload that is gone is not reported as copied";
  EXPECT_EQ(late.Stream->GetSize(), 0);
  EXPECT_FALSE(late.IsVirtual());
}

TEST(FrameAssign, CopyOfAListOfItsOwnFrames) {
  TCofferFrame root;
  SetRawPayload(*root.AddFrame(u"a"), Ascii("1"));
  SetRawPayload(*root.AddFrame(u"b")->AddFrame(u"c"), Ascii("2"));
  // This copies the pointers, not the frames. They still point at the frames that AssignFrames is
  // about to replace, so it must finish copying before it frees the old ones.
  std::vector<TCofferFrame*> own = root.GetFrames();
  root.AssignFrames(own);
  ASSERT_EQ(root.FrameCount(), 2);
  EXPECT_EQ(PayloadText(*root.FindFrame(u"a")), "1");
  EXPECT_EQ(PayloadText(*root.FindFrame(u"b->c")), "2");
  EXPECT_EQ(root.Frame(1)->Parent, &root);
  ExpectIndexesMatchPositions(root);

  // Here even the vector passed in belongs to a frame that the call removes, so neither it nor its
  // entries may be read after the old frames are freed.
  root.AssignFrames(root.Frame(1)->GetFrames());  // frames that lie below the list
  ASSERT_EQ(root.FrameCount(), 1);
  EXPECT_EQ(root.Frame(0)->ID, u"c");
  EXPECT_EQ(PayloadText(*root.Frame(0)), "2");

  TCofferFrame other;
  // A virtual frame may carry "->" in its ID, but an ordinary list refuses it. The refusal has to
  // come before the old frames are dropped.
  other.AddFrameVirtual(u"X->Y");
  EXPECT_THROW(root.AssignFrames(other.GetFrames()), Exception);
  EXPECT_EQ(root.FrameCount(), 1) << "a refused copy leaves the list as it was";
}

// ---- Files ----------------------------------------------------------------------------------

class FrameFileTest : public TempFileTest {
 protected:
  // Each test gets a newly written file of 12 bytes, the size that the last test of this group
  // checks.
  void SetUp() override { WriteFile(path_, "file content"); }
};

TEST_F(FrameFileTest, AddFrameFromFileInMemoryAndVirtual) {
  TCofferFrame root;
  TCofferFrame* loaded = root.AddFrameFromFile(u"L", name_, false);
  TCofferFrame* windowed = root.AddFrameFromFile(u"W", name_, true);
  EXPECT_FALSE(loaded->IsVirtual());
  EXPECT_TRUE(windowed->IsVirtual());
  EXPECT_EQ(PayloadText(*loaded), "file content");
  EXPECT_EQ(PayloadText(*windowed), "file content");
  EXPECT_EQ(loaded->FrameType, cfftUnknown);
  EXPECT_THROW(root.AddFrameFromFile(u"A->B", name_, false), Exception);
  // The refused name left no frame behind, in contrast to a missing file, which is found out only
  // after the frame was added.
  EXPECT_EQ(root.FrameCount(), 2);
}

TEST_F(FrameFileTest, MissingFileRaisesAfterAddingAUsableFrame) {
  TCofferFrame root;
  for (bool isVirtual : {false, true}) {
    EXPECT_THROW(root.AddFrameFromFile(u"F", name_ + u".missing", isVirtual), Exception);
    // The frame from the failed call is the last one. Callers that catch the exception have to
    // reckon with it, as each failed pass leaves another "F" in the list.
    TCofferFrame* frame = root.Frame(root.FrameCount() - 1);
    EXPECT_EQ(frame->ID, u"F");
    // Even when a window was asked for, the frame falls back to an empty memory payload, so it can
    // be written like any other.
    EXPECT_FALSE(frame->IsVirtual());
    EXPECT_EQ(frame->Stream->GetSize(), 0);
    SetRawPayload(*frame, Ascii("usable"));
    EXPECT_EQ(PayloadText(*frame), "usable");
  }
}

TEST_F(FrameFileTest, CopyOfAFileWindowHasItsOwnHandle) {
  TCofferFrame root;
  TCofferFrame* src = root.AddFrameFromFile(u"W", name_, true);
  TCofferFrame copy;
  ASSERT_TRUE(copy.Assign(src));
  EXPECT_TRUE(copy.IsVirtual());
  // A copy that borrowed the original's file stream would be reading a closed file from here on.
  src->Delete();  // closes the original's file
  EXPECT_EQ(PayloadText(copy), "file content");
}

TEST_F(FrameFileTest, CopyOfAFileWindowWhoseFileIsGoneTakesTheBytes) {
  TCofferFrame root;
  TCofferFrame* src = root.AddFrameFromFile(u"W", name_, true);
  std::error_code ec;
  // Some platforms, Windows among them, may refuse to remove a file that is open. Where removal
  // works, the original can still read through its open handle, but the name can no longer be
  // opened a second time.
  if (!std::filesystem::remove(path_, ec)) GTEST_SKIP() << "an open file cannot be removed here";
  TCofferFrame copy;
  ASSERT_TRUE(copy.Assign(src));
  // Since no second handle can be had, the bytes are read through the original window into memory,
  // and the copy is no longer virtual.
  EXPECT_FALSE(copy.IsVirtual());
  EXPECT_EQ(PayloadText(copy), "file content");
}

TEST_F(FrameFileTest, ClearAndResetLeaveTheWindowsSourceAlone) {
  auto source = MemoryStreamOf(Ascii("source"));
  TCofferFrame root;
  TCofferFrame* v = root.AddFrameVirtual(u"V", source.get(), 0, 6, false);
  // Resetting swaps the window for an empty memory stream. Emptying the payload through the window
  // instead would risk cutting the caller's 6 bytes.
  v->ResetPayloadToMemory();
  EXPECT_FALSE(v->IsVirtual());
  EXPECT_EQ(v->Stream->GetSize(), 0);
  EXPECT_EQ(source->GetSize(), 6);

  TCofferFrame* w = root.AddFrameFromFile(u"W", name_, true);
  w->AddFrame(u"sub");
  w->FrameType = cfftBinary;
  w->Clear();
  EXPECT_FALSE(w->IsVirtual());
  EXPECT_EQ(w->Stream->GetSize(), 0);
  EXPECT_EQ(w->FrameCount(), 0);
  EXPECT_EQ(w->FrameType, cfftBinary);
  // The file on disk keeps all its bytes: Clear drops the window and the sub-frames but never
  // truncates what the window showed.
  EXPECT_EQ(std::filesystem::file_size(path_), 12u);
}

// ---- Validity --------------------------------------------------------------------------------

TEST(FrameValidity, CheckValidFrameTable) {
  const TCofferFrameErrors kID = FrameErrorBit(CofferfeInvalidFrameID);
  const TCofferFrameErrors kFlags = FrameErrorBit(CofferfeInvalidFlags);
  const TCofferFrameErrors kEmpty = FrameErrorBit(CofferfeNoContent);
  // One row is one frame and the exact set of error bits expected for it, so an extra bit fails
  // just as a missing one does.
  struct Case {
    String id;
    uint16_t flags;
    bool content;
    uint8_t major;
    TCofferFrameErrors expected;
  };
  // Rows differ in one respect where possible. An empty ID counts as an error for major 2 but not
  // for 0 or 4, and 0x0010 is refused for 1 but accepted for 4. Only "\r\n" side by side spoils an
  // ID. The row with an embedded null passes its length of 3, because a plain literal would end at
  // the null.
  const Case cases[] = {
      {u"", 0, false, 2, TCofferFrameErrors(kID | kEmpty)},
      {u"", 0, false, 0, kEmpty},
      {u"", 0, false, 4, kEmpty},
      {u"ok", 0x0010, true, 1, kFlags},
      {u"ok", 0x8000, true, 3, kFlags},
      {u"ok", 0x0800, true, 2, kFlags},
      {u"ok", 0x704F, true, 3, 0},  // every bit outside the mask is allowed
      {u"ok", 0x0010, true, 4, 0},
      {u"a\r\nb", 0, true, 3, kID},
      {u"a\rb\n", 0, true, 3, 0},
      {String(u"a\0b", 3), 0, true, 1, kID},
  };
  TCofferFrame root;
  for (const Case& c : cases) {
    TCofferFrame* f = root.AddFrameVirtual(c.id);  // any ID, even an invalid one
    // The frame was added as virtual only to get past the name check. With an empty memory payload
    // it then starts as a frame without content.
    f->ResetPayloadToMemory();
    f->Flags = c.flags;
    if (c.content) SetRawPayload(*f, Ascii("x"));
    // All cases share one root, so the frame just added is the last one, and earlier rows have no
    // influence on its result.
    EXPECT_EQ(root.CheckValidFrame(root.FrameCount() - 1, c.major), c.expected)
        << ToUtf8(c.id) << " flags " << c.flags << " major " << int(c.major);
  }
}

TEST(FrameValidity, IsValidFrameID) {
  // The arrow is no fault in an ID as such; it is AddFrame that refuses it when adding.
  EXPECT_TRUE(IsValidFrameID(u"Title"));
  EXPECT_TRUE(IsValidFrameID(u"A->B"));
  EXPECT_FALSE(IsValidFrameID(u""));
  // Built by count, because a literal holding just a null would turn into the empty string and
  // repeat the case before.
  EXPECT_FALSE(IsValidFrameID(String(1, u'\0')));
  EXPECT_FALSE(IsValidFrameID(u"x\r\n"));
}

// A path is valid when each part between arrows is a valid ID. "A->->B" fails on its empty middle
// part, "A->x\r\n" on its last one, and "A-B>" holds no arrow, so it is a single valid part.
TEST(FrameValidity, IsValidFramePath) {
  const struct {
    const char16_t* path;
    bool valid;
  } cases[] = {
      {u"Title", true}, {u"A->B->C", true}, {u"A-B>", true},    {u"", false},
      {u"A->", false},  {u"->B", false},    {u"A->->B", false}, {u"A->x\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFramePath(c.path), c.valid) << ToUtf8(c.path);
}

}  // namespace
}  // namespace coffer
