// SPDX-License-Identifier: MIT
#include "coffer/VirtualMemoryStream.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "src/base/liveness.h"

namespace coffer {

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int64_t>::max();

int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (AddOverflows(a, b, sum)) return b < 0 ? std::numeric_limits<int64_t>::min() : kMaxPosition;
  return sum;
}

}  // namespace

TVirtualMemoryStream::TVirtualMemoryStream(TStream* stream, int64_t startPosition,
                                           int64_t streamSize,
                                           std::weak_ptr<const void> sourceAlive) {
  SetSource(stream, startPosition, streamSize, std::move(sourceAlive));
}

void TVirtualMemoryStream::SetSource(TStream* stream, int64_t startPosition, int64_t streamSize,
                                     std::weak_ptr<const void> sourceAlive) {
  SourceStream = stream;
  // Start and size come from record fields: keep them inside the 64-bit position range.
  FStartPosition = std::max<int64_t>(startPosition, 0);
  FStreamSize = std::clamp<int64_t>(streamSize, 0, kMaxPosition - FStartPosition);
  FCurrentPosition = FStartPosition;
  FSourceAlive = std::move(sourceAlive);
}

// An empty token means the window was never tied to a source's lifetime.
bool TVirtualMemoryStream::SourceReleased() const { return TokenReleased(FSourceAlive); }

TStream& TVirtualMemoryStream::Source() {
  if (SourceReleased() || !SourceUsable()) {
    throw Exception("The source of this virtual stream has been released.");
  }
  return *SourceStream;
}

void TVirtualMemoryStream::Reposition() {
  FCurrentPosition = Source().Seek(FCurrentPosition, soBeginning);
}

int64_t TVirtualMemoryStream::Read(void* buffer, int64_t count) {
  if (SourceStream == nullptr) return 0;
  Reposition();
  if (count <= 0) return 0;
  // Cut at the window's end: the bytes that follow belong to someone else.
  const int64_t left = FStartPosition + FStreamSize - FCurrentPosition;
  if (left <= 0) return 0;
  const int64_t n = SourceStream->Read(buffer, std::min(count, left));
  FCurrentPosition += n;
  return n;
}

int64_t TVirtualMemoryStream::Write(const void* buffer, int64_t count) {
  if (SourceStream == nullptr) return 0;
  Reposition();
  if (count <= 0) return 0;
  // The window never grows, and writing past its end would overwrite the source's next
  // bytes (another frame's payload, say); the write stops at the end instead.
  const int64_t left = FStartPosition + FStreamSize - FCurrentPosition;
  if (left <= 0) return 0;
  const int64_t n = SourceStream->Write(buffer, std::min(count, left));
  FCurrentPosition += n;
  return n;
}

int64_t TVirtualMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (SourceStream == nullptr) return 0;
  Reposition();
  int64_t target;  // relative to the window's first byte
  switch (origin) {
    case soBeginning:
      target = offset;
      break;
    case soCurrent:
      target = SaturatedAdd(FCurrentPosition - FStartPosition, offset);
      break;
    case soEnd:
      target = SaturatedAdd(FStreamSize, offset);
      break;
    default:
      throw Exception("Invalid stream position");
  }
  // Like a memory stream: beyond the end is allowed (reads give nothing), before the
  // first byte is not, since that would expose the bytes in front of the window.
  if (target < 0 || target > kMaxPosition - FStartPosition) {
    throw Exception("Invalid stream position");
  }
  FCurrentPosition = SourceStream->Seek(FStartPosition + target, soBeginning);
  return FCurrentPosition - FStartPosition;
}

void TVirtualMemoryStream::SetSize(int64_t /*newSize*/) {
  throw Exception("TVirtualMemoryStream.SetSize() not supported.");
}

void TVirtualMemoryStream::Clear() {
  throw Exception("TVirtualMemoryStream.Clear() not supported.");
}

void TVirtualMemoryStream::LoadFromStream(TStream& /*stream*/) {
  throw Exception("TVirtualMemoryStream.LoadFromStream() not supported.");
}

void TVirtualMemoryStream::SaveToStream(TStream& stream) {
  if (SourceStream == nullptr || FStreamSize == 0) return;
  TStream& source = Source();
  const bool sameStream = &stream == &source;
  int64_t outPosition = sameStream ? stream.GetPosition() : 0;
  const int64_t blockSize = std::min(FStreamSize, kCopyBlockSize);
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(blockSize)]);
  int64_t done = 0;
  while (done < FStreamSize) {
    const int64_t n = std::min(blockSize, FStreamSize - done);
    source.Seek(FStartPosition + done, soBeginning);
    source.ReadBuffer(block.get(), n);
    // Saving a window into its own source: reading moved the shared position.
    if (sameStream) stream.Seek(outPosition, soBeginning);
    stream.WriteBuffer(block.get(), n);
    outPosition += n;
    done += n;
  }
  // The window's own position is untouched: the next access re-positions the source.
}

}  // namespace coffer
