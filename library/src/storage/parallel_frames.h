// SPDX-License-Identifier: MIT
// The frames a transform over a whole tree works on, and how it shares them out among
// threads (see src/base/parallel.h). Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer::detail {

// A CRC runs about as fast as memory is read: handing a payload smaller than this to a
// worker costs more than checking it where it is met.
inline constexpr int64_t kWorkerCRCMinSize = int64_t{1} << 20;

// The threads a transform over List uses: its container's TransformThreads, or one per core
// for a list outside a container.
unsigned TransformThreadsOf(const TCofferFramesBase& List);

// The frames of List's tree that wanted() picks, in walk order, each once: a frame met again
// through a list shared by reference is already transformed when the walk meets it again.
std::vector<TCofferFrame*> FramesToTransform(
    TCofferFramesBase& List, const std::function<bool(const TCofferFrame&)>& wanted);

// Runs of consecutive frames for one task each (see SplitIntoRuns): large frames alone,
// small ones in batches, so that a task costs little beside the work it does.
std::vector<size_t> RunsOfFrames(const std::vector<TCofferFrame*>& Frames);

}  // namespace coffer::detail
