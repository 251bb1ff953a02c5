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
// A heap block (for std::free and std::realloc) of at least bytes, rounded up to whole large
// pages (bytes is updated) at a large-page boundary, that the system is asked to back by large
// pages when it is first touched: a block filled once (an inflated payload, say) then costs a
// fault per large page rather than one per small page. Null where the library maps nothing
// itself, for blocks smaller than two large pages, or when the heap has no room.
void* AllocateForLargePages(std::size_t& bytes) noexcept;
// The same request for the whole large pages inside a heap block that has grown: those not
// touched yet are backed by large pages when they are. A hint; small blocks are left alone.
void AdviseLargePages(void* block, std::size_t bytes) noexcept;

}  // namespace coffer::platform
