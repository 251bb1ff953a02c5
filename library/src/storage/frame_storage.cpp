// SPDX-License-Identifier: MIT
// Frame storage: the per-container arena frames come from, and the in-place payload of a
// frame (see frame_storage.h and TFramePayload in CofferFrames.h).
#include "src/storage/frame_storage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/ReadMemoryStream.h"
#include "coffer/VirtualMemoryStream.h"
#include "platform/memory_map.h"
#include "src/base/liveness.h"
#include "src/storage/frame_registry.h"
#include "src/storage/list_extra.h"

namespace coffer {
namespace detail {

namespace {

// Chunks grow from a few blocks to about kMaxChunk bytes. Where the system has large pages,
// a chunk of a large page or more is mapped on its own, in whole large pages at a large-page
// boundary, and asks to be backed by them: a load of a million frames then takes a few
// hundred page faults for its frames instead of tens of thousands.
constexpr std::size_t kMaxChunk = std::size_t{8} << 20;
// Every frame carries one word in front of it: the arena it came from, or nullptr.
constexpr std::size_t kHeader = sizeof(void*);
// Heap frames keep the alignment the global allocator gives.
constexpr std::size_t kHeapHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

bool IsMapped(std::size_t bytes) {
  const std::size_t largePage = platform::LargePageSize();
  return largePage != 0 && bytes >= largePage;
}

std::size_t ChunkSize(std::size_t bytes) {
  const std::size_t largePage = platform::LargePageSize();
  return IsMapped(bytes) ? (bytes + largePage - 1) / largePage * largePage : bytes;
}

// Large chunks that arenas gave back, kept for the next arenas. A freshly mapped large page
// is cleared by the system when first touched, and how long that takes depends on what the
// process did before: after big buffers were freed, or big files written, the system hands
// out pages that must first be brought back (a virtual machine's host takes free large pages
// back), and a load of a million frames then spends most of its time clearing pages. A chunk
// kept here is ready at once, as the heap's own memory is for small blocks.
// What is kept never exceeds what the last arena that gave chunks back held (so it follows
// the work done) nor kMaxKept, and the system may take a kept chunk's pages back whenever it
// runs short of memory (the next arena then pays for clearing them, as for a new chunk).
constexpr std::size_t kMaxKept = std::size_t{256} << 20;

class ChunkReserve {
 public:
  using Chunk = FrameArena::Chunk;

  // A kept chunk of at least bytes (the smallest that fits), or {nullptr, 0}.
  Chunk Take(std::size_t bytes) {
    const std::lock_guard<std::mutex> hold(lock);
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (it->bytes >= bytes && (best == kept.end() || it->bytes < best->bytes)) best = it;
    if (best == kept.end()) return {nullptr, 0};
    const Chunk chunk = *best;
    kept.erase(best);
    keptBytes -= chunk.bytes;
    return chunk;
  }

  // Takes the mapped chunks of one arena; unmaps what goes beyond the limit, oldest first.
  void Give(const std::vector<Chunk>& chunks) {
    std::size_t given = 0;
    for (const Chunk& chunk : chunks) given += chunk.bytes;
    if (given == 0) return;
    for (const Chunk& chunk : chunks) platform::SparePages(chunk.start, chunk.bytes);
    std::vector<Chunk> unmap;
    bool noted = false;
    {
      const std::lock_guard<std::mutex> hold(lock);
      try {
        unmap.reserve(kept.size() + chunks.size());
        kept.insert(kept.end(), chunks.begin(), chunks.end());
        noted = true;
      } catch (const std::bad_alloc&) {
        // No room to note them: they go back to the system.
      }
      if (noted) {
        keptBytes += given;
        const std::size_t limit = std::min(given, kMaxKept);
        auto last = kept.begin();
        for (; keptBytes > limit; ++last) keptBytes -= last->bytes;
        unmap.assign(kept.begin(), last);  // within the capacity reserved above
        kept.erase(kept.begin(), last);
      }
    }
    for (const Chunk& chunk : noted ? unmap : chunks)
      platform::UnmapLargePages(chunk.start, chunk.bytes);
  }

 private:
  std::mutex lock;
  std::vector<Chunk> kept;  // oldest first
  std::size_t keptBytes = 0;
};

ChunkReserve& Reserve() {
  // Never destroyed: arenas may give chunks back while the process exits.
  static ChunkReserve* reserve = new ChunkReserve;
  return *reserve;
}

}  // namespace

FrameArena::~FrameArena() { FreeChunks(); }

void FrameArena::FreeChunks() {
  // The heap's chunks go back to the heap, the mapped ones to the reserve.
  std::size_t mapped = 0;
  for (const Chunk& chunk : chunks)
    if (IsMapped(chunk.bytes))
      chunks[mapped++] = chunk;
    else
      ::operator delete(chunk.start);
  chunks.resize(mapped);
  Reserve().Give(chunks);
  chunks.clear();
  next = end = nullptr;
  freeList = nullptr;
}

void* FrameArena::Allocate() {
  void* block;
  if (freeList != nullptr) {
    block = freeList;
    freeList = freeList->next;
  } else {
    if (next == end) {
      chunks.reserve(chunks.size() + 1);
      std::size_t bytes = ChunkSize(chunkBlocks * blockSize);
      char* chunk;
      if (!IsMapped(bytes)) {
        chunk = static_cast<char*>(::operator new(bytes));
      } else if (const Chunk kept = Reserve().Take(bytes); kept.start != nullptr) {
        chunk = static_cast<char*>(kept.start);
        bytes = kept.bytes;
      } else {
        chunk = static_cast<char*>(platform::MapLargePages(bytes));
      }
      chunks.push_back({chunk, bytes});
      next = chunk;
      end = chunk + bytes / blockSize * blockSize;
      chunkBlocks = std::min(chunkBlocks * 2, std::max<std::size_t>(kMaxChunk / blockSize, 1));
    }
    block = next;
    next += blockSize;
  }
  ++liveBlocks;
  return block;
}

void FrameArena::Free(FrameArena* arena, void* block) {
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = arena->freeList;
  arena->freeList = freed;
  if (--arena->liveBlocks != 0) return;
  // No frame left: all the memory goes back at once.
  if (arena->ownerGone) {
    delete arena;
  } else {
    arena->FreeChunks();
    arena->chunkBlocks = 64;
  }
}

void FrameArena::ReleaseOwner(FrameArena* arena) {
  if (arena == nullptr) return;
  if (arena->liveBlocks == 0)
    delete arena;
  else
    arena->ownerGone = true;
}

WindowSource* NewWindowSource(TStream* stream, std::weak_ptr<const void> alive) {
  auto* source = new WindowSource;
  source->stream = stream;
  source->alive = std::move(alive);
  return source;
}

void AddRef(WindowSource* source) {
  if (source != nullptr) source->refs.fetch_add(1, std::memory_order_relaxed);
}

void Release(WindowSource* source) {
  if (source != nullptr && source->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete source;
}

FrameArena* ArenaOf(const TCofferFramesBase& List) {
  return List.Root != nullptr && !List.IsFilter ? List.Root->FArena : nullptr;
}

}  // namespace detail

// ---- TCofferFrame storage ------------------------------------------------------------------

void* TCofferFrame::operator new(std::size_t Size) { return operator new(Size, nullptr); }

void* TCofferFrame::operator new(std::size_t Size, detail::FrameArena* Arena) {
  using detail::kHeader;
  if (Arena != nullptr && Size + kHeader <= Arena->blockSize) {
    char* block = static_cast<char*>(Arena->Allocate());
    std::memcpy(block, &Arena, kHeader);
    return block + kHeader;
  }
  char* base = static_cast<char*>(::operator new(Size + detail::kHeapHeader));
  char* object = base + detail::kHeapHeader;
  detail::FrameArena* none = nullptr;
  std::memcpy(object - kHeader, &none, kHeader);
  return object;
}

void TCofferFrame::operator delete(void* Block) {
  if (Block == nullptr) return;
  char* object = static_cast<char*>(Block);
  detail::FrameArena* arena;
  std::memcpy(&arena, object - detail::kHeader, detail::kHeader);
  if (arena != nullptr)
    detail::FrameArena::Free(arena, object - detail::kHeader);
  else
    ::operator delete(object - detail::kHeapHeader);
}

void TCofferFrame::operator delete(void* Block, detail::FrameArena*) { operator delete(Block); }

// ---- A frame's source streams -------------------------------------------------------------

TStream* TCofferFrame::SourceFile() const { return FExtra ? FExtra->file.get() : nullptr; }
TStream* TCofferFrame::SourceStream() const { return FExtra ? FExtra->stream : nullptr; }
bool TCofferFrame::OwnsSourceStream() const { return FExtra && FExtra->ownStream; }
TStream* TCofferFrame::SourceGEOBStream() const { return FExtra ? FExtra->geob : nullptr; }
int64_t TCofferFrame::GroupIdentifier() const { return FExtra ? FExtra->group : 0; }

void TCofferFrame::ForgetGEOBReference() noexcept {
  if (FExtra) FExtra->geob = nullptr;
}

void TCofferFrame::FreeSourceStreams() {
  if (!FExtra) return;
  // The file is owned through file, never through stream.
  if (FExtra->ownStream && FExtra->stream != FExtra->file.get()) delete FExtra->stream;
  FExtra->ownStream = false;
  FExtra->stream = nullptr;
  FExtra->file.reset();
}

// ---- TFramePayload -------------------------------------------------------------------------

void TFramePayload::Forget() {
  if (FKind == kStream) delete FStream;
  if (FKind == kWindow) detail::Release(FWindow.source);
  FStream = nullptr;
  FKind = kNone;
  FInlineSize = 0;
}

void TFramePayload::Drop() {
  ++FVersion;
  Forget();
}

void TFramePayload::SetWindow(detail::WindowSource* Source, int64_t Start, int64_t Length) {
  Drop();
  detail::AddRef(Source);
  FWindow = Range{Source, Start, Length};
  FKind = kWindow;
}

void TFramePayload::reset(TMemoryStream* stream) {
  if (FKind == kStream && FStream == stream) return;
  Drop();
  if (stream != nullptr) {
    FStream = stream;
    FKind = kStream;
  }
}

namespace {

// A window over a range of a shared window source. Every access positions and reads the
// source under the source's lock, and the window keeps the source record alive, so windows
// onto one file can be read from several threads at once.
class SharedSourceWindow final : public TVirtualMemoryStream {
 public:
  SharedSourceWindow(detail::WindowSource* source, int64_t start, int64_t length)
      : TVirtualMemoryStream(source != nullptr ? source->stream : nullptr, start, length,
                             source != nullptr ? source->alive : std::weak_ptr<const void>()),
        FSource(source) {
    detail::AddRef(FSource);
  }
  ~SharedSourceWindow() override { detail::Release(FSource); }

  int64_t Read(void* buffer, int64_t count) override {
    const Locked hold(FSource);
    return TVirtualMemoryStream::Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    const Locked hold(FSource);
    return TVirtualMemoryStream::Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const Locked hold(FSource);
    return TVirtualMemoryStream::Seek(offset, origin);
  }
  void SaveToStream(TStream& stream) override {
    const Locked hold(FSource);
    TVirtualMemoryStream::SaveToStream(stream);
  }

 private:
  struct Locked {
    explicit Locked(detail::WindowSource* source)
        : lock(source != nullptr ? &source->lock : nullptr) {
      if (lock != nullptr) lock->lock();
    }
    ~Locked() {
      if (lock != nullptr) lock->unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    std::recursive_mutex* lock;
  };
  detail::WindowSource* FSource;
};

}  // namespace

TMemoryStream* TFramePayload::get() {
  if (FKind == kStream) return FStream;
  if (FKind == kNone) return nullptr;
  std::unique_ptr<TMemoryStream> stream;
  if (FKind == kWindow) {
    // First use of a window held as its range: the same window, now as an object.
    stream = std::make_unique<SharedSourceWindow>(FWindow.source, FWindow.start, FWindow.length);
  } else {
    // First use as a stream: the bytes move into a stream of exactly their size.
    stream = std::make_unique<TMemoryStream>();
    if (FInlineSize > 0) {
      stream->SetCapacity(FInlineSize);
      stream->WriteBuffer(FInline, FInlineSize);
      stream->SetPosition(0);
    }
  }
  Forget();
  FStream = stream.release();
  FKind = kStream;
  return FStream;
}

TMemoryStream* TFramePayload::release() {
  TMemoryStream* stream = get();
  FStream = nullptr;
  FKind = kNone;
  ++FVersion;
  return stream;
}

int64_t TFramePayload::Size() const {
  switch (FKind) {
    case kInline:
      return FInlineSize;
    case kStream:
      return FStream->GetSize();
    case kWindow:
      return FWindow.source != nullptr && FWindow.source->stream != nullptr ? FWindow.length : 0;
    default:
      return 0;
  }
}

bool TFramePayload::IsWindow() const {
  return FKind == kWindow || (FKind == kStream && FStream->IsWindow());
}

TStream* TFramePayload::WindowSource() const {
  // A released source is never handed out: the pointer would dangle.
  if (FKind == kWindow) {
    const detail::WindowSource* source = FWindow.source;
    return source != nullptr && !TokenReleased(source->alive) ? source->stream : nullptr;
  }
  if (FKind == kStream && FStream->IsWindow()) {
    const auto* window = static_cast<const TVirtualMemoryStream*>(FStream);
    return window->SourceReleased() ? nullptr : window->SourceStream;
  }
  return nullptr;
}

const uint8_t* TFramePayload::Bytes() const {
  if (FKind == kInline) return FInlineSize > 0 ? FInline : nullptr;
  if (FKind == kStream && !FStream->IsWindow())
    return static_cast<const uint8_t*>(FStream->Memory());
  return nullptr;
}

std::optional<std::span<const uint8_t>> TFramePayload::View() const {
  const int64_t size = Size();
  if (size == 0) return std::span<const uint8_t>();
  if (const uint8_t* bytes = Bytes())
    return std::span<const uint8_t>(bytes, static_cast<size_t>(size));
  // A window onto a block in memory is read where it lies, as far as the block reaches.
  auto* memory = dynamic_cast<TCustomMemoryStream*>(WindowSource());
  if (memory == nullptr || memory->IsWindow() || memory->Memory() == nullptr) return std::nullopt;
  const int64_t start = WindowStart();
  const int64_t blockSize = memory->GetSize();
  if (start < 0 || start > blockSize || size > blockSize - start) return std::nullopt;
  return std::span<const uint8_t>(static_cast<const uint8_t*>(memory->Memory()) + start,
                                  static_cast<size_t>(size));
}

int64_t TFramePayload::WindowStart() const {
  if (FKind == kWindow) return FWindow.start;
  if (FKind == kStream && FStream->IsWindow())
    return static_cast<const TVirtualMemoryStream*>(FStream)->StartPosition();
  return 0;
}

std::unique_ptr<TVirtualMemoryStream> TFramePayload::OpenWindow() const {
  if (FKind == kWindow)
    return std::make_unique<SharedSourceWindow>(FWindow.source, FWindow.start, FWindow.length);
  if (FKind == kStream && FStream->IsWindow()) {
    const auto* window = static_cast<const TVirtualMemoryStream*>(FStream);
    return std::make_unique<TVirtualMemoryStream>(window->SourceStream, window->StartPosition(),
                                                  window->WindowLength(),
                                                  window->SourceAliveToken());
  }
  return nullptr;
}

std::unique_ptr<TStream> TFramePayload::OpenReader() const {
  if (std::unique_ptr<TVirtualMemoryStream> window = OpenWindow()) return window;
  const uint8_t* bytes = Bytes();
  return std::make_unique<TReadMemoryStream>(bytes, bytes != nullptr ? Size() : 0);
}

void TFramePayload::Assign(const void* Data, int64_t Size) {
  if (Size <= kInlineCapacity) {
    uint8_t copy[kInlineCapacity];
    if (Size > 0) std::memcpy(copy, Data, static_cast<size_t>(Size));  // Data may be ours
    Drop();
    FKind = kInline;
    FInlineSize = static_cast<uint8_t>(Size);
    if (Size > 0) std::memcpy(FInline, copy, static_cast<size_t>(Size));
    return;
  }
  auto stream = std::make_unique<TMemoryStream>();
  try {
    stream->SetCapacity(Size);
  } catch (const Exception&) {
    throw std::bad_alloc();
  }
  stream->WriteBuffer(Data, Size);
  stream->SetPosition(0);
  reset(stream.release());
}

}  // namespace coffer
