// SPDX-License-Identifier: MIT
// The container's table of live frames behind TFrameHandle. Internal to the library.
#pragma once

#include <cstdint>
#include <vector>

#include "coffer/CofferContainer.h"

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
}  // namespace coffer
