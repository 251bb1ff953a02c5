// SPDX-License-Identifier: MIT
// Large anonymous memory chunks mapped from the system (internal to the library).
#pragma once

#include <cstddef>

namespace coffer::platform {

// The large-page size chunks are mapped in, or 0 where the library maps nothing itself (the
// chunks then come from the global allocator).
std::size_t LargePageSize();
// Maps bytes (a whole number of large pages) at a large-page boundary and asks the system to
// back it by large pages; throws std::bad_alloc when the system refuses.
void* MapLargePages(std::size_t bytes);
void UnmapLargePages(void* chunk, std::size_t bytes);
// The chunk's contents are no longer needed: the system may take its pages back when it runs
// short of memory, and until then they stay ready for the next user of the chunk, who finds
// either the old bytes or zeros. The chunk stays mapped.
void SparePages(void* chunk, std::size_t bytes) noexcept;

}  // namespace coffer::platform
