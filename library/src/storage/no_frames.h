// SPDX-License-Identifier: MIT
// The shared empty frame list. Internal to the library.
#pragma once

#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer::detail {

// The list every list without frames of its own points at; it stays empty. Made before any
// code runs and never destroyed, so that containers that outlive static destruction (a
// static container, a frame freed at exit) still find it.
union NoFrames {
  constexpr NoFrames() : list() {}
  constexpr ~NoFrames() {}
  std::vector<TCofferFrame*> list;
};
extern NoFrames gNoFrames;

}  // namespace coffer::detail
