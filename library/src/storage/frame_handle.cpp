// SPDX-License-Identifier: MIT
// Frame handles, the query results' watch over their frames, and change events.
#include <algorithm>
#include <memory>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "src/base/guard.h"
#include "src/storage/filter_tracking.h"
#include "src/storage/frame_registry.h"
#include "src/storage/frames_events.h"
#include "src/storage/list_extra.h"

namespace coffer {

// ---- Registry --------------------------------------------------------------------------------

namespace detail {

// The slot freed last is reused first. Slot 0 never comes from the free list, because Release
// refuses it; Handle uses it for the container itself, and an FHandleSlot of 0 means that no slot
// has been taken yet.
uint32_t FrameRegistry::Acquire(TCofferFramesBase* list) {
  uint32_t slot;
  if (!freeSlots.empty()) {
    slot = freeSlots.back();
    freeSlots.pop_back();
  } else {
    // Slot numbers are 32-bit, so a full table is refused before anything is changed.
    if (slots.size() >= UINT32_MAX) throw std::bad_alloc();
    slot = static_cast<uint32_t>(slots.size());
    slots.emplace_back();
  }
  slots[slot].list = list;
  return slot;
}

// Does nothing unless list still holds the slot. The bounds check also covers a release that comes
// after Kill has emptied the table.
void FrameRegistry::Release(uint32_t slot, const TCofferFramesBase* list) {
  if (slot == 0 || slot >= slots.size() || slots[slot].list != list) return;
  slots[slot].list = nullptr;
  // Handles given out earlier keep the old number: if they carry 7, the slot's next user gets
  // handles carrying 8. The death count then tells query results to check their frames again.
  ++slots[slot].generation;
  ++deaths;
  // A slot whose generation would wrap is retired rather than reused.
  if (slots[slot].generation != UINT32_MAX) {
    // The slot is merely not reused.
    Guarded([&] { freeSlots.push_back(slot); });
  }
}

void FrameRegistry::Kill() {
  container = nullptr;
  // Swapping with a temporary gives the memory back, which clear() need not do.
  std::vector<Slot>().swap(slots);
  std::vector<uint32_t>().swap(freeSlots);
  ++deaths;
}

}  // namespace detail

// ---- Handles ---------------------------------------------------------------------------------

TCofferFramesBase* TFrameHandle::List() const {
  return FRegistry ? FRegistry->Resolve(FSlot, FGeneration) : nullptr;
}

TCofferFrame* TFrameHandle::Frame() const {
  // Slot 0 stands for the container, which the cast below must not turn into a frame.
  if (FSlot == 0) return nullptr;
  return static_cast<TCofferFrame*>(List());
}

TCoffer* TFrameHandle::Container() const { return FRegistry ? FRegistry->container : nullptr; }

TFrameHandle TCofferFramesBase::Handle() const {
  if (IsFilter || Root == nullptr || !Root->FRegistry) return {};
  const std::shared_ptr<detail::FrameRegistry>& registry = Root->FRegistry;
  if (Root == this) return TFrameHandle(registry, 0, registry->slots[0].generation);
  const auto* frame = dynamic_cast<const TCofferFrame*>(this);
  if (frame == nullptr) return {};
  // A slot is taken on the first request and kept in the frame, so this const method can change
  // both the frame and the registry.
  if (frame->FHandleSlot == 0)
    frame->FHandleSlot = registry->Acquire(const_cast<TCofferFrame*>(frame));
  return TFrameHandle(registry, frame->FHandleSlot, registry->slots[frame->FHandleSlot].generation);
}

// ---- Query results ---------------------------------------------------------------------------

ICofferFilter::ICofferFilter(std::shared_ptr<TCofferFramesBase> list) : FList(std::move(list)) {
  // The frames must still be alive here, since WatchFrames reads each of them.
  if (FList) FList->WatchFrames();
}

void TCofferFramesBase::WatchFrames() {
  if (FExtra && FExtra->tracking) return;
  auto tracking = std::make_unique<FilterTracking>();
  for (const TCofferFrame* frame : *Frames) {
    if (frame == nullptr || frame->Root == nullptr || !frame->Root->FRegistry) continue;
    if (!tracking->registry) tracking->registry = frame->Root->FRegistry;
    // The first frame with a registry decides which container is watched; frames of others get no
    // entry, and ForgetGoneFrames leaves their pointers alone.
    if (frame->Root->FRegistry != tracking->registry) continue;  // not watched
    // Asking for the handle also gives the frame a slot. Without one its destructor would skip
    // Release, and its death would go uncounted.
    const TFrameHandle handle = frame->Handle();
    tracking->entries.push_back({frame, handle.FSlot, handle.FGeneration});
  }
  if (!tracking->registry) return;
  std::sort(tracking->entries.begin(), tracking->entries.end());
  tracking->seenDeaths = tracking->registry->deaths;
  Extra().tracking = std::move(tracking);
}

// Sets dead frames to null instead of erasing them, so the remaining positions stay valid. While
// the death count is unchanged, the call costs one comparison.
void TCofferFramesBase::ForgetGoneFrames() const {
  if (!FExtra || !FExtra->tracking) return;
  FilterTracking& tracking = *FExtra->tracking;
  const detail::FrameRegistry& registry = *tracking.registry;
  if (registry.deaths == tracking.seenDeaths) return;
  tracking.seenDeaths = registry.deaths;
  for (TCofferFrame*& frame : *Frames) {
    if (frame == nullptr) continue;
    // Only the address is compared: the frame may already be freed and must not be dereferenced
    // before Resolve has answered.
    const FilterTracking::Entry key{frame, 0, 0};
    auto it = std::lower_bound(tracking.entries.begin(), tracking.entries.end(), key);
    if (it == tracking.entries.end() || it->frame != frame) continue;  // not watched
    if (registry.Resolve(it->slot, it->generation) == nullptr) frame = nullptr;
  }
}

// ---- Change events ---------------------------------------------------------------------------

void NotifyFramesChanged(TCofferFramesBase& List, TFramesChangeKind Kind, int64_t Index,
                         int64_t Count) {
  TCoffer* root = List.Root;
  if (root == nullptr || List.IsFilter) return;
  if (root->FEventBatch > 0) {
    root->FBatchChanged = true;
    return;
  }
  if (!root->OnFramesChanged) return;
  // The change is done whatever the listener does: its exception is not the caller's.
  Guarded([&] { root->OnFramesChanged(TFramesChange{Kind, &List, Index, Count}); });
}

// Batches nest by counting: with two open, closing the inner one takes the count from 2 to 1 and
// reports nothing; closing the outer one sends a single reset if anything changed.
FramesEventBatch::FramesEventBatch(TCofferFramesBase& list) : FList(list), FRoot(list.Root) {
  if (FRoot != nullptr) ++FRoot->FEventBatch;
}

FramesEventBatch::~FramesEventBatch() {
  if (FRoot == nullptr || --FRoot->FEventBatch > 0 || !FRoot->FBatchChanged) return;
  // Cleared before the listener runs, so a batch opened from inside it starts with no change
  // recorded.
  FRoot->FBatchChanged = false;
  NotifyFramesChanged(FList, TFramesChangeKind::fckReset, -1, 0);
}

}  // namespace coffer
