// SPDX-License-Identifier: MIT
// Frame handles and change events: what a program that holds frames across calls needs.
//
// A TFrameHandle names a frame (or a container's own top-level list) without owning it and
// can be resolved at any later time: it answers the frame while the frame exists and nullptr
// once it is gone, never a dangling pointer. A frame is gone when it was deleted, when a list
// above it was cleared or assigned anew, when its container loaded or opened something else,
// or when the container was destroyed. Handles are cheap to copy and may outlive the
// container.
//
// Frames that belong to no container (a TCofferFrame made on its own, or a list whose Root is
// nullptr) get empty handles: the library cannot watch them.
//
// Error channels: resolving a handle never raises; it answers nullptr for a frame that is
// gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "coffer/CofferExport.h"

namespace coffer {

class TCoffer;
class TCofferFrame;
class TCofferFramesBase;

namespace detail {
struct FrameRegistry;  // the container's table of live frames (library/src/storage)
}

class COFFER_EXPORT TFrameHandle {
 public:
  TFrameHandle() = default;  // refers to nothing: resolves to nullptr

  // The frame (as the list of its sub-frames) or the container; nullptr once gone.
  TCofferFramesBase* List() const;
  // The frame; nullptr once gone, and for a container's own handle.
  TCofferFrame* Frame() const;
  // The container the handle was made in; nullptr once that container is destroyed.
  TCoffer* Container() const;
  bool Alive() const { return List() != nullptr; }
  // True for a handle made by the default constructor (or for a frame of no container).
  bool Empty() const { return !FRegistry; }

  friend bool operator==(const TFrameHandle& a, const TFrameHandle& b) {
    return a.FRegistry == b.FRegistry && a.FSlot == b.FSlot && a.FGeneration == b.FGeneration;
  }

 private:
  friend class TCofferFramesBase;
  TFrameHandle(std::shared_ptr<detail::FrameRegistry> registry, uint32_t slot, uint32_t generation)
      : FRegistry(std::move(registry)), FSlot(slot), FGeneration(generation) {}

  std::shared_ptr<detail::FrameRegistry> FRegistry;
  uint32_t FSlot = 0;
  uint32_t FGeneration = 0;
};

// What changed in one list of a container's tree (see TCoffer::OnFramesChanged).
enum class TFramesChangeKind {
  fckAdded = 0,      // Count frames were inserted at Index
  fckRemoved = 1,    // Count frames were removed from Index on
  fckReordered = 2,  // the same frames, in another order (an in-place sort)
  fckReset = 3,      // the list was replaced as a whole (a load, an open, an assignment)
};

struct COFFER_EXPORT TFramesChange {
  TFramesChangeKind Kind = TFramesChangeKind::fckReset;
  TCofferFramesBase* List = nullptr;  // the container or the frame whose sub-frames changed
  int64_t Index = -1;                 // first position added or removed; -1 otherwise
  int64_t Count = 0;                  // frames added or removed; 0 otherwise
};

// Raised synchronously on the caller's thread, after the change is complete. A listener
// must not change the tree it is told about.
using TFramesChangedEvent = std::function<void(const TFramesChange&)>;

}  // namespace coffer
