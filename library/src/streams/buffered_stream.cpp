// SPDX-License-Identifier: MIT
#include "coffer/BufferedStream.h"
#include "src/base/guard.h"

#include <algorithm>
#include <cstring>
#include <limits>

// In read mode the wrapped stream stands at FStreamPos + FBufSize (just after the
// read-ahead); in write mode it stands at FStreamPos (where the pending bytes go).

namespace coffer {

TBufferedStream::TBufferedStream(TStream& stream) : FStream(&stream) {
  FStreamPos = stream.GetPosition();
  FStreamSize = stream.GetSize();
}

TBufferedStream::~TBufferedStream() {
  // A destructor cannot report it; callers that care call Flush() first.
  Guarded([&] {
    if (FWriting) FlushBuffer();
  });
}

void TBufferedStream::FlushBuffer() {
  if (FBufSize > 0) {
    FStream->WriteBuffer(FBuf, FBufSize);
    FStreamPos += FBufSize;
  }
  FBufPos = 0;
  FBufSize = 0;
}

void TBufferedStream::Flush() {
  if (!FWriting || FBufSize == 0) return;
  const int64_t position = FStreamPos + FBufPos;
  FlushBuffer();
  // After a seek back inside the pending bytes the position is not their end.
  if (position != FStreamPos) {
    FStream->Seek(position, soBeginning);
    FStreamPos = position;
  }
}

int64_t TBufferedStream::Read(void* buffer, int64_t count) {
  if (FWriting) {
    if (FBufSize > 0) FStream->WriteBuffer(FBuf, FBufSize);
    FWriting = false;
    FStreamPos += FBufPos;
    FStream->Seek(FStreamPos, soBeginning);
    FBufPos = 0;
    FBufSize = 0;
  }
  if (count <= 0) return 0;

  if (count > kBufferSize) {
    FStream->Seek(FStreamPos + FBufPos, soBeginning);
    const int64_t n = FStream->Read(buffer, count);
    FStreamPos = FStream->Seek(0, soCurrent);
    FBufPos = 0;
    FBufSize = 0;
    return n;
  }

  auto* out = static_cast<uint8_t*>(buffer);
  int64_t delivered = 0;
  while (delivered < count) {
    if (FBufPos == FBufSize) {
      FStreamPos += FBufSize;
      FBufPos = 0;
      FBufSize = 0;
      FBufSize = static_cast<int>(FStream->Read(FBuf, kBufferSize));
      if (FBufSize <= 0) {
        FBufSize = 0;
        break;
      }
    }
    const int64_t n = std::min<int64_t>(FBufSize - FBufPos, count - delivered);
    std::memcpy(out + delivered, FBuf + FBufPos, static_cast<size_t>(n));
    FBufPos += static_cast<int>(n);
    delivered += n;
  }
  return delivered;
}

int64_t TBufferedStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;

  if (count > kBufferSize) {
    const int64_t position = FStreamPos + FBufPos;
    if (FWriting) {
      FlushBuffer();
      FWriting = false;
    }
    FStream->Seek(position, soBeginning);
    const int64_t n = FStream->Write(buffer, count);
    FStreamPos = FStream->Seek(0, soCurrent);
    FStreamSize = FStream->GetSize();
    FBufPos = 0;
    FBufSize = 0;
    return n;
  }

  if (!FWriting) {
    // Read-ahead bytes are dropped; the pending bytes start at the adapter's position.
    FStreamPos += FBufPos;
    FStream->Seek(FStreamPos, soBeginning);
    FBufPos = 0;
    FBufSize = 0;
    FWriting = true;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int n = static_cast<int>(std::min<int64_t>(kBufferSize - FBufPos, count - done));
    std::memcpy(FBuf + FBufPos, in + done, static_cast<size_t>(n));
    FBufPos += n;
    done += n;
    FBufSize = std::max(FBufSize, FBufPos);
    FStreamSize = std::max(FStreamSize, FStreamPos + FBufSize);
    if (FBufPos == kBufferSize) FlushBuffer();
  }
  return count;
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base;
  switch (origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = FStreamPos + FBufPos;
      break;
    case soEnd:
      base = FStreamSize;
      break;
    default:
      throw Exception("Invalid stream position");
  }
  int64_t target;
  if (AddOverflows(base, offset, target)) {
    target = offset < 0 ? 0 : FStreamSize;
  }
  // A buffered stream cannot stand beyond its end (nor before its start).
  target = std::clamp<int64_t>(target, 0, std::max<int64_t>(FStreamSize, 0));

  if (target >= FStreamPos && target <= FStreamPos + FBufSize) {
    FBufPos = static_cast<int>(target - FStreamPos);
    return target;
  }
  if (FWriting) FlushBuffer();
  FStream->Seek(target, soBeginning);
  FStreamPos = target;
  FBufPos = 0;
  FBufSize = 0;
  return target;
}

void TBufferedStream::SetSize(int64_t newSize) {
  if (newSize == FStreamSize) return;
  if (FWriting) FlushBuffer();
  FStream->SetSize(newSize);
  // Streams keep their position on a resize when it still fits; stand at the new end
  // explicitly so that the wrapped position matches FStreamPos.
  FStream->Seek(newSize, soBeginning);
  FStreamPos = newSize;
  FStreamSize = newSize;
  FBufPos = 0;
  FBufSize = 0;
}

}  // namespace coffer
