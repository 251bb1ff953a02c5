// SPDX-License-Identifier: MIT
// Queries on frame lists: filters by value or range, and sorts by the value of a key
// sub-frame. Results refer to frames owned elsewhere; frames are never copied.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "coffer/CofferFrames.h"
#include "coffer/FrameKind.h"
#include "coffer/platform/text.h"
#include "src/storage/frames_events.h"

namespace coffer {

namespace {

// Result lists grow by this many references at a time.
constexpr size_t kFilterGrowth = 1024;

// Every query result starts here. The IsFilter mark is what makes SortInPlace leave the Index of
// the listed frames alone when such a result is sorted later.
std::shared_ptr<TCofferFramesBase> NewFilterList() {
  auto list = std::make_shared<TCofferFramesBase>();
  list->IsFilter = true;
  return list;
}

// Reserving only when the list is full means push_back finds room already there. Capacity grows by
// a fixed step, from 0 to 1024 to 2048, rather than by a factor.
void AppendReference(std::vector<TCofferFrame*>& list, TCofferFrame* frame) {
  if (list.size() == list.capacity()) list.reserve(list.capacity() + kFilterGrowth);
  list.push_back(frame);
}

// Tests the sign only, so an integer type of any width passes as long as its kind is signed.
bool IsSignedIntegerType(uint8_t type) {
  const TFrameKind kind = FrameKind(type);
  return kind.family == TFrameFamily::kInteger && kind.isSigned;
}

// The integer whose width its payload decides (cfftInteger) is accepted by both kinds of
// query.
bool IsUnsignedIntegerType(uint8_t type) {
  const TFrameKind kind = FrameKind(type);
  // Width 0 marks the integer sized by its payload; without that second test its signed kind would
  // shut it out of unsigned queries.
  return kind.family == TFrameFamily::kInteger && (!kind.isSigned || kind.width == 0);
}

// Visits the records named ItemFrameName whose key frame has an accepted type, and keeps
// those for which select(key) holds.
template <class Accepts, class Select>
ICofferFilter RunFilter(const std::vector<TCofferFrame*>& frames, const String& ItemFrameName,
                        const String& FrameName, Accepts accepts, Select select) {
  // Matches keep the order of the source list. The result holds the record, not the key that was
  // tested, and is an empty list rather than null when nothing matches.
  auto list = NewFilterList();
  std::vector<TCofferFrame*>& result = list->GetFrames();
  const size_t count = frames.size();
  // Both bounds matter: count stops the pass from visiting frames appended while it runs, and the
  // fresh size() ends it early if the list gets shorter.
  for (size_t i = 0; i < count && i < frames.size(); ++i) {
    TCofferFrame* record = frames[i];
    if (record == nullptr || record->ID != ItemFrameName) continue;
    TCofferFrame* key = record->FindFrame(FrameName);
    // The type is tested before select runs, so a value is read only from a key of an accepted
    // type. A record without the key is left out, whatever value is asked for.
    if (key == nullptr || !accepts(key->FrameType)) continue;
    if (select(*key)) AppendReference(result, record);
  }
  return ICofferFilter(std::move(list));
}

// ---- Sorting ----------------------------------------------------------------------------
//
// The comparisons below are not strict weak orders (float tolerance, dates rounded to the
// millisecond, NaN), so library sorts would be undefined behaviour on them. This bottom-up
// merge sort only ever indexes inside its runs and moves every element exactly once per
// pass, whatever the comparison answers.

constexpr size_t kInsertionRun = 16;

// Sorts positions, not frames. The sort is stable: equal elements keep their order in both phases,
// because an element moves ahead only when less is strictly true. With 40 elements, insertion sort
// makes runs 0-15, 16-31 and 32-39; the pass at width 16 merges the first two and copies the
// third, and the pass at width 32 merges 0-31 with 32-39.
template <class Compare>
void MergeSortOrder(std::vector<size_t>& order, Compare less) {
  const size_t n = order.size();
  if (n < 2) return;
  for (size_t lo = 0; lo < n; lo += kInsertionRun) {
    const size_t hi = std::min(lo + kInsertionRun, n);
    for (size_t i = lo + 1; i < hi; ++i) {
      const size_t x = order[i];
      size_t j = i;
      // j > lo is tested first, so order[j - 1] stays inside the run even if less answers true
      // every time.
      while (j > lo && less(x, order[j - 1])) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = x;
    }
  }
  std::vector<size_t> buffer(n);
  for (size_t width = kInsertionRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n covers the tail: a last run without a partner gets mid == hi == n, the right
      // half is empty, and the run is copied unchanged.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
      while (i < mid) buffer[k++] = order[i++];
      while (j < hi) buffer[k++] = order[j++];
    }
    // The merged pass sits in buffer; the swap makes it the input of the next pass and leaves the
    // final result in order.
    order.swap(buffer);
  }
}

// Reads every frame's key once, then orders the list by compare(keyA, keyB) (-1, 0, 1).
// Frames without a key are the smallest; descending order negates every comparison.
template <class Key, class Read, class Compare>
void SortFrameList(std::vector<TCofferFrame*>& frames, const String& FrameName, bool Ascending,
                   Read read, Compare compare) {
  const size_t n = frames.size();
  if (n < 2) return;
  // Keys are read up front, so the comparisons work on stored values and call no frame methods.
  // The type of the key frame is not checked here, unlike in the filters: read converts whatever
  // it finds.
  std::vector<Key> keys(n);
  std::vector<uint8_t> hasKey(n, 0);
  for (size_t i = 0; i < n; ++i) {
    TCofferFrame* frame = frames[i];
    if (frame == nullptr) continue;
    // An empty FrameName sorts by the value of the listed frame itself instead of a sub-frame.
    TCofferFrame* key = FrameName.empty() ? frame : frame->FindFrame(FrameName);
    if (key == nullptr) continue;
    keys[i] = read(*key);
    hasKey[i] = 1;
  }
  // Null frames and frames lacking the key come first in ascending order and last in descending
  // order. Negating r keeps 0 as 0, so ties stay in their original order in both directions.
  auto compareAt = [&](size_t a, size_t b) {
    int r;
    if (hasKey[a] && hasKey[b]) {
      r = compare(keys[a], keys[b]);
    } else if (hasKey[a]) {
      r = 1;
    } else if (hasKey[b]) {
      r = -1;
    } else {
      r = 0;
    }
    return Ascending ? r : -r;
  };
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  MergeSortOrder(order, [&](size_t a, size_t b) { return compareAt(a, b) < 0; });
  // The new order is built aside because frames is still being read through order; writing
  // directly would overwrite entries needed later. Until the copy back, the list is unchanged.
  std::vector<TCofferFrame*> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = frames[order[i]];
  for (size_t i = 0; i < n; ++i) frames[i] = sorted[i];
}

// Uses only <, so values that are unordered against each other, such as NaN and any number, come
// out as 0. Comparing instead of subtracting avoids overflow at the ends of the integer ranges.
template <class T>
int CompareOrdered(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// Letters a to z folded onto A to Z, nothing else: a plain code-unit comparison of the
// folded texts then orders them, the shorter first when one is a prefix of the other.
String FoldASCIICase(String text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  }
  return text;
}

// The tolerance is relative to the smaller magnitude, with a floor of 1e-12 near zero: 1e12 and
// 1e12 + 0.5 are equal, as the tolerance there is 1. Equality does not carry over: 0 equals 8e-13
// and 8e-13 equals 1.6e-12, yet 0 is less than 1.6e-12.
int CompareFloats(double a, double b) {
  const double tolerance = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  if (std::fabs(a - b) <= tolerance) return 0;
  return CompareOrdered(a, b);
}

// Split once per frame so that CompareDates needs no further arithmetic.
struct DateKey {
  double value = 0;
  double day = 0;      // integer part
  int64_t millis = 0;  // time of day, rounded to whole milliseconds
};

DateKey MakeDateKey(TDateTime value) {
  DateKey key;
  key.value = value;
  key.day = std::trunc(value);
  // The fraction counts as time of day whatever the sign of the date: 1.5 gives day 1 and 43200000
  // ms, -1.25 gives day -1 and 21600000 ms.
  const double ms = std::fabs(value - key.day) * 86400000.0;
  // llround has no defined result for NaN or infinity, so those get 0 here.
  key.millis = std::isfinite(ms) ? static_cast<int64_t>(std::llround(ms)) : 0;
  return key;
}

// Within one day the rounded milliseconds decide, so two times that differ by less than the
// rounding can tie. For -1.25 and -1.5 this puts -1.25 first, as 6 hours come before 12, although
// its raw value is larger. Across days the raw values decide.
int CompareDates(const DateKey& a, const DateKey& b) {
  if (a.day == b.day) return CompareOrdered(a.millis, b.millis);
  return CompareOrdered(a.value, b.value);
}

// compare may return any negative or positive number; CompareOrdered against 0 reduces it to -1, 0
// or 1.
void SortByStringKey(std::vector<TCofferFrame*>& frames, const String& FrameName, bool Ascending) {
  SortFrameList<String>(
      frames, FrameName, Ascending, [](TCofferFrame& f) { return FoldASCIICase(f.GetText()); },
      [](const String& a, const String& b) { return CompareOrdered(a.compare(b), 0); });
}

void SortByIntegerKey(std::vector<TCofferFrame*>& frames, const String& FrameName, bool Ascending) {
  SortFrameList<int64_t>(
      frames, FrameName, Ascending, [](TCofferFrame& f) { return f.GetInteger(); },
      [](int64_t a, int64_t b) { return CompareOrdered(a, b); });
}

// Kept apart from the signed sort so that values above the int64_t maximum still order as large
// numbers.
void SortByIntegerUKey(std::vector<TCofferFrame*>& frames, const String& FrameName,
                       bool Ascending) {
  SortFrameList<uint64_t>(
      frames, FrameName, Ascending, [](TCofferFrame& f) { return f.GetIntegerU(); },
      [](uint64_t a, uint64_t b) { return CompareOrdered(a, b); });
}

void SortByFloatKey(std::vector<TCofferFrame*>& frames, const String& FrameName, bool Ascending) {
  SortFrameList<double>(
      frames, FrameName, Ascending, [](TCofferFrame& f) { return f.GetFloat(); }, CompareFloats);
}

void SortByDateKey(std::vector<TCofferFrame*>& frames, const String& FrameName, bool Ascending) {
  SortFrameList<DateKey>(
      frames, FrameName, Ascending, [](TCofferFrame& f) { return MakeDateKey(f.GetDateTime()); },
      CompareDates);
}

using SortKeyFunction = void (*)(std::vector<TCofferFrame*>&, const String&, bool);

}  // namespace

// ---- Filters ------------------------------------------------------------------------------

ICofferFilter TCofferFramesBase::FilterByString(const String& ItemFrameName,
                                                const String& FrameName, const String& Value) {
  // Exact, case-sensitive match on the whole text, unlike the folded comparison used for sorting.
  return RunFilter(
      std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
      [](uint8_t t) { return t == cfftText; },
      [&](TCofferFrame& key) { return key.GetText() == Value; });
}

ICofferFilter TCofferFramesBase::FilterByStringContains(const String& ItemFrameName,
                                                        const String& FrameName,
                                                        const String& Value) {
  // An empty text is found in every string, so without this exit every record with a text key
  // would match; the answer is an empty result instead.
  if (Value.empty()) return ICofferFilter(NewFilterList());
  // Both sides are upper-cased with the Unicode mapping, the searched text just once before the
  // pass.
  const String upperValue = UnicodeUpperCase(Value);
  return RunFilter(
      std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
      [](uint8_t t) { return t == cfftText; },
      [&](TCofferFrame& key) {
        return UnicodeUpperCase(key.GetText()).find(upperValue) != String::npos;
      });
}

ICofferFilter TCofferFramesBase::FilterByInteger(const String& ItemFrameName,
                                                 const String& FrameName, int64_t Value) {
  return RunFilter(std::as_const(*this).GetFrames(), ItemFrameName, FrameName, IsSignedIntegerType,
                   [&](TCofferFrame& key) { return key.GetInteger() == Value; });
}

ICofferFilter TCofferFramesBase::FilterByIntegerRange(const String& ItemFrameName,
                                                      const String& FrameName, int64_t MinValue,
                                                      int64_t MaxValue) {
  return RunFilter(std::as_const(*this).GetFrames(), ItemFrameName, FrameName, IsSignedIntegerType,
                   [&](TCofferFrame& key) {
                     const int64_t v = key.GetInteger();
                     // Both limits are excluded: 5 and 10 keep 6 to 9, while 5 and 6, or limits in
                     // reverse order, keep nothing.
                     return MinValue < v && v < MaxValue;
                   });
}

ICofferFilter TCofferFramesBase::FilterByUInteger(const String& ItemFrameName,
                                                  const String& FrameName, uint64_t Value) {
  return RunFilter(std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
                   IsUnsignedIntegerType,
                   [&](TCofferFrame& key) { return key.GetIntegerU() == Value; });
}

ICofferFilter TCofferFramesBase::FilterByUIntegerRange(const String& ItemFrameName,
                                                       const String& FrameName, uint64_t MinValue,
                                                       uint64_t MaxValue) {
  return RunFilter(std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
                   IsUnsignedIntegerType, [&](TCofferFrame& key) {
                     const uint64_t v = key.GetIntegerU();
                     return MinValue < v && v < MaxValue;
                   });
}

ICofferFilter TCofferFramesBase::FilterByFloat(const String& ItemFrameName, const String& FrameName,
                                               double Value) {
  // Compares exactly, without the tolerance of CompareFloats, so a NaN key or Value never matches.
  return RunFilter(
      std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
      [](uint8_t t) { return t == cfftFloat; },
      [&](TCofferFrame& key) { return key.GetFloat() == Value; });
}

ICofferFilter TCofferFramesBase::FilterByFloatRange(const String& ItemFrameName,
                                                    const String& FrameName, double MinValue,
                                                    double MaxValue) {
  return RunFilter(
      std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
      [](uint8_t t) { return t == cfftFloat; },
      [&](TCofferFrame& key) {
        const double v = key.GetFloat();
        return MinValue < v && v < MaxValue;
      });
}

ICofferFilter TCofferFramesBase::FilterByDate(const String& ItemFrameName, const String& FrameName,
                                              TDateTime Value) {
  // Compares the full value, not rounded to milliseconds as in the date sort.
  return RunFilter(
      std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
      [](uint8_t t) { return t == cfftDateTime; },
      [&](TCofferFrame& key) { return key.GetDateTime() == Value; });
}

ICofferFilter TCofferFramesBase::FilterByDateRange(const String& ItemFrameName,
                                                   const String& FrameName, TDateTime MinValue,
                                                   TDateTime MaxValue) {
  return RunFilter(
      std::as_const(*this).GetFrames(), ItemFrameName, FrameName,
      [](uint8_t t) { return t == cfftDateTime; },
      [&](TCofferFrame& key) {
        const TDateTime v = key.GetDateTime();
        return MinValue < v && v < MaxValue;
      });
}

// ---- Sorts ----------------------------------------------------------------------------------

namespace {

// In a list that owns its frames, Index follows the new order so that Delete finds each
// frame; in a query result Index keeps naming the position in the frame's own list.
void SortInPlace(TCofferFramesBase& list, SortKeyFunction sort, const String& FrameName,
                 bool Ascending) {
  std::vector<TCofferFrame*>& frames = list.GetFrames();
  sort(frames, FrameName, Ascending);
  if (!list.IsFilter) {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] != nullptr) frames[i]->Index = i;
    }
  }
  // Sent after the Index update, so a listener sees the new order with matching positions. It is
  // sent for query results too, and even when the order did not change.
  NotifyFramesChanged(list, TFramesChangeKind::fckReordered, -1, 0);
}

// Copies the pointers, null entries included, and sorts the copy. The source list keeps its order,
// no Index changes and no notification is sent.
ICofferFilter SortedCopy(const TCofferFramesBase& list, SortKeyFunction sort,
                         const String& FrameName, bool Ascending) {
  auto copy = NewFilterList();
  std::vector<TCofferFrame*>& frames = copy->GetFrames();
  frames.reserve(list.GetFrames().size());
  frames.insert(frames.end(), list.GetFrames().begin(), list.GetFrames().end());
  sort(frames, FrameName, Ascending);
  return ICofferFilter(std::move(copy));
}

}  // namespace

ICofferFilter TCofferFramesBase::SortByString(const String& FrameName, bool Ascending) {
  return SortedCopy(*this, SortByStringKey, FrameName, Ascending);
}
ICofferFilter TCofferFramesBase::SortByInteger(const String& FrameName, bool Ascending) {
  return SortedCopy(*this, SortByIntegerKey, FrameName, Ascending);
}
ICofferFilter TCofferFramesBase::SortByIntegerU(const String& FrameName, bool Ascending) {
  return SortedCopy(*this, SortByIntegerUKey, FrameName, Ascending);
}
ICofferFilter TCofferFramesBase::SortByFloat(const String& FrameName, bool Ascending) {
  return SortedCopy(*this, SortByFloatKey, FrameName, Ascending);
}
ICofferFilter TCofferFramesBase::SortByDate(const String& FrameName, bool Ascending) {
  return SortedCopy(*this, SortByDateKey, FrameName, Ascending);
}

// The SortFrames methods reorder this list itself, where the SortBy methods return a sorted
// result. The return value is true in all cases, including an empty list.
bool TCofferFramesBase::SortFramesByString(const String& FrameName, bool Ascending) {
  SortInPlace(*this, SortByStringKey, FrameName, Ascending);
  return true;
}
bool TCofferFramesBase::SortFramesByInteger(const String& FrameName, bool Ascending) {
  SortInPlace(*this, SortByIntegerKey, FrameName, Ascending);
  return true;
}
bool TCofferFramesBase::SortFramesByIntegerU(const String& FrameName, bool Ascending) {
  SortInPlace(*this, SortByIntegerUKey, FrameName, Ascending);
  return true;
}
bool TCofferFramesBase::SortFramesByFloat(const String& FrameName, bool Ascending) {
  SortInPlace(*this, SortByFloatKey, FrameName, Ascending);
  return true;
}
bool TCofferFramesBase::SortFramesByDate(const String& FrameName, bool Ascending) {
  SortInPlace(*this, SortByDateKey, FrameName, Ascending);
  return true;
}

}  // namespace coffer
