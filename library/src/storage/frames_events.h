// SPDX-License-Identifier: MIT
// The change events of a container's frame lists, told to its listener, and their batching.
// Internal to the library.
#pragma once

#include <cstdint>

#include "coffer/CofferFrames.h"

namespace coffer {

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

}  // namespace coffer
