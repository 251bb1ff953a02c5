// SPDX-License-Identifier: MIT
// Large-page chunks on Linux; elsewhere the library maps nothing itself.
#include "platform/memory_map.h"

#include <cstdint>
#include <cstdlib>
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

void* AllocateForLargePages(std::size_t& bytes) noexcept {
  if (bytes < 2 * kLargePage || bytes > SIZE_MAX - kLargePage) return nullptr;
  const std::size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
  void* block = std::aligned_alloc(kLargePage, rounded);
  if (block == nullptr) return nullptr;
  madvise(block, rounded, MADV_HUGEPAGE);  // a hint, as for the chunks
  bytes = rounded;
  return block;
}

void AdviseLargePages(void* block, std::size_t bytes) noexcept {
  if (bytes < 2 * kLargePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

#else

std::size_t LargePageSize() { return 0; }
void* MapLargePages(std::size_t) { throw std::bad_alloc(); }
void UnmapLargePages(void*, std::size_t) {}
void SparePages(void*, std::size_t) noexcept {}
void* AllocateForLargePages(std::size_t&) noexcept { return nullptr; }
void AdviseLargePages(void*, std::size_t) noexcept {}

#endif

}  // namespace coffer::platform
