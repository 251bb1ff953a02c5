// SPDX-License-Identifier: MIT
// The hidden half of every frame list: what a list or a frame needs beyond its public fields,
// made the first time it is asked for. Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coffer/CofferFrames.h"
#include "src/storage/filter_tracking.h"  // the list owns its tracking
#include "src/storage/name_index.h"

namespace coffer {

struct TCofferFramesBase::ListExtra {
  std::vector<TCofferFrame*> own;
  int64_t groupingContext = 0;
  std::unique_ptr<FilterTracking> tracking;
  detail::NameIndexHolder names;  // made by the first lookups of a long list
  // A frame's:
  std::unique_ptr<TStream> file;  // file behind a file-backed window
  TStream* stream = nullptr;      // stream under a virtual window
  bool ownStream = false;         // the frame frees stream
  int64_t group = 0;              // group identifier
  TStream* geob = nullptr;        // by-reference object stream; not owned
};

namespace detail {

// Inline, so that a test of the shared library reaches it without an exported symbol.
inline const NameIndex* NameIndexAccess::IndexOf(const TCofferFramesBase& List) noexcept {
  return List.FExtra ? List.FExtra->names.index.load(std::memory_order_acquire) : nullptr;
}

}  // namespace detail

}  // namespace coffer
