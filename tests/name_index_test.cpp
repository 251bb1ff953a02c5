// SPDX-License-Identifier: MIT
// The index by name of a frame list: every lookup answers what a scan in list order answers,
// through every kind of change, and lists nobody looks up carry no index.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/text.h"
#include "src/storage/list_extra.h"
#include "src/storage/name_index.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using detail::NameIndexAccess;

// Turns a number into a UTF-16 string for names and texts. As a template it takes int as well as
// the wider unsigned values of the random generator.
template <class N>
String Num(N n) {
  return UTF8ToUTF16(std::to_string(n));
}

// What the lookups answered before the index: a scan in list order, exact names.
int64_t ScanFirst(const TCofferFramesBase& list, std::u16string_view name, int64_t context) {
  // The reference answer for the lookups: the lowest index whose name matches exactly and whose
  // group equals the context, or -1. It reads the frames directly and so cannot depend on the
  // index under test.
  for (int64_t i = 0; i < list.FrameCount(); ++i) {
    const TCofferFrame* f = list.Frame(i);
    if (f->ID == name && f->GroupIdentifier() == context) return i;
  }
  return -1;
}
int64_t ScanCount(const TCofferFramesBase& list, std::u16string_view name, int64_t context) {
  int64_t n = 0;
  for (int64_t i = 0; i < list.FrameCount(); ++i)
    if (list.Frame(i)->ID == name && list.Frame(i)->GroupIdentifier() == context) ++n;
  return n;
}

// A list can have no index object at all, or keep one whose table was dropped. Both count as not
// built.
bool Built(const TCofferFramesBase& list) {
  const detail::NameIndex* index = NameIndexAccess::IndexOf(list);
  return index != nullptr && index->Built();
}

// Names that collide in every way a lookup could get wrong: case variants, a name longer
// than the inline size, the empty name, names that differ in their last unit.
const std::vector<String>& Pool() {
  // The pool holds 29 names, so a list of 150 frames must contain duplicates. That makes the order
  // of equal names matter, since a lookup has to answer the first one.
  static const std::vector<String> pool = [] {
    std::vector<String> names;
    for (int i = 0; i < 24; ++i) names.push_back(u"n" + Num(i));
    names.push_back(u"N1");
    names.push_back(u"n1 ");
    names.push_back(u"");
    names.push_back(u"a name well past the inline size");
    names.push_back(u"a name well past the inline sizE");
    return names;
  }();
  return pool;
}

// Compares three lookups with the scan for every pool name under the list's current context. A
// failed ASSERT leaves only this helper, so the calling test runs on; the step text tells which
// change came before.
void ExpectLookupsAsScan(const TCofferFramesBase& list, const std::string& step) {
  const int64_t context = list.GetGroupingContext();
  std::vector<String> names = Pool();
  // Neither name is in the pool, and "n" is a prefix of many that are. Such misses make a scan
  // pass the whole list, which is the work that leads to an index.
  names.push_back(u"absent");
  names.push_back(u"n");
  for (const String& name : names) {
    const int64_t expected = ScanFirst(list, name, context);
    ASSERT_EQ(list.FrameExists(name), expected) << step << " name " << UTF16ToUTF8(name);
    ASSERT_EQ(list.FrameTypeCount(name), ScanCount(list, name, context)) << step;
    if (!name.empty()) {
      ASSERT_EQ(list.FindFrame(name), expected < 0 ? nullptr : list.Frame(expected)) << step;
    }
  }
}

TEST(NameIndex, RandomChangesNeverChangeAnAnswer) {
  // The fixed seed gives the same random sequence in each run, so a failing step can be
  // reproduced.
  std::mt19937 rng(20240611);
  const std::vector<String>& pool = Pool();
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto name = [&] { return pool[pick(pool.size())]; };

  TCoffer box(u"TEST");
  for (int i = 0; i < 150; ++i) box.AddFrame(name())->SetText(Num(rng()));
  ExpectLookupsAsScan(box, "start");
  ASSERT_TRUE(Built(box)) << "a long list looked up for absent names gets its index";

  int built = 0;
  for (int step = 0; step < 3000; ++step) {
    const int64_t count = box.FrameCount();
    // Picks a position from the count taken at the start of the step. It needs a count above zero,
    // which holds because the cases that call it are not drawn for lists under 80 frames.
    const auto at = [&] { return static_cast<int64_t>(pick(static_cast<size_t>(count))); };
    std::string what;
    // The range steers the length. Below 80 frames only cases 0 to 4 are drawn, and these add or
    // write. From 80 to 300 all 17 can come up, and above 300 the draw of 16 leaves out the full
    // clear.
    switch (pick(count > 300 ? 16 : count < 80 ? 5 : 17)) {
      case 0:
      case 1:
      case 2:
        what = "add";
        box.AddFrame(name());
        break;
      case 3:
        what = "exists or add";
        box.FrameExistsOrAdd(name());
        break;
      case 4:
        what = "keyed setter";
        box.SetText(name(), u"x");
        break;
      case 5:
        what = "delete at";
        box.DeleteFrame(at());
        break;
      case 6:
        what = "delete by name";
        box.DeleteFrame(name());
        break;
      case 7:
        what = "frame deletes itself";
        box.Frame(at())->Delete();
        break;
      case 8: {
        what = "rename";
        TCofferFrame* f = box.Frame(at());
        // The name is assigned from each kind of source, since every one of these assignments must
        // reach the index of the list that holds the frame.
        switch (pick(4)) {
          case 0:
            f->ID = name();
            break;
          case 1:
            f->ID = TFrameName(name());
            break;
          case 2:
            // The temporary string lives until the end of the statement, so the view is valid
            // during the assignment but must not be kept after it.
            f->ID = std::u16string_view(name());
            break;
          default:
            f->ID = box.Frame(at())->ID;
            break;
        }
        break;
      }
      case 9:
        what = "frame cleared";
        box.Frame(at())->Clear();
        break;
      case 10:
        what = "frame assigned";
        // Both positions are random, so a frame may also be assigned to itself.
        box.Frame(at())->Assign(box.Frame(at()));
        break;
      case 11:
        what = "group of a frame";
        // Groups and contexts both come from 0 to 2, so the same name can match under one context
        // and miss under another.
        box.Frame(at())->SetGroupIdentifier(static_cast<int64_t>(pick(3)));
        break;
      case 12:
        what = "grouping context";
        box.SetGroupingContext(static_cast<int64_t>(pick(3)));
        break;
      case 13:
        what = "sort";
        box.SortFramesByString(u"", pick(2) == 0);
        break;
      case 14: {
        what = "insert through GetFrames";
        // This is the list's own vector, so the edit bypasses the list's methods. The new frame is
        // appended, its pointer is popped without deleting the frame, and the same pointer goes in
        // at a random place. ReIndexFrameList must follow because the positions have changed.
        std::vector<TCofferFrame*>& frames = box.GetFrames();
        TCofferFrame* f = box.AddFrame(name());
        frames.pop_back();
        frames.insert(frames.begin() + at(), f);
        box.ReIndexFrameList();
        break;
      }
      case 15:
        what = "assign frames";
        // A copy of the pointers is passed, so the source is not the very vector that is being
        // replaced.
        box.AssignFrames(std::vector<TCofferFrame*>(box.GetFrames()));
        break;
      default:
        what = "clear";
        box.DeleteAllFrames();
        // Refilling to 100 at once keeps the list above 80, so the next step again draws from the
        // full range.
        for (int i = 0; i < 100; ++i) box.AddFrame(name());
        break;
    }
    ExpectLookupsAsScan(box, "step " + std::to_string(step) + " (" + what + ")");
    if (Built(box)) ++built;
  }
  // Without this bound the test could pass on plain scans alone and prove nothing about the index.
  EXPECT_GT(built, 1000) << "the index answered most of the lookups";
}

// Every level of a path is looked up through its own list's index, in the context of the
// list the lookup started from.
TEST(NameIndex, PathsUseTheIndexAtEveryLevel) {
  TCofferFrame root;
  for (int i = 0; i < 200; ++i) {
    // 200 rows share 150 names, so r0 to r49 occur twice. In each row c0 to c29 occur twice among
    // the 100 children. The numbers 150 and 70 used below are the first that do not exist.
    TCofferFrame* row = root.AddFrame(u"r" + Num(i % 150));
    for (int j = 0; j < 100; ++j) row->AddFrame(u"c" + Num(j % 70));
  }
  // Only this child is in group 7, not its row. Under context 7 the path r3->c5 therefore fails at
  // the first level, although its last frame would match.
  root.Frame(3)->Frame(5)->SetGroupIdentifier(7);
  // The second pass repeats the lookups on lists that may have got their index in the first, so
  // answers before and after a build are both compared.
  for (int pass = 0; pass < 2; ++pass) {
    for (int context : {0, 7}) {
      root.SetGroupingContext(context);
      for (int i : {0, 3, 149, 150}) {
        for (int j : {0, 5, 69, 70}) {
          const String path = u"r" + Num(i) + u"->c" + Num(j);
          TCofferFrame* expected = nullptr;
          const int64_t row = ScanFirst(root, u"r" + Num(i), context);
          if (row >= 0) {
            const int64_t col = ScanFirst(*root.Frame(row), u"c" + Num(j), context);
            if (col >= 0) expected = root.Frame(row)->Frame(col);
          }
          EXPECT_EQ(root.FindFrame(path), expected) << UTF16ToUTF8(path) << " context " << context;
        }
      }
    }
    root.SetGroupingContext(0);
  }
  EXPECT_TRUE(Built(root));
  EXPECT_TRUE(Built(*root.Frame(0)));
  EXPECT_FALSE(Built(*root.Frame(1))) << "only the lists a path went through";
  // A rename at the second level is seen there.
  root.Frame(0)->Frame(2)->ID = u"c0";
  // Child 2 is now named c0 as well, but child 0 still comes first. Once child 0 is renamed, child
  // 2 is the first match, ahead of the duplicate at 70.
  EXPECT_EQ(root.FindFrame(u"r0->c0"), root.Frame(0)->Frame(0));
  root.Frame(0)->Frame(0)->ID = u"moved";
  EXPECT_EQ(root.FindFrame(u"r0->c0"), root.Frame(0)->Frame(2));
}

// The searches by description visit the frames of their fixed name, in any group.
TEST(NameIndex, SearchesByDescriptionFindTheFirstMatch) {
  TCoffer box(u"TEST");
  for (int i = 0; i < 300; ++i) box.AddFrame(u"f" + Num(i));
  box.SetGroupingContext(2);
  box.SetTXXXByDescription(u"one", u"1");
  box.SetGroupingContext(0);
  for (int i = 0; i < 100; ++i) box.AddFrame(u"TXXX")->SetTXXX(u"d" + Num(i), u"v");
  box.AddFrame(u"TXXX")->SetTXXX(u"one", u"2");
  String text;
  // The f frames fill 0 to 299, so the first "one" sits at 300. It was added under context 2 and
  // is still found under 0, ahead of the later "one" at 401. The d frames start at 301, which puts
  // d42 at 343.
  EXPECT_EQ(box.FindTXXXByDescription(u"one", text), 300);
  EXPECT_EQ(text, u"1");
  EXPECT_EQ(box.FindTXXXByDescription(u"d42", text), 343);
  EXPECT_EQ(box.FindTXXXByDescription(u"none", text), -1);
  // The description is unchanged, but the frame no longer has the fixed name, so the search must
  // stop finding it.
  box.Frame(343)->ID = u"other";
  EXPECT_EQ(box.FindTXXXByDescription(u"d42", text), -1);
}

// Lists that share a vector: changes made through one list are seen by the other's lookups.
TEST(NameIndex, SharedListsSeeEachOthersChanges) {
  TCofferFrame owner;
  for (int i = 0; i < 100; ++i) owner.AddFrame(u"n" + Num(i));
  TCofferFrame view;
  // Both lists now work on one vector. A change through the view has to invalidate the index that
  // the owner builds next, or the owner would answer from old positions.
  view.AssignFramesByReference(owner.GetFrames());
  EXPECT_EQ(owner.FrameExists(u"absent"), -1);
  ASSERT_TRUE(Built(owner));
  view.DeleteFrame(0);
  view.AddFrame(u"n0");
  // Deleting frame 0 moved n1 to 0 and n99 to 98, so the n0 added by the view is at 99.
  EXPECT_EQ(owner.FrameExists(u"n0"), 99);
  view.Frame(5)->ID = u"n0";  // a frame the owner made, renamed
  EXPECT_EQ(owner.FrameExists(u"n0"), 5);
  view.Frame(99)->ID = u"n1";  // a frame the view made
  EXPECT_EQ(owner.FrameExists(u"n0"), 5);
  EXPECT_EQ(owner.FrameExists(u"n1"), 0);
  view.Frame(0)->ID = u"x";
  // Frame 0 was the first n1. With it renamed, the frame at 99 that took the name n1 above is the
  // only one left.
  EXPECT_EQ(owner.FrameExists(u"n1"), 99);
  EXPECT_EQ(view.FrameExists(u"n1"), 99);
  // Ends the sharing before the two lists are destroyed, the view first because it was declared
  // last.
  view.StopSharingLists();
}

TEST(NameIndex, OnlyLongListsThatAreLookedUpGetOne) {
  TCoffer box(u"TEST");
  for (int i = 0; i < 1000; ++i) {
    TCofferFrame* row = box.AddFrame(u"row" + Num(i));
    for (int j = 0; j < 80; ++j) row->AddFrame(u"c")->SetInteger32(j);
  }
  // Work that reads names without looking any up: walks, paths, saving, loading, transforms.
  ForEachFrame(box, [](TCofferFrame& f, int) { (void)FramePath(f); });
  box.CompressAllFrames();
  box.DeCompressAllFrames();
  test::TempDir dir("coffer-name-index");
  ASSERT_EQ(box.SaveToFile(dir.Name("rows.cofr"), false, true), 0);
  TCoffer loaded(u"TEST");
  ASSERT_EQ(loaded.LoadFromFile(dir.Name("rows.cofr"), true), 0);
  for (const TCoffer* c : {&box, &loaded}) {
    // A null pointer is a stronger claim than an index that is not built: these lists have not
    // even allocated the object.
    EXPECT_EQ(NameIndexAccess::IndexOf(*c), nullptr);
    for (int64_t i = 0; i < c->FrameCount(); ++i)
      ASSERT_EQ(NameIndexAccess::IndexOf(*c->Frame(i)), nullptr);
  }

  // Lookups that find their name early cost less than a build and make none.
  EXPECT_EQ(loaded.FrameExists(u"row0"), 0);
  EXPECT_FALSE(Built(loaded));
  // row999 is the last of 1000 frames, so this one scan costs the full length, while row0 above
  // was found at the first frame.
  EXPECT_EQ(loaded.FrameExists(u"row999"), 999);
  EXPECT_TRUE(Built(loaded)) << "scans worth the list's length build it";
  EXPECT_EQ(loaded.Frame(5)->FrameExists(u"c"), 0);
  // The miss passes all 80 children and so earns the list an index. Its neighbour, row 6, was
  // never asked and still has no index object.
  EXPECT_EQ(loaded.Frame(5)->FrameExists(u"d"), -1);
  EXPECT_TRUE(Built(*loaded.Frame(5)));
  EXPECT_EQ(NameIndexAccess::IndexOf(*loaded.Frame(6)), nullptr);

  // A short list never gets one.
  TCofferFrame small;
  for (int i = 0; i < 10; ++i) small.AddFrame(u"s");
  // The 100 misses visit 1000 frames in total, far more than the list's length. So the length
  // itself also decides, not just the work done.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(small.FrameExists(u"t"), -1);
  EXPECT_EQ(NameIndexAccess::IndexOf(small), nullptr);
}

// Appends keep the index; other changes drop it with its memory; the table stays small.
TEST(NameIndex, AppendsKeepItAndOtherChangesDropIt) {
  TCofferFrame list;
  for (int i = 0; i < 100000; ++i) list.AddFrame(u"n" + Num(i));
  EXPECT_EQ(list.FrameExists(u"absent"), -1);
  ASSERT_TRUE(Built(list));
  // The pointer is kept across the changes below. This relies on the index object staying in place
  // when its table is freed, which the check for 0 bytes uses.
  const detail::NameIndex* index = NameIndexAccess::IndexOf(list);
  const double perFrame = static_cast<double>(index->TableBytes()) / list.FrameCount();
  EXPECT_LE(perFrame, 18.0);
  std::printf("index: %.1f bytes a frame for %lld frames\n", perFrame,
              static_cast<long long>(list.FrameCount()));

  // Each call looks up an absent name and then appends it. The index has to take in the new frame
  // at the end without a rebuild, so m999 is found at 100000 + 999.
  for (int i = 0; i < 1000; ++i) {
    TCofferFrame* f = list.FrameExistsOrAdd(u"m" + Num(i));
    ASSERT_EQ(f, list.Frame(list.FrameCount() - 1));
  }
  EXPECT_TRUE(Built(list));
  EXPECT_EQ(list.FrameExists(u"m999"), 100999);

  list.Frame(10)->ID = u"m999";
  EXPECT_FALSE(Built(list));
  EXPECT_EQ(index->TableBytes(), 0u);
  // Found after 11 frames by a scan, too little work to count on for a rebuild. The lookup of an
  // absent name that follows passes the whole list and brings the index back.
  EXPECT_EQ(list.FrameExists(u"m999"), 10);
  (void)list.FrameExists(u"absent");
  EXPECT_TRUE(Built(list));
  // Removing the first frame shifts every later position by one, so stored positions would all be
  // wrong. m999 moves from 10 to 9.
  list.DeleteFrame(0);
  EXPECT_FALSE(Built(list));
  EXPECT_EQ(list.FrameExists(u"m999"), 9);
}

// Lookups on several threads at once (all const) agree with a scan while one of them builds.
TEST(NameIndex, ConcurrentLookupsAgree) {
  TCofferFrame list;
  // Each of the 5000 names occurs four times, 5000 frames apart, so the first match for n is at
  // index n and the threads need no scan to know the answer.
  for (int i = 0; i < 20000; ++i) list.AddFrame(u"n" + Num(i % 5000));
  const TCofferFrame& reader = list;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reader, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        // The values run below 6000, so those from 5000 up are absent and answer -1. The offset by
        // t has the threads ask for different names at the same step.
        const int n = (i * 7 + t * 13) % 6000;
        const int64_t expected = n < 5000 ? n : -1;
        if (reader.FrameExists(u"n" + Num(n)) != expected) ++wrong;
      }
    });
  }
  // The threads hold references to reader and wrong, so they must finish before these locals are
  // read or go out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(Built(list));
}

}  // namespace
}  // namespace coffer
