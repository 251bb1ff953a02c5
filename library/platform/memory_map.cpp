// SPDX-License-Identifier: MIT
// Large-page chunks on Linux; elsewhere the library maps nothing itself.
#include "platform/memory_map.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace coffer::platform {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;
}

std::size_t LargePageSize() { return kLargePage; }

void* MapLargePages(std::size_t bytes) {
  // Mapped one large page longer, then trimmed to the boundary.
  void* area =
      mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (first > start) munmap(area, first - start);
  const std::uintptr_t tail = start + kLargePage - first;
  if (tail > 0) munmap(reinterpret_cast<void*>(first + bytes), tail);
  auto* chunk = reinterpret_cast<void*>(first);
  madvise(chunk, bytes, MADV_HUGEPAGE);  // a hint: without it the chunk works the same
  return chunk;
}

void UnmapLargePages(void* chunk, std::size_t bytes) { munmap(chunk, bytes); }

void SparePages([[maybe_unused]] void* chunk, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(MADV_FREE)
  madvise(chunk, bytes, MADV_FREE);  // a hint: where it is refused the pages stay as they are
#endif
}

#else

std::size_t LargePageSize() { return 0; }
void* MapLargePages(std::size_t) { throw std::bad_alloc(); }
void UnmapLargePages(void*, std::size_t) {}
void SparePages(void*, std::size_t) noexcept {}

#endif

}  // namespace coffer::platform
