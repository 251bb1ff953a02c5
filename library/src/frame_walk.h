// The depth-first walk behind the list-wide transforms (compress, deflash, encrypt, ...).
#pragma once

#include <cstdint>
#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer::walk {

// Calls visit(frame) for every frame of list and of all sub-frame lists below it: frames in
// list order, each frame before its own sub-frames. A list's frame count is taken when the
// walk enters it (after its frame was visited). Iterative, so that a tree of any depth
// cannot exhaust the call stack. An exception from visit ends the walk.
template <class Visit>
void PreOrder(TCofferFramesBase& list, Visit&& visit) {
  struct Level {
    TCofferFramesBase* list;
    int64_t index;
    int64_t count;
  };
  std::vector<Level> stack{{&list, 0, list.FrameCount()}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.index >= top.count || top.index >= top.list->FrameCount()) {
      stack.pop_back();
      continue;
    }
    TCofferFrame* frame = top.list->GetFrames()[static_cast<size_t>(top.index++)];
    if (frame == nullptr) continue;
    visit(*frame);
    stack.push_back({frame, 0, frame->FrameCount()});
  }
}

}  // namespace coffer::walk
