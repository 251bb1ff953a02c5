// SPDX-License-Identifier: MIT
// The index by name of a frame list, behind FrameExists, FrameTypeCount, FindFrame,
// FrameExistsOrAdd, DeleteFrame(ID) and the keyed access. Internal to the library.
//
// What it answers. For a name, the positions of the list's frames of that name, in list
// order; a lookup walks them and takes the first its test accepts (the grouping context, or
// a keyed search's content test). The answer is therefore the one a scan in list order
// gives, name compared exactly.
//
// Layout and memory. An open-addressing table (linear probing, at most 3/4 full) with one
// byte of hash tag and a 32-bit position per slot, and per frame a 32-bit link to the next
// frame of the same name (each name's positions form a ring, the table holding its last one,
// so that an append joins it in O(1)). The table is sized for the frame count, so a list of
// N frames costs 4 + 5 * capacity / N bytes a frame: between 10.7 and 17.3 (17.1 for
// 100,000 frames, as name_index_test measures; 14.5 for 1,000,000), plus the object's 128
// bytes and 8 in every list for the pointer to it.
// Lists shorter than kMinFrames, query results and lists that adopted another list's vector
// are never indexed: they are scanned as before.
//
// Cost model. The index is made on demand: a list whose lookups are answered by scanning
// counts the frames those scans examine, and once they add up to the list's length (the
// first lookup of an absent name in a long list does that alone) the index is built, in
// O(N). From then on a lookup costs O(1 + frames of that name before the answer). Appending
// (AddFrame, FrameExistsOrAdd, a load) keeps it: the next lookup indexes the new tail in
// O(1) a frame. Every other change of the list (a delete, a rename of one of its frames, a
// sort, an assignment, a clear, handing its vector out through GetFrames()) drops the index
// and its memory in O(1); lookups then scan again until their work pays for a rebuild. So
// lookups that alternate with such changes cost at most about twice a scan, and a list
// looked up far more often than it is changed in the middle answers in O(1).
//
// Threads. Lookups are const and may run on several threads at once: one of them at a time
// uses (and builds) the index, holding a flag; the others scan meanwhile. The transforms'
// workers never look up (they read names and paths, which the index does not change).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer::detail {

// A frame test that costs no allocation: a function and the state it reads.
struct FrameTest {
  bool (*test)(const void* state, const TCofferFrame& frame);
  const void* state;
  bool operator()(const TCofferFrame& frame) const { return test(state, frame); }
  template <class Test>
  static FrameTest Of(const Test& t) {
    return {[](const void* s, const TCofferFrame& f) { return (*static_cast<const Test*>(s))(f); },
            &t};
  }
};

class NameIndex {
 public:
  static constexpr size_t kMinFrames = 64;  // shorter lists scan as fast
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Answers Position (first frame of Name that Accept takes; -1 for none) and true, or false
  // when this index cannot answer now (another thread holds it).
  bool Find(const std::vector<TCofferFrame*>& Frames, std::u16string_view Name, FrameTest Accept,
            int64_t& Position);
  // Drops the tables (and their memory): the list changed other than at its end.
  void Invalidate() noexcept;

  bool Built() const noexcept { return FBuilt; }
  // Memory held by the tables.
  size_t TableBytes() const noexcept {
    return FTags.capacity() + FSlots.capacity() * sizeof(uint32_t) +
           FNext.capacity() * sizeof(uint32_t);
  }

 private:
  bool Fresh(const std::vector<TCofferFrame*>& Frames) const noexcept;
  void Build(const std::vector<TCofferFrame*>& Frames);
  // Adds the frames appended since the tables were made; false when they must be rebuilt.
  bool CatchUp(const std::vector<TCofferFrame*>& Frames);
  void Add(const std::vector<TCofferFrame*>& Frames, uint32_t Position, uint64_t Hash);
  // The slot of Name (or the empty slot where it would go).
  size_t SlotOf(const std::vector<TCofferFrame*>& Frames, std::u16string_view Name,
                uint64_t Hash) const noexcept;

  std::vector<uint8_t> FTags;    // per slot: 0 empty, else 1..255 from the name's hash
  std::vector<uint32_t> FSlots;  // per slot: the last position of that name
  std::vector<uint32_t> FNext;   // per position: the next one of its name, round to the first
  size_t FMask = 0;
  size_t FDistinct = 0;
  size_t FIndexed = 0;  // positions [0, FIndexed) are in the tables
  const std::vector<TCofferFrame*>* FOver = nullptr;
  uint64_t FEpoch = 0;     // gSharedListChanges when built
  uint64_t FScanWork = 0;  // frames examined by scans since the tables were dropped
  bool FBuilt = false;
  std::atomic_flag FBusy;  // held by the thread using the tables
};

// Counts changes made through lists that adopted another list's vector: the vector's owner
// is not told of them, so every index made before is dropped.
extern std::atomic<uint64_t> gSharedListChanges;

// The list internals the index works with.
struct NameIndexAccess {
  // The list's vector for a change the caller reports itself (GetFrames() reports one).
  static std::vector<TCofferFrame*>& FramesOf(TCofferFramesBase& List);
  // The list changed other than by appending.
  static void Changed(TCofferFramesBase& List) noexcept;
  // Position of the first frame of List named Name that Accept takes, in list order; -1.
  static int64_t First(const TCofferFramesBase& List, std::u16string_view Name, FrameTest Accept);
  // The list's index, nullptr when it has none (for tests).
  static const NameIndex* IndexOf(const TCofferFramesBase& List) noexcept;
};

// Releases a list's index with the list.
struct NameIndexHolder {
  std::atomic<NameIndex*> index{nullptr};
  NameIndexHolder() = default;
  NameIndexHolder(const NameIndexHolder&) = delete;
  NameIndexHolder& operator=(const NameIndexHolder&) = delete;
  ~NameIndexHolder() { delete index.load(std::memory_order_relaxed); }
};

}  // namespace coffer::detail
