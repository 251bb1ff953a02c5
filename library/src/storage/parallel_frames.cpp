// SPDX-License-Identifier: MIT
#include "src/storage/parallel_frames.h"

#include <unordered_set>

#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "src/base/parallel.h"

namespace coffer::detail {

namespace {

// A run of small frames ends at this many payload bytes or this many frames.
constexpr int64_t kRunBytes = int64_t{1} << 20;
// Both limits meet at an average of 4 KiB a frame (256 * 4096 = 1 MiB); below that the frame count
// ends a run first.
constexpr size_t kRunFrames = 256;

}  // namespace

unsigned TransformThreadsOf(const TCofferFramesBase& List) {
  return TransformThreadCount(List.Root != nullptr ? List.Root->TransformThreads : 0);
}

std::vector<TCofferFrame*> FramesToTransform(
    TCofferFramesBase& List, const std::function<bool(const TCofferFrame&)>& wanted) {
  std::vector<TCofferFrame*> frames;
  std::unordered_set<const TCofferFrame*> seen;
  ForEachFrame(List, [&](TCofferFrame& frame) {
    // Identity is the frame's address, so equal frames at different addresses both stay. wanted()
    // runs first and is asked again at each repeat visit; insert() then refuses the duplicate,
    // which keeps two tasks from transforming one frame.
    if (wanted(frame) && seen.insert(&frame).second) frames.push_back(&frame);
  });
  return frames;
}

std::vector<size_t> RunsOfFrames(const std::vector<TCofferFrame*>& Frames) {
  std::vector<int64_t> sizes;
  sizes.reserve(Frames.size());
  // Sizes stay in step with Frames, index for index, so the runs apply to Frames itself.
  for (const TCofferFrame* frame : Frames) sizes.push_back(frame->StoredSize());
  return SplitIntoRuns(sizes, kRunBytes, kRunFrames);
}

}  // namespace coffer::detail
