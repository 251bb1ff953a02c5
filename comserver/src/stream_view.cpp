// SPDX-License-Identifier: MIT
#include "stream_view.h"

#include <atomic>
#include <new>
#include <unordered_set>

#include "coffer/CofferFrames.h"
#include "module.h"
#include "ole_stream.h"
#include "server_iids.h"

namespace coffer::com {

namespace {

// What IID_ICofferStreamView answers: the view's frame (nullptr once it is gone).
struct ICofferStreamView : IUnknown {
  virtual TCofferFrame* STDMETHODCALLTYPE ViewedFrame() = 0;
};

// Both bases derive from IUnknown, so the object carries two IUnknown parts. The single
// QueryInterface, AddRef and Release override both, and one count serves whichever pointer a
// client holds.
class TFrameStreamView final : public IStream, public ICofferStreamView {
 public:
  // A new view already has one reference, which belongs to its creator. The module lock taken here
  // is given back in the destructor, so the DLL stays loaded while a view is outstanding.
  TFrameStreamView(const TFrameHandle& frame, ULONGLONG position)
      : FFrame(frame), FPosition(position) {
    LockModule();
  }
  ~TFrameStreamView() { UnlockModule(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_ICofferStreamView)) {
      *object = static_cast<ICofferStreamView*>(this);
      AddRef();
      return S_OK;
    }
    // IUnknown is answered through the IStream base, whichever interface was asked. COM compares
    // IUnknown pointers to tell objects apart, so handing out the other base here would break
    // identity.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
        IsEqualIID(riid, IID_ISequentialStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone after the delete.
    ULONG count = --FRefCount;
    if (count == 0) delete this;
    return count;
  }

  TCofferFrame* STDMETHODCALLTYPE ViewedFrame() override { return FFrame.Frame(); }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    return Call([&](TStream& payload) {
      int64_t got = 0;
      // Seek may leave the position past the end. Such a read touches no payload and reports 0
      // bytes with S_FALSE. The comparison also keeps the cast to int64_t in range.
      if (count && FPosition < static_cast<ULONGLONG>(payload.GetSize())) {
        payload.Seek(static_cast<int64_t>(FPosition), soBeginning);
        got = payload.Read(buffer, count);
      }
      FPosition += static_cast<ULONGLONG>(got);
      if (read) *read = static_cast<ULONG>(got);
      // With 7 bytes of payload, position 5 and a count of 16, got is 2: the position moves to 7
      // and the answer is S_FALSE.
      return static_cast<ULONG>(got) < count ? S_FALSE : S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    return Call([&](TStream& payload) {
      // The payload is shared with clones and other users, so its own position means nothing here.
      // Each transfer first seeks to the position this view keeps.
      payload.Seek(static_cast<int64_t>(FPosition), soBeginning);
      int64_t put = count ? payload.Write(buffer, count) : 0;
      FPosition += static_cast<ULONGLONG>(put);
      if (written) *written = static_cast<ULONG>(put);
      return static_cast<ULONG>(put) < count ? STG_E_MEDIUMFULL : S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* newPosition) override {
    return Call([&](TStream& payload) {
      LONGLONG base = 0;
      switch (origin) {
        case STREAM_SEEK_SET:
          break;
        case STREAM_SEEK_CUR:
          base = static_cast<LONGLONG>(FPosition);
          break;
        case STREAM_SEEK_END:
          base = payload.GetSize();
          break;
        default:
          return STG_E_INVALIDFUNCTION;
      }
      int64_t target = 0;
      // The position changes only after the target has passed both checks. With 7 bytes, a move of
      // -8 from the end gives -1 and is refused; a move of +8 gives 15 and is accepted.
      if (AddOverflows(base, move.QuadPart, target) || target < 0) return STG_E_INVALIDFUNCTION;
      FPosition = static_cast<ULONGLONG>(target);
      if (newPosition) newPosition->QuadPart = FPosition;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    // The payload takes a signed size, so a larger value would turn negative in the cast below.
    if (size.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
    return Call([&](TStream& payload) {
      payload.SetSize(static_cast<int64_t>(size.QuadPart));
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    ULONGLONG left = count.QuadPart, totalRead = 0, totalWritten = 0;
    static constexpr ULONG kBlock = 0x10000;
    BYTE* block = new (std::nothrow) BYTE[kBlock];
    if (!block) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    // Copies through one block at a time: 0x18000 bytes go as 0x10000 and then 0x8000. A short
    // read does not end the loop, only a read of nothing, a failure or a short write does.
    while (left > 0) {
      ULONG want = left < kBlock ? static_cast<ULONG>(left) : kBlock, got = 0, put = 0;
      hr = Read(block, want, &got);
      if (FAILED(hr)) break;
      // Counted before the write, so that after a failing target the two totals show how much was
      // read and not stored.
      totalRead += got;
      if (got == 0) {
        hr = S_OK;
        break;
      }
      hr = target->Write(block, got, &put);
      totalWritten += put;
      if (FAILED(hr)) break;
      if (put < got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
      left -= got;
    }
    delete[] block;
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return FAILED(hr) ? hr : S_OK;
  }

  // The members that need no payload still tell a view of a gone frame by its error.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return Alive(S_OK); }
  HRESULT STDMETHODCALLTYPE Revert() override { return Alive(STG_E_REVERTED); }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return Alive(STG_E_INVALIDFUNCTION);
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return Alive(STG_E_INVALIDFUNCTION);
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // Cleared before the frame is looked up: the name pointer is null whatever the flag asks for,
    // and a failed call leaves zeros.
    ZeroMemory(stat, sizeof *stat);
    return Call([&](TStream& payload) {
      stat->type = STGTY_STREAM;
      stat->cbSize.QuadPart = static_cast<ULONGLONG>(payload.GetSize());
      stat->grfMode = STGM_READWRITE;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override {
    if (!copy) return STG_E_INVALIDPOINTER;
    *copy = nullptr;
    if (!FFrame.Frame()) return RPC_E_DISCONNECTED;
    // The copy names the same frame and starts at this position; from then on each view moves by
    // itself.
    auto* view = new (std::nothrow) TFrameStreamView(FFrame, FPosition);
    if (!view) return E_OUTOFMEMORY;
    *copy = view;
    return S_OK;
  }

 private:
  HRESULT Alive(HRESULT answer) const { return FFrame.Frame() ? answer : RPC_E_DISCONNECTED; }

  // Runs body on the frame's current payload; a gone frame answers RPC_E_DISCONNECTED, a
  // library error STG_E_ACCESSDENIED (a window that cannot be written or resized), and no
  // exception leaves the view.
  template <class Body>
  HRESULT Call(Body&& body) noexcept {
    try {
      TCofferFrame* frame = FFrame.Frame();
      if (!frame) return RPC_E_DISCONNECTED;
      // A frame without a payload object gets one in memory first, so every body can use its
      // reference unchecked.
      if (frame->Stream.get() == nullptr) frame->ResetPayloadToMemory();
      return body(*frame->Stream);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return STG_E_ACCESSDENIED;
    }
  }

  std::atomic<ULONG> FRefCount{1};
  TFrameHandle FFrame;
  ULONGLONG FPosition = 0;
};

}  // namespace

// A failed allocation throws here, unlike in Clone, which answers E_OUTOFMEMORY.
IStream* CreateFrameStreamView(const TFrameHandle& frame) { return new TFrameStreamView(frame, 0); }

TCofferFrame* FrameOfView(IStream* stream) {
  return AskServerObject(stream, IID_ICofferStreamView, &ICofferStreamView::ViewedFrame);
}

bool ViewLeadsTo(IStream* stream, const TCofferFrame& frame) {
  // Each step moves to another frame's source. A chain that already loops without passing
  // through frame meets a frame again: treated as leading to it, so nothing is added to it.
  std::unordered_set<const TCofferFrame*> seen;
  // Say A's data comes from a view of B, and B's from a view of frame. Starting with a view of A,
  // the loop meets A, then B, then frame, and answers true.
  while (stream) {
    TCofferFrame* viewed = FrameOfView(stream);
    if (!viewed) return false;
    if (viewed == &frame || !seen.insert(viewed).second) return true;
    // A missing source, or one that is not an OLE stream, gives a null cast and ends the chain
    // with false.
    auto* source = dynamic_cast<TOleStream*>(viewed->Stream.WindowSource());
    stream = source ? source->Stream() : nullptr;
  }
  return false;
}

}  // namespace coffer::com
