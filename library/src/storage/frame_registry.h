// SPDX-License-Identifier: MIT
// The container's table of live frames behind TFrameHandle, and the batching of change
// events. Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/FrameHandle.h"

namespace coffer {
namespace detail {

// Slot 0 is the container's own list; frames get a slot the first time a handle to them is
// asked for, so frames nobody watches cost nothing here. A slot's generation changes when
// its frame dies, which is what makes older handles to it stale.
struct FrameRegistry {
  struct Slot {
    TCofferFramesBase* list = nullptr;  // nullptr while the slot is free
    uint32_t generation = 0;
  };

  TCoffer* container = nullptr;  // nullptr once the container is destroyed
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
  uint64_t deaths = 0;  // frames with a slot that died: query results re-check on a change

  explicit FrameRegistry(TCoffer* owner) : container(owner), slots(1) { slots[0].list = owner; }

  uint32_t Acquire(TCofferFramesBase* list);
  // Ends the identity of the frame in the slot (if it is still that frame).
  void Release(uint32_t slot, const TCofferFramesBase* list);
  // The container is going: every handle made in it is stale from now on.
  void Kill();

  TCofferFramesBase* Resolve(uint32_t slot, uint32_t generation) const {
    if (container == nullptr || slot >= slots.size()) return nullptr;
    const Slot& s = slots[slot];
    return s.generation == generation ? s.list : nullptr;
  }
};

}  // namespace detail

// The identities of a query result's frames, sorted by address, and the registry's death
// count when the entries were last checked. A result watches the frames of one container.
struct TCofferFramesBase::FilterTracking {
  struct Entry {
    const TCofferFrame* frame;
    uint32_t slot;
    uint32_t generation;
    bool operator<(const Entry& other) const { return frame < other.frame; }
  };
  std::shared_ptr<detail::FrameRegistry> registry;
  uint64_t seenDeaths = 0;
  std::vector<Entry> entries;
};

struct TCofferFramesBase::ListExtra {
  std::vector<TCofferFrame*> own;
  int64_t groupingContext = 0;
  std::unique_ptr<FilterTracking> tracking;
  // A frame's:
  std::unique_ptr<TStream> file;  // file behind a file-backed window
  TStream* stream = nullptr;      // stream under a virtual window
  bool ownStream = false;         // the frame frees stream
  int64_t group = 0;              // group identifier
  TStream* geob = nullptr;        // by-reference object stream; not owned
};

namespace detail {
// What the payload helpers may change in a frame beyond its public fields.
struct FrameAccess {
  static void ForgetGEOBReference(TCofferFrame& Frame) noexcept { Frame.ForgetGEOBReference(); }
};
}  // namespace detail

namespace detail {
// The list every list without frames of its own points at; it stays empty. Made before any
// code runs and never destroyed, so that containers that outlive static destruction (a
// static container, a frame freed at exit) still find it.
union NoFrames {
  constexpr NoFrames() : list() {}
  constexpr ~NoFrames() {}
  std::vector<TCofferFrame*> list;
};
extern NoFrames gNoFrames;
}  // namespace detail

// Holds back the change events of a container while a load, an open or an assignment runs,
// then reports one fckReset for List if anything changed meanwhile. Nests.
class FramesEventBatch {
 public:
  explicit FramesEventBatch(TCofferFramesBase& list);
  ~FramesEventBatch();
  FramesEventBatch(const FramesEventBatch&) = delete;
  FramesEventBatch& operator=(const FramesEventBatch&) = delete;

 private:
  TCofferFramesBase& FList;
  TCoffer* FRoot;
};

// Tells the container's listener (if any) about a change of List.
void NotifyFramesChanged(TCofferFramesBase& List, TFramesChangeKind Kind, int64_t Index,
                         int64_t Count);

namespace detail {
// Adds a frame to List that takes FrameID over, so that a long name is never copied: with an
// empty virtual payload as AddFrameVirtual makes, or an in-memory one as AddFrame makes
// (which refuses an ID with "->" the same way).
TCofferFrame* AddNamedFrame(TCofferFramesBase& List, TFrameName&& FrameID, bool Virtual);
}  // namespace detail

}  // namespace coffer
