// SPDX-License-Identifier: MIT
// The one place where an operation that must not raise turns an exception into its
// documented answer (a result code, nullptr, false, an empty value).
#pragma once

#include <new>
#include <string>
#include <type_traits>

#include "coffer/platform/error.h"

namespace coffer {

// Whether running out of memory is answered like any other error or reaches the caller.
// Loads and opens let it through, so that a container too large for the memory at hand is
// never taken for a damaged one, and so do content getters and in-memory transforms, so
// that a value is never answered empty for want of memory; everything else answers it.
enum class OnOutOfMemory { kAnswer, kRaise };

// Runs body and returns what it returns; any exception becomes fallback (std::bad_alloc
// too, unless oom says kRaise).
template <OnOutOfMemory oom = OnOutOfMemory::kAnswer, class Body>
std::invoke_result_t<Body&> Guarded(std::type_identity_t<std::invoke_result_t<Body&>> fallback,
                                    Body&& body) noexcept(oom == OnOutOfMemory::kAnswer) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if constexpr (oom == OnOutOfMemory::kRaise) throw;
    return fallback;
  } catch (...) {
    return fallback;
  }
}

// A file or stream error that Guarded turned into a result code, kept so that the code can
// be reported with its cause (TCoffer::FileErrorText).
struct KeptFailure {
  std::string text, reason;
};

// As Guarded; the first coffer::Exception it turns into fallback is kept in kept (if any).
template <OnOutOfMemory oom = OnOutOfMemory::kAnswer, class Body>
std::invoke_result_t<Body&> GuardedKeeping(
    KeptFailure* kept, std::type_identity_t<std::invoke_result_t<Body&>> fallback,
    Body&& body) noexcept(oom == OnOutOfMemory::kAnswer) {
  return Guarded<oom>(fallback, [&] {
    try {
      return body();
    } catch (const Exception& e) {
      if (kept != nullptr && kept->text.empty()) *kept = {e.what(), e.Reason()};
      throw;
    }
  });
}

// Best-effort steps whose failure changes nothing the caller could act on (putting a
// position back, releasing spare capacity, tearing down): errors are dropped.
template <class Body>
void Guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace coffer
