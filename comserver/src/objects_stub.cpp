// Placeholder objects for building and testing the server's shell on its own (CMake option
// COFFER_COMSERVER_STUB_OBJECTS). Each answers IUnknown, IDispatch and its interfaces, counts in
// the module and returns E_NOTIMPL from every other member. Not part of a real build.
#include <new>

#include "module.h"

namespace coffer::com {
namespace {

// Every entry after IUnknown's answers E_NOTIMPL; on x64 one calling convention serves any
// member's arguments, which the callee leaves alone.
HRESULT STDMETHODCALLTYPE NotImplemented() { return E_NOTIMPL; }

struct StubObject;
HRESULT STDMETHODCALLTYPE StubQueryInterface(StubObject* self, REFIID riid, void** object);
ULONG STDMETHODCALLTYPE StubAddRef(StubObject* self);
ULONG STDMETHODCALLTYPE StubRelease(StubObject* self);

constexpr int kVtableSize = 162;  // the longest interface: ICofferFrame

struct Vtable {
  void* entries[kVtableSize];
  Vtable() {
    entries[0] = reinterpret_cast<void*>(&StubQueryInterface);
    entries[1] = reinterpret_cast<void*>(&StubAddRef);
    entries[2] = reinterpret_cast<void*>(&StubRelease);
    for (int i = 3; i < kVtableSize; ++i) entries[i] = reinterpret_cast<void*>(&NotImplemented);
  }
};
const Vtable g_vtable;

struct StubObject {
  const Vtable* vtable = &g_vtable;
  LONG refs = 0;
  const IID* own;
  explicit StubObject(const IID* iid) : own(iid) { LockModule(); }
  ~StubObject() { UnlockModule(); }
};

HRESULT STDMETHODCALLTYPE StubQueryInterface(StubObject* self, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_ICofferFrames) || IsEqualIID(riid, *self->own)) {
    *object = self;
    StubAddRef(self);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE StubAddRef(StubObject* self) {
  return static_cast<ULONG>(InterlockedIncrement(&self->refs));
}

ULONG STDMETHODCALLTYPE StubRelease(StubObject* self) {
  LONG n = InterlockedDecrement(&self->refs);
  if (n == 0) delete self;
  return static_cast<ULONG>(n);
}

HRESULT Create(const IID& own, IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* stub = new (std::nothrow) StubObject(&own);
  if (!stub) return E_OUTOFMEMORY;
  StubAddRef(stub);
  HRESULT hr = StubQueryInterface(stub, riid, object);
  StubRelease(stub);
  return hr;
}

}  // namespace

HRESULT CreateCofferCOM(IUnknown* outer, REFIID riid, void** object) {
  return Create(IID_ICoffer, outer, riid, object);
}

HRESULT CreateCofferFrames(IUnknown* outer, REFIID riid, void** object) {
  return Create(IID_ICofferFrames, outer, riid, object);
}

HRESULT CreateCofferFrame(IUnknown* outer, REFIID riid, void** object) {
  return Create(IID_ICofferFrame, outer, riid, object);
}

}  // namespace coffer::com
