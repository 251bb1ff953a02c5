// SPDX-License-Identifier: MIT
// Adding a frame whose name is already built, for the record reader and the list's own adds.
// Internal to the library.
#pragma once

#include "coffer/CofferFrames.h"
#include "coffer/FrameName.h"

namespace coffer::detail {
// Adds a frame to List that takes FrameID over, so that a long name is never copied: with an
// empty virtual payload as AddFrameVirtual makes, or an in-memory one as AddFrame makes
// (which refuses an ID with "->" the same way).
TCofferFrame* AddNamedFrame(TCofferFramesBase& List, TFrameName&& FrameID, bool Virtual);
}  // namespace coffer::detail
