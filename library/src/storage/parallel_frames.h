// SPDX-License-Identifier: MIT
// The frames a transform over a whole tree works on, and how it shares them out among
// threads (see src/base/parallel.h). Internal to the library.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer::detail {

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
