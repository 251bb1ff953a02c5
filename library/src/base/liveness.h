// SPDX-License-Identifier: MIT
// Liveness tokens: a weak reference that a stream's user holds to learn that the stream was
// released, so that it raises instead of touching freed memory.
#pragma once

#include <memory>

namespace coffer {

// True when token was tied to a stream and that stream has been released since. A token that
// was never tied (an empty weak_ptr, not an expired one) is not released.
inline bool TokenReleased(const std::weak_ptr<const void>& token) {
  const std::weak_ptr<const void> untied;
  const bool tied = token.owner_before(untied) || untied.owner_before(token);
  return tied && token.expired();
}

}  // namespace coffer
