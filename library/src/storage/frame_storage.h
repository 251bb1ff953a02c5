// SPDX-License-Identifier: MIT
// Where a container's frames live: blocks of equal size carved from large chunks that the
// container owns, instead of one heap allocation each. Internal to the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "coffer/CofferFrames.h"

namespace coffer {

namespace detail {

// Frames freed one by one go to a free list for the next ones; once no frame is left, the
// chunks go back in one step. A frame may outlive its container (moved to another list):
// the storage then stays until its last frame is freed.
struct FrameArena {
  explicit FrameArena(std::size_t blockSize) : blockSize(blockSize) {}
  ~FrameArena();
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;

  void* Allocate();
  // Returns a block; frees the arena itself when its owner is gone and this was the last.
  static void Free(FrameArena* arena, void* block);
  // The owning container is going; the arena lives on while frames from it remain.
  static void ReleaseOwner(FrameArena* arena);

  std::size_t blockSize;
  std::size_t liveBlocks = 0;
  bool ownerGone = false;

  struct Chunk {
    void* start;
    std::size_t bytes;
  };

 private:
  void FreeChunks();

  struct FreeBlock {
    FreeBlock* next;
  };
  std::vector<Chunk> chunks;
  char* next = nullptr;  // bump pointer in the newest chunk
  char* end = nullptr;
  FreeBlock* freeList = nullptr;
  std::size_t chunkBlocks = 64;  // blocks in the next chunk; grows with the container
};

// The stream that the windows of one load or open read from, shared by their payloads
// (TFramePayload holds a window as this and its range until it is used as a stream).
// Payloads of different frames may be read from several threads at once: the count is
// atomic, and every window made over the source positions and reads it under the lock.
struct WindowSource {
  TStream* stream = nullptr;
  std::weak_ptr<const void> alive;  // expires when the stream is released
  std::atomic<std::size_t> refs{1};
  std::recursive_mutex lock;  // recursive: a window may be saved into one on the same source
};
WindowSource* NewWindowSource(TStream* stream, std::weak_ptr<const void> alive);
void AddRef(WindowSource* source);
void Release(WindowSource* source);

}  // namespace detail

namespace detail {

// The arena frames added to List come from: its container's, or none (the heap).
FrameArena* ArenaOf(const TCofferFramesBase& List);

}  // namespace detail
}  // namespace coffer
