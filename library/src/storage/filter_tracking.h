// SPDX-License-Identifier: MIT
// How a query result notices that frames it holds have died. Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer {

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

}  // namespace coffer
