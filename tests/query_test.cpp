// SPDX-License-Identifier: MIT
// Queries on frame lists: which records each filter selects, the order each sort gives,
// and that sorts stay sound on keys that do not form a strict order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer {
namespace {

class QueryTest : public ::testing::Test {
 protected:
  TCofferFrame* AddPerson(const String& name, std::optional<int32_t> age) {
    TCofferFrame* person = FList.AddFrame(u"Person");
    if (!name.empty()) person->SetText(u"Name", name);
    if (age) person->SetInteger32(u"Age", *age);
    return person;
  }

  static std::vector<TCofferFrame*> FramesOf(const TCofferFramesBase& list) {
    return list.GetFrames();
  }

  static std::vector<String> NamesOf(const TCofferFramesBase& list) {
    std::vector<String> names;
    for (TCofferFrame* frame : list.GetFrames()) names.push_back(frame->GetText(u"Name"));
    return names;
  }

  TCofferFramesBase FList;
};

TEST_F(QueryTest, FilterByIntegerSelectsRecordsAndLeavesFramesAlive) {
  TCofferFrame* ann = AddPerson(u"Ann", 30);
  AddPerson(u"Bob", 41);
  TCofferFrame* cyd = AddPerson(u"Cyd", 30);
  AddPerson(u"Dee", std::nullopt);                      // no key
  FList.AddFrame(u"Person")->SetFloat64(u"Age", 30.0);  // key of another kind
  FList.AddFrame(u"person")->SetInteger32(u"Age", 30);  // not a record: case differs
  FList.AddFrame(u"Pet")->SetInteger32(u"Age", 30);
  FList.AddFrame(u"Group")->SetInteger32(u"Person->Age", 30);  // deeper frames are no records

  {
    ICofferFilter thirty = FList.FilterByInteger(u"Person", u"Age", 30);
    ASSERT_TRUE(thirty);
    EXPECT_TRUE(thirty->IsFilter);
    EXPECT_EQ(thirty->Root, nullptr);
    EXPECT_EQ(thirty->FrameCount(), 2);
    EXPECT_EQ(FramesOf(*thirty), (std::vector<TCofferFrame*>{ann, cyd}));
    EXPECT_EQ(thirty.use_count(), 1);
  }
  // The result is gone; the frames are not.
  EXPECT_EQ(FList.FrameCount(), 8);
  EXPECT_EQ(ann->GetText(u"Name"), u"Ann");
  EXPECT_EQ(cyd->GetInteger(u"Age"), 30);
}

TEST_F(QueryTest, IntegerRangesAreExclusiveAndTypeChecked) {
  for (int32_t age : {9, 10, 11, 19, 20, 21}) AddPerson(u"", age);
  FList.AddFrame(u"Person")->SetIntegerU8(u"Age", 15);  // unsigned: not a signed key

  struct Case {
    int64_t min, max;
    std::vector<int64_t> selected;
  };
  for (const Case& c : std::vector<Case>{{10, 20, {11, 19}},
                                         {20, 10, {}},
                                         {11, 11, {}},
                                         {8, 22, {9, 10, 11, 19, 20, 21}},
                                         {INT64_MIN, INT64_MAX, {9, 10, 11, 19, 20, 21}}}) {
    ICofferFilter result = FList.FilterByIntegerRange(u"Person", u"Age", c.min, c.max);
    std::vector<int64_t> ages;
    for (TCofferFrame* f : result->GetFrames()) ages.push_back(f->GetInteger(u"Age"));
    EXPECT_EQ(ages, c.selected) << c.min << ".." << c.max;
  }
}

TEST_F(QueryTest, UnsignedFiltersTreatHighValuesAsLargePositive) {
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  TCofferFrame* small = FList.AddFrame(u"Item");
  small->SetIntegerU64(u"Key", 5);
  TCofferFrame* half = FList.AddFrame(u"Item");
  half->SetIntegerU64(u"Key", kHalf);
  TCofferFrame* top = FList.AddFrame(u"Item");
  top->SetIntegerU64(u"Key", kMax);
  FList.AddFrame(u"Item")->SetInteger64(u"Key", -1);  // signed: not an unsigned key

  using Frames = std::vector<TCofferFrame*>;
  EXPECT_EQ(FramesOf(*FList.FilterByUIntegerRange(u"Item", u"Key", 5, kMax)), Frames{half});
  EXPECT_EQ(FramesOf(*FList.FilterByUIntegerRange(u"Item", u"Key", 0, kHalf)), Frames{small});
  EXPECT_EQ(FramesOf(*FList.FilterByUIntegerRange(u"Item", u"Key", kHalf - 1, kMax)), Frames{half});
  EXPECT_EQ(FramesOf(*FList.FilterByUInteger(u"Item", u"Key", kMax)), Frames{top});
  EXPECT_EQ(FList.FilterByUInteger(u"Item", u"Key", kMax)->FrameCount(), 1);
  // The signed filter does not accept unsigned key frames, whatever their value.
  EXPECT_EQ(FList.FilterByInteger(u"Item", u"Key", 5)->FrameCount(), 0);
}

TEST_F(QueryTest, FloatAndDateFiltersAreExactAndNaNSelectsNothing) {
  TCofferFrame* single = FList.AddFrame(u"M");
  single->SetFloat32(u"V", 0.1f);
  TCofferFrame* dbl = FList.AddFrame(u"M");
  dbl->SetFloat64(u"V", 0.1);
  TCofferFrame* nan = FList.AddFrame(u"M");
  nan->SetFloat64(u"V", std::nan(""));
  TCofferFrame* two = FList.AddFrame(u"M");
  two->SetFloat64(u"V", 2.0);

  using Frames = std::vector<TCofferFrame*>;
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(FramesOf(*FList.FilterByFloat(u"M", u"V", 0.1)), Frames{dbl});
  EXPECT_EQ(FramesOf(*FList.FilterByFloat(u"M", u"V", static_cast<double>(0.1f))), Frames{single});
  EXPECT_EQ(FList.FilterByFloat(u"M", u"V", kNaN)->FrameCount(), 0);
  EXPECT_EQ(FramesOf(*FList.FilterByFloatRange(u"M", u"V", 0.1, 2.0)), Frames{single});
  EXPECT_EQ(FList.FilterByFloatRange(u"M", u"V", kNaN, 10.0)->FrameCount(), 0);
  EXPECT_EQ(FList.FilterByFloatRange(u"M", u"V", -1.0, kNaN)->FrameCount(), 0);
  EXPECT_EQ(FramesOf(*FList.FilterByFloatRange(u"M", u"V", -1.0, 10.0)),
            (Frames{single, dbl, two}));

  const TDateTime day = EncodeDateTime(2024, 2, 29, 13, 5, 9, 7);
  TCofferFrame* d1 = FList.AddFrame(u"D");
  d1->SetDateTime(u"When", day);
  FList.AddFrame(u"D")->SetDateTime(u"When", day + 1.0);
  const TDateTime stored = d1->GetDateTime(u"When");
  EXPECT_EQ(FramesOf(*FList.FilterByDate(u"D", u"When", stored)), Frames{d1});
  // Within the same millisecond, but not the same value.
  EXPECT_EQ(FList.FilterByDate(u"D", u"When", stored + 1e-9)->FrameCount(), 0);
  EXPECT_EQ(FramesOf(*FList.FilterByDateRange(u"D", u"When", day - 1.0, day + 0.5)), Frames{d1});
  EXPECT_EQ(FList.FilterByDateRange(u"D", u"When", stored, day + 0.5)->FrameCount(), 0);
}

TEST_F(QueryTest, StringFilters) {
  TCofferFrame* john = AddPerson(u"John", 40);
  TCofferFrame* jose = AddPerson(u"JOSÉ", 50);
  AddPerson(u"Mary", 30);
  FList.AddFrame(u"Person")->SetInteger32(u"Name", 7);  // not a text key

  using Frames = std::vector<TCofferFrame*>;
  EXPECT_EQ(FramesOf(*FList.FilterByStringContains(u"Person", u"Name", u"OHN")), Frames{john});
  EXPECT_EQ(FramesOf(*FList.FilterByStringContains(u"Person", u"Name", u"osé")), Frames{jose});
  EXPECT_EQ(FramesOf(*FList.FilterByStringContains(u"Person", u"Name", u"jo")),
            (Frames{john, jose}));
  EXPECT_EQ(FList.FilterByStringContains(u"Person", u"Name", u"")->FrameCount(), 0);
  EXPECT_EQ(FList.FilterByString(u"Person", u"Name", u"john")->FrameCount(), 0);
  EXPECT_EQ(FramesOf(*FList.FilterByString(u"Person", u"Name", u"John")), Frames{john});
}

TEST_F(QueryTest, KeyPathsAndFiltersOfFilters) {
  TCofferFrame* a = AddPerson(u"Ann", 30);
  a->SetText(u"Address->City", u"Oslo");
  TCofferFrame* b = AddPerson(u"Bob", 35);
  b->SetText(u"Address->City", u"Rome");
  TCofferFrame* c = AddPerson(u"Cyd", 50);
  c->SetText(u"Address->City", u"Oslo");
  AddPerson(u"Dee", 33)->SetText(u"City", u"Oslo");  // City, but not under Address

  using Frames = std::vector<TCofferFrame*>;
  EXPECT_EQ(FramesOf(*FList.FilterByString(u"Person", u"Address->City", u"Oslo")), (Frames{a, c}));

  ICofferFilter young = FList.FilterByIntegerRange(u"Person", u"Age", 20, 40);
  ASSERT_EQ(young->FrameCount(), 3);
  ICofferFilter youngInOslo = young->FilterByString(u"Person", u"Address->City", u"Oslo");
  EXPECT_EQ(FramesOf(*youngInOslo), Frames{a});
  // Sorting the second filter leaves the first and the list alone.
  youngInOslo->SortFramesByString(u"Name", false);
  EXPECT_EQ(young->FrameCount(), 3);
  EXPECT_EQ(FList.FrameCount(), 4);
}

TEST_F(QueryTest, StringSortFoldsASCIIOnlyAndPutsKeylessFirst) {
  AddPerson(u"Bob", 1);
  AddPerson(u"", 2);  // no Name
  AddPerson(u"alice", 3);
  AddPerson(u"Ab", 4);
  AddPerson(u"ALICEa", 5);
  AddPerson(u"ä", 6);   // beyond ASCII: its code unit, after every ASCII letter
  AddPerson(u"_x", 7);  // '_' lies between 'Z' and 'a': folding happens before comparing

  FList.SortFramesByString(u"Name", true);
  EXPECT_EQ(NamesOf(FList),
            (std::vector<String>{u"", u"Ab", u"alice", u"ALICEa", u"Bob", u"_x", u"ä"}));
  FList.SortFramesByString(u"Name", false);
  EXPECT_EQ(NamesOf(FList),
            (std::vector<String>{u"ä", u"_x", u"Bob", u"ALICEa", u"alice", u"Ab", u""}));
}

TEST_F(QueryTest, EmptyKeyNameSortsByTheFramesOwnText) {
  for (const char16_t* text : {u"pear", u"Apple", u"fig"}) FList.AddFrame(u"Fruit")->SetText(text);
  FList.SortFramesByString(u"", true);
  std::vector<String> texts;
  for (TCofferFrame* f : FList.GetFrames()) texts.push_back(f->GetText());
  EXPECT_EQ(texts, (std::vector<String>{u"Apple", u"fig", u"pear"}));
}

TEST_F(QueryTest, CopyingSortKeepsTheListInPlaceSortRenumbersIt) {
  for (int32_t age : {40, 10, 30, 20}) AddPerson(u"", age);
  FList.AddFrame(u"Other");  // no key: first when ascending
  const std::vector<TCofferFrame*> original = FramesOf(FList);

  ICofferFilter sorted = FList.SortByInteger(u"Age", true);
  ASSERT_EQ(sorted->FrameCount(), 5);
  EXPECT_EQ(sorted->Frame(0), original[4]);
  std::vector<int64_t> ages;
  for (int64_t i = 1; i < 5; ++i) ages.push_back(sorted->Frame(i)->GetInteger(u"Age"));
  EXPECT_EQ(ages, (std::vector<int64_t>{10, 20, 30, 40}));
  EXPECT_EQ(FramesOf(FList), original);
  for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(original[i]->Index, i);

  // Sorting the result in place leaves the frames' Index alone: they name positions in
  // the frames' own list.
  sorted->SortFramesByInteger(u"Age", false);
  EXPECT_EQ(sorted->Frame(0)->GetInteger(u"Age"), 40);
  for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(original[i]->Index, i);

  EXPECT_TRUE(FList.SortFramesByInteger(u"Age", false));
  ages.clear();
  for (int64_t i = 0; i < 4; ++i) ages.push_back(FList.Frame(i)->GetInteger(u"Age"));
  EXPECT_EQ(ages, (std::vector<int64_t>{40, 30, 20, 10}));
  EXPECT_EQ(FList.Frame(4), original[4]);  // keyless last when descending
  for (int64_t i = 0; i < FList.FrameCount(); ++i) EXPECT_EQ(FList.Frame(i)->Index, uint64_t(i));

  // Delete finds each frame at its new position.
  sorted = ICofferFilter();
  TCofferFrame* thirty = FList.Frame(1);
  std::vector<TCofferFrame*> expected = FramesOf(FList);
  expected.erase(expected.begin() + 1);
  thirty->Delete();
  EXPECT_EQ(FramesOf(FList), expected);
  FList.Frame(0)->Delete();
  expected.erase(expected.begin());
  EXPECT_EQ(FramesOf(FList), expected);
}

TEST_F(QueryTest, NumericSortsReadTheirKindAndHandleEqualAndKeylessFrames) {
  // Unsigned order puts 2^63 above small values; signed order puts it first.
  for (uint64_t v : {uint64_t{1} << 63, uint64_t{3}, uint64_t{7}})
    FList.AddFrame(u"N")->SetIntegerU64(u"K", v);
  std::vector<uint64_t> u;
  for (TCofferFrame* f : FramesOf(*FList.SortByIntegerU(u"K", true)))
    u.push_back(f->GetIntegerU(u"K"));
  EXPECT_EQ(u, (std::vector<uint64_t>{3, 7, uint64_t{1} << 63}));
  std::vector<int64_t> s;
  for (TCofferFrame* f : FramesOf(*FList.SortByInteger(u"K", true)))
    s.push_back(f->GetInteger(u"K"));
  EXPECT_EQ(s, (std::vector<int64_t>{INT64_MIN, 3, 7}));

  // None of the frames has the key: all stay.
  EXPECT_EQ(FList.SortByFloat(u"Missing", true)->FrameCount(), 3);
  EXPECT_EQ(FList.SortByDate(u"Missing", false)->FrameCount(), 3);

  // Dates one day and one millisecond apart, across midnight.
  TCofferFramesBase dates;
  const TDateTime base = EncodeDateTime(2020, 5, 1, 23, 59, 59, 999);
  for (TDateTime d : {base + 1.0, base, base - 1.0}) dates.AddFrame(u"E")->SetDateTime(u"T", d);
  std::vector<TDateTime> got;
  for (TCofferFrame* f : FramesOf(*dates.SortByDate(u"T", true)))
    got.push_back(f->GetDateTime(u"T"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_LT(got[0], got[1]);
  EXPECT_LT(got[1], got[2]);
}

// Keys that chain within the float tolerance (neighbours equal, ends not), NaN keys and
// keyless frames make the comparison inconsistent. The sort must still terminate, keep
// every frame exactly once and stay inside the list (checked under the sanitizers).
TEST_F(QueryTest, SortSurvivesInconsistentComparisons) {
  std::mt19937 rng(11);
  std::vector<TCofferFrame*> all;
  for (int i = 0; i < 2000; ++i) {
    TCofferFrame* f = FList.AddFrame(u"R");
    const int kind = static_cast<int>(rng() % 10);
    if (kind == 0) {
      f->SetFloat64(u"K", std::nan(""));
    } else if (kind != 1) {  // kind 1: no key
      const double chain = 1.0 + static_cast<double>(rng() % 400) * 6e-13;
      f->SetFloat64(u"K", (rng() % 2 ? chain : -chain) * 1e3);
    }
    if (kind != 1) f->SetDateTime(u"T", 45000.0 + static_cast<double>(rng() % 7) * 0.25);
    all.push_back(f);
  }
  const std::set<TCofferFrame*> everyone(all.begin(), all.end());

  for (bool ascending : {true, false}) {
    ASSERT_TRUE(FList.SortFramesByFloat(u"K", ascending));
    std::vector<TCofferFrame*> now = FramesOf(FList);
    ASSERT_EQ(now.size(), all.size());
    EXPECT_EQ(std::set<TCofferFrame*>(now.begin(), now.end()), everyone);
    for (size_t i = 0; i < now.size(); ++i) ASSERT_EQ(now[i]->Index, i);

    ICofferFilter byDate = FList.SortByDate(u"T", ascending);
    now = FramesOf(*byDate);
    ASSERT_EQ(now.size(), all.size());
    EXPECT_EQ(std::set<TCofferFrame*>(now.begin(), now.end()), everyone);
  }
}

// Where the keys do form classes (jitter far inside the tolerance, classes far apart), the
// classes come out in order.
TEST_F(QueryTest, FloatSortOrdersClassesOfNearlyEqualKeys) {
  std::mt19937 rng(12);
  for (int i = 0; i < 2000; ++i) {
    const double cls = static_cast<double>(rng() % 50) - 25.0;
    const double jitter = 1.0 + (static_cast<double>(rng() % 100) - 50.0) * 1e-15;
    FList.AddFrame(u"R")->SetFloat64(u"K", (cls + 100.0) * jitter);
  }
  FList.SortFramesByFloat(u"K", true);
  for (int64_t i = 1; i < FList.FrameCount(); ++i) {
    ASSERT_LE(std::round(FList.Frame(i - 1)->GetFloat(u"K")),
              std::round(FList.Frame(i)->GetFloat(u"K")))
        << "at " << i;
  }
}

}  // namespace
}  // namespace coffer
