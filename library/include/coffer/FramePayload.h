// SPDX-License-Identifier: MIT
// The payload of a frame (TCofferFrame::Stream): its bytes in memory, or a window onto a
// range of another stream (a file an opened container reads from, say).
//
// Reading never changes a payload. The members marked const (Size, IsEmpty, IsWindow,
// Bytes, View, OpenReader, WindowSource) make no stream object, move no position and create
// no shared state: two threads may read the payloads of different frames of one container
// at the same time, windows onto one file included (their reads of the file are serialized
// inside the library). Transforms that run over many frames at once rely on this. Anything
// that is not const (the pointer forms and every change) needs the caller's exclusive use
// of the frame, as every other change of a container does.
//
// Error channels: reads raise what the stream under a window raises (coffer::Exception once
// its source is gone); Assign and get() let std::bad_alloc through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "coffer/CofferExport.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/stream.h"

namespace coffer {

namespace detail {
struct WindowSource;
}  // namespace detail

// It reads like a pointer to the payload's stream (->, *, get(), reset(), release(), a test
// for data), so that frame.Stream->GetSize() keeps working. A small payload is held in the
// frame and a window of an opened container as its range; neither is a stream object until
// a caller asks for one through the pointer forms, which makes it and keeps it as long as the
// payload. Readers should prefer the const members: they cost no memory that outlives them.
class COFFER_EXPORT TFramePayload {
 public:
  // Bytes held in the frame itself, without a stream object.
  static constexpr int64_t kInlineCapacity = 24;

  TFramePayload() = default;
  ~TFramePayload() { Drop(); }
  TFramePayload(const TFramePayload&) = delete;
  TFramePayload& operator=(const TFramePayload&) = delete;

  // ---- Reading (const: see above) ----------------------------------------------------
  // The payload's size in bytes; 0 when there is none. A window whose source is gone keeps
  // its range's length (reading it raises), so that it never passes for an empty value.
  int64_t Size() const;
  // True when the payload holds no bytes. Such a payload also tests false and compares equal
  // to nullptr, whatever it was made as (nothing, an empty in-place payload, an empty
  // stream, a window of no bytes); callers that test before using the stream skip it.
  bool IsEmpty() const { return Size() == 0; }
  explicit operator bool() const { return !IsEmpty(); }
  bool operator==(std::nullptr_t) const { return IsEmpty(); }
  // True when the payload is a window onto another stream, not bytes of its own.
  bool IsWindow() const;
  // The bytes of an in-memory payload (in place or a memory stream); nullptr for a window
  // or when there are none.
  const uint8_t* Bytes() const;
  // The payload's bytes where they lie in memory: its own, or those of a window onto a
  // memory block (a mapped file, say). Nothing when they must be read through a stream.
  std::optional<std::span<const uint8_t>> View() const;
  // A stream of its own over the payload, from position 0, that the caller owns and drops
  // when done: reading through it moves no position of the frame's. It reads a window's
  // source directly (raising once that source is gone) and the payload's bytes in place,
  // which must then stay unchanged while it is used.
  std::unique_ptr<TStream> OpenReader() const;
  // A new window over the same range for a window payload (nullptr otherwise), owned by
  // the caller, watching the same liveness token.
  std::unique_ptr<TVirtualMemoryStream> OpenWindow() const;
  // The stream a window reads from; nullptr for bytes of its own, an unbound window and a
  // window whose source has been released.
  TStream* WindowSource() const;
  // Changes whenever the payload is replaced; making its stream keeps it.
  uint32_t Version() const { return FVersion; }

  // ---- The payload as a stream object (not const) ------------------------------------
  // The one way to a stream object: made from the bytes in place or the window's range on
  // first use and kept with the payload from then on. nullptr when there is no payload.
  TMemoryStream* get();
  TMemoryStream* operator->() { return get(); }
  TMemoryStream& operator*() { return *get(); }
  // The stream object when one was made or given already (nothing is made); nullptr for
  // bytes in place and for a window still held as its range: ask IsWindow() or OpenWindow()
  // about windows.
  TMemoryStream* MadeStream() { return FKind == kStream ? FStream : nullptr; }

  // ---- Changes -----------------------------------------------------------------------
  // Takes the stream over (nullptr leaves no payload).
  template <class T>
  TFramePayload& operator=(std::unique_ptr<T>&& stream) {
    reset(stream.release());
    return *this;
  }
  TFramePayload& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  // Takes stream over (nullptr: no payload).
  void reset(TMemoryStream* stream = nullptr);
  // Hands the stream to the caller (made first if in place); no payload afterwards.
  TMemoryStream* release();
  // Replaces the payload by a copy of Size bytes: in place when they fit, else a fresh
  // memory stream of exactly that capacity. Raises std::bad_alloc and leaves the payload
  // unchanged when memory runs out.
  void Assign(const void* Data, int64_t Size);
  // An empty in-memory payload in place (a window is dropped without touching its source).
  void Empty() {
    reset();
    FKind = kInline;
  }
  // Makes the payload a window over Length bytes of Source's stream from Start, held as
  // its range. (The library's loader uses it.)
  void SetWindow(detail::WindowSource* Source, int64_t Start, int64_t Length);

 private:
  enum Kind : uint8_t { kNone, kInline, kStream, kWindow };
  struct Range {
    detail::WindowSource* source;
    int64_t start;
    int64_t length;
  };
  void Drop();
  void Forget();
  int64_t WindowStart() const;  // a window's first byte in its source  // lets go of what is held
                                // without counting a new version

  union {
    TMemoryStream* FStream = nullptr;
    uint8_t FInline[kInlineCapacity];
    Range FWindow;
  };
  Kind FKind = kInline;
  uint8_t FInlineSize = 0;
  uint32_t FVersion = 0;
};

}  // namespace coffer
