// SPDX-License-Identifier: MIT
// What the payload helpers may change in a frame beyond its public fields, and how the
// storage makes a frame outside a list's own members. Internal to the library.
#pragma once

#include "coffer/CofferFrames.h"
#include "src/storage/list_extra.h"

namespace coffer::detail {

struct FrameAccess {
  static void ForgetGEOBReference(TCofferFrame& Frame) noexcept { Frame.ForgetGEOBReference(); }
  // Where a payload in a temporary file keeps the file (payload::TakeTemporaryFile).
  static std::unique_ptr<TStream>& FileSlot(TCofferFrame& Frame) { return Frame.Extra().file; }
  // A frame from Arena: with an empty virtual payload, or an in-memory one.
  static TCofferFrame* New(FrameArena* Arena, bool Virtual) {
    return Virtual ? new (Arena) TCofferFrame(nullptr, 0, 0, false) : new (Arena) TCofferFrame();
  }
};

}  // namespace coffer::detail
