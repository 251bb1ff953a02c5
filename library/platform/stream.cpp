// SPDX-License-Identifier: MIT
// The abstract stream and the memory streams. File streams live in file_stream_posix.cpp
// and file_stream_win.cpp.
#include "coffer/platform/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "coffer/platform/file_system.h"
#include "platform/memory_map.h"

namespace coffer {

namespace {

// Position arithmetic must not wrap: a hostile offset read from a file could otherwise turn
// into a small positive position.
int64_t CheckedTarget(int64_t base, int64_t offset) {
  int64_t target;
  if (AddOverflows(base, offset, target) || target < 0) {
    throw Exception("Invalid stream position");
  }
  return target;
}

}  // namespace

// ---- TStream ----------------------------------------------------------------------------

int64_t TStream::GetSize() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t /*newSize*/) {
  throw Exception(std::string(ClassName()) + ".SetSize() not supported.");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count <= 0) return;
  // Some streams (pipes, adapters passing through) may return less than asked before the
  // end; only a read that returns nothing means the data has run out.
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = Read(out + done, count - done);
    if (n <= 0) throw Exception("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = Write(in + done, count - done);
    if (n <= 0) throw Exception("Stream write error");
    done += n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count, int64_t bufferSize) {
  if (count <= 0) {
    source.Seek(0, soBeginning);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  if (bufferSize <= 0) bufferSize = kCopyBlockSize;
  const int64_t blockSize = std::min(bufferSize, count);
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(blockSize)]);
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min(left, blockSize);
    source.ReadBuffer(block.get(), n);
    WriteBuffer(block.get(), n);
    left -= n;
  }
  return count;
}

// ---- TCustomMemoryStream ----------------------------------------------------------------

void TCustomMemoryStream::SetPointer(void* memory, int64_t size) {
  FMemory = memory;
  FSize = size < 0 ? 0 : size;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, static_cast<const uint8_t*>(FMemory) + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      FPosition = CheckedTarget(0, offset);
      break;
    case soCurrent:
      FPosition = CheckedTarget(FPosition, offset);
      break;
    case soEnd:
      FPosition = CheckedTarget(FSize, offset);
      break;
    default:
      throw Exception("Invalid stream position");
  }
  return FPosition;
}

// ---- TMemoryStream ----------------------------------------------------------------------

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::Reallocate(int64_t newCapacity) {
  if (newCapacity == FCapacity) return;
  if (newCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    return;
  }
  // Running out of memory is std::bad_alloc, as for every other allocation: callers that
  // swallow stream errors must not take it for damage or for an empty payload.
  if (newCapacity < 0 || static_cast<uint64_t>(newCapacity) > std::numeric_limits<size_t>::max()) {
    throw std::bad_alloc();
  }
  size_t bytes = static_cast<size_t>(newCapacity);
  // A large first block (a reservation for a payload of known size) is laid out for large
  // pages; growth goes through realloc, which keeps what the block holds, and the pages it
  // adds are asked for large pages too.
  void* memory = FMemory == nullptr ? platform::AllocateForLargePages(bytes) : nullptr;
  if (memory == nullptr) {
    bytes = static_cast<size_t>(newCapacity);
    memory = std::realloc(FMemory, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    if (newCapacity > FCapacity) platform::AdviseLargePages(memory, bytes);
  }
  FMemory = memory;
  FCapacity = static_cast<int64_t>(bytes);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end;
  if (AddOverflows(FPosition, count, end)) {
    throw Exception("Invalid stream position");
  }
  if (end > FSize) {
    if (end > FCapacity) {
      // The first write takes exactly what it needs: most payloads are written once, and a
      // million 16-byte frames must not cost a page each. Later growth is by half again at
      // least (rounded up to 4 KiB once past a page), so that many small writes cost
      // amortised constant time.
      int64_t wanted = end;
      if (FCapacity > 0) {
        wanted = std::max(end, FCapacity + FCapacity / 2);
        if (wanted > 4096 && wanted < std::numeric_limits<int64_t>::max() - 4095)
          wanted = (wanted + 4095) & ~int64_t{4095};
      }
      try {
        Reallocate(wanted);
      } catch (const std::bad_alloc&) {
        Reallocate(end);  // the generous size may not fit where the exact one does
      }
    }
    auto* memory = static_cast<uint8_t*>(FMemory);
    // A write beyond the end leaves a gap: fill it with zeros rather than stale bytes.
    if (FPosition > FSize) std::memset(memory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(static_cast<uint8_t*>(FMemory) + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw Exception("Invalid stream size");
  if (newSize > FCapacity) Reallocate(newSize);
  if (newSize > FSize) {
    std::memset(static_cast<uint8_t*>(FMemory) + FSize, 0, static_cast<size_t>(newSize - FSize));
  }
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) { Reallocate(std::max(newCapacity, FSize)); }

void TMemoryStream::Clear() {
  Reallocate(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  if (&stream == this) {
    FPosition = 0;
    return;
  }
  stream.Seek(0, soBeginning);
  const int64_t count = stream.GetSize();
  if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max()) {
    throw std::bad_alloc();
  }
  // Read into a new block first, so that a failing source leaves the old content intact.
  void* memory = nullptr;
  if (count > 0) {
    memory = std::malloc(static_cast<size_t>(count));
    if (memory == nullptr) throw std::bad_alloc();
    try {
      stream.ReadBuffer(memory, count);
    } catch (...) {
      std::free(memory);
      throw;
    }
  }
  std::free(FMemory);
  FMemory = memory;
  FCapacity = count;
  FSize = count;
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) {
  if (FSize > 0) stream.WriteBuffer(FMemory, FSize);
}

void TMemoryStream::LoadFromFile(const String& fileName) {
  LoadFromFile(fileName, *PlatformFileSystem());
}

void TMemoryStream::LoadFromFile(const String& fileName, TFileSystem& files) {
  LoadFromStream(*files.Open(fileName, fmOpenRead | fmShareDenyWrite));
}

void TMemoryStream::SaveToFile(const String& fileName) {
  SaveToFile(fileName, *PlatformFileSystem());
}

void TMemoryStream::SaveToFile(const String& fileName, TFileSystem& files) {
  const std::unique_ptr<TFileReplacement> file = files.Replace(fileName);
  SaveToStream(*file);
  file->Commit();
}

}  // namespace coffer
