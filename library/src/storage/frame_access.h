// SPDX-License-Identifier: MIT
// What the payload helpers may change in a frame beyond its public fields. Internal to the
// library.
#pragma once

#include "coffer/CofferFrames.h"

namespace coffer::detail {

struct FrameAccess {
  static void ForgetGEOBReference(TCofferFrame& Frame) noexcept { Frame.ForgetGEOBReference(); }
};

}  // namespace coffer::detail
