// SPDX-License-Identifier: MIT
// Raw content of a frame: bytes, payloads left in a caller's stream or a file, and windows
// handed out over a payload.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "coffer/CofferFrames.h"
#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "src/base/guard.h"
#include "src/storage/file_system_of.h"
#include "src/storage/frame_storage.h"
#include "src/storage/list_extra.h"
#include "src/storage/payload_io.h"

namespace coffer {

using namespace payload;

namespace {

// A window handed out to a caller: usable while its frame exists and still holds the payload
// the window was made over. The caller may keep it past a delete, a clear, a reload or a
// setter that replaces the payload; it then raises instead of reading freed memory. (The
// payload's version is read only while the frame is alive.)
class PayloadWindow : public TVirtualMemoryStream {
 public:
  PayloadWindow(TStream* source, int64_t start, int64_t length, std::weak_ptr<const void> alive,
                TFrameHandle owner, uint32_t payloadVersion)
      : TVirtualMemoryStream(source, start, length, std::move(alive)),
        FOwner(std::move(owner)),
        FPayloadVersion(payloadVersion) {}

 protected:
  bool SourceUsable() const override {
    if (FOwner.Empty()) return true;  // a frame of no container: not watched
    const TCofferFrame* frame = FOwner.Frame();
    return frame != nullptr && frame->Stream.Version() == FPayloadVersion;
  }

 private:
  TFrameHandle FOwner;
  uint32_t FPayloadVersion;  // the payload the window was made over
};

}  // namespace

namespace payload {

// A new window over Length bytes of the frame's payload from Offset. A window over a window
// points at the same source range (and watches the same liveness token).
std::unique_ptr<TStream> WindowOver(TCofferFrame& Frame, int64_t Offset, int64_t Length) {
  if (const std::unique_ptr<TVirtualMemoryStream> window = Frame.Stream.OpenWindow()) {
    return std::make_unique<PayloadWindow>(window->SourceStream, window->StartPosition() + Offset,
                                           Length, window->SourceAliveToken(), Frame.Handle(),
                                           Frame.Stream.Version());
  }
  // Bytes of its own: the caller's window reads the payload's stream, made here if need be.
  return std::make_unique<PayloadWindow>(Frame.Stream.get(), Offset, Length,
                                         std::weak_ptr<const void>(), Frame.Handle(),
                                         Frame.Stream.Version());
}

}  // namespace payload

TCofferFrame* TCofferFrame::SetBytes(const TBytes& Bytes) noexcept {
  return StorePayload(*this, Bytes, cfftBinary);
}

TCofferFrame* TCofferFrame::SetBytes(const void* Data, uint64_t DataSize) noexcept {
  if (DataSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return nullptr;
  if (Data == nullptr && DataSize > 0) return nullptr;
  return Guarded(nullptr, [&] {
    // Copied before the old payload goes, so Data may point into it.
    auto stream = std::make_unique<TMemoryStream>();
    if (DataSize > 0) stream->WriteBuffer(Data, static_cast<int64_t>(DataSize));
    return StorePayload(*this, std::move(stream), cfftBinary);
  });
}

TBytes TCofferFrame::GetBytes() {
  TBytes result;
  ParsePayload(*this, [&](TStream& stream) { result = ReadRemaining(stream); });
  return result;
}

TCofferFrame* TCofferFrame::SetStream(TStream* DataStream, bool OwnStream) noexcept {
  if (DataStream == nullptr) return nullptr;
  return Guarded(nullptr, [&]() -> TCofferFrame* {
    if (DataStream == Stream.MadeStream()) return nullptr;
    // The stream a window given as DataStream reads (nullptr for any other stream).
    auto* dataMemory = dynamic_cast<TCustomMemoryStream*>(DataStream);
    const TStream* dataSource = dataMemory != nullptr && dataMemory->IsWindow()
                                    ? static_cast<TVirtualMemoryStream*>(dataMemory)->SourceStream
                                    : nullptr;
    // A window onto this frame's in-memory payload would outlive the payload it reads.
    if (dataSource != nullptr && dataSource == Stream.MadeStream()) return nullptr;
    auto window = std::make_unique<TVirtualMemoryStream>(DataStream, 0, DataStream->GetSize());
    // The file stream is owned through the file slot, never through the source stream.
    TStream* previous =
        (OwnsSourceStream() && SourceStream() != SourceFile()) ? SourceStream() : nullptr;
    ListExtra& sources = Extra();
    ResetPayloadToMemory();
    Stream = std::move(window);
    sources.stream = DataStream;
    sources.ownStream = OwnStream;
    sources.geob = nullptr;
    // A source the frame owned and no longer uses would otherwise live until destruction.
    if (previous != nullptr && previous != DataStream && dataSource != previous) {
      delete previous;
    }
    MarkPayloadPlain(*this);
    FrameType = cfftBinary;
    return this;
  });
}

TCofferFrame* TCofferFrame::SetStreamVirtualFromFile(const String& FileName) {
  // The frame keeps a usable empty payload when the file cannot be opened.
  ResetPayloadToMemory();
  ForgetGEOBReference();
  if (FExtra) FExtra->file.reset();
  std::unique_ptr<TFileStream> file =
      FileSystemOf(*this).Open(FileName, fmOpenRead | fmShareDenyWrite);
  auto window = std::make_unique<TVirtualMemoryStream>(file.get(), 0, file->GetSize());
  Extra().file = std::move(file);
  Stream = std::move(window);
  MarkPayloadPlain(*this);
  return this;
}

int64_t TCofferFrame::StoredSize() const noexcept {
  // Measured without making a stream object of a payload held in place.
  return Guarded(int64_t{0}, [&] { return Stream.Size(); });
}

std::unique_ptr<TStream> TCofferFrame::GetStream() {
  return Guarded<OnOutOfMemory::kRaise>(nullptr, [&]() -> std::unique_ptr<TStream> {
    const int64_t size = StoredSize();
    if (size <= 0) return nullptr;
    return WindowOver(*this, 0, size);
  });
}

}  // namespace coffer
