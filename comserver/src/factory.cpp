// SPDX-License-Identifier: MIT
// The class factories and the exports that hand out objects.
#include "module.h"
#include "shell.h"

namespace coffer::com {
namespace {

const ServerClass kClasses[kServerClassCount] = {
    {&CLSID_CofferCOM, L"Coffer.CofferCOM", &CreateCofferCOM},
    {&CLSID_CofferFrame, L"Coffer.CofferFrame", &CreateCofferFrame},
    {&CLSID_CofferFrames, L"Coffer.CofferFrames", &CreateCofferFrames},
};

// One per class, living as long as the module: a reference to a factory does not keep the
// module loaded, LockServer does (the usual contract for in-process servers).
class ClassFactory final : public IClassFactory {
 public:
  explicit constexpr ClassFactory(const ServerClass& cls) : class_(cls) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregate's inner object must hand its controlling unknown its own IUnknown.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return class_.create(outer, riid, object);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    return S_OK;
  }

 private:
  const ServerClass& class_;
};

ClassFactory g_factories[kServerClassCount] = {
    ClassFactory(kClasses[0]),
    ClassFactory(kClasses[1]),
    ClassFactory(kClasses[2]),
};

}  // namespace

const ServerClass& GetServerClass(int index) { return kClasses[index]; }

}  // namespace coffer::com

using namespace coffer::com;

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (int i = 0; i < kServerClassCount; ++i) {
    if (IsEqualCLSID(clsid, *kClasses[i].clsid)) return g_factories[i].QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  if (ModuleLockCount() > 0) return S_FALSE;
  ReleaseModuleTypeLib();
  return S_OK;
}

// Hands out a new container object without registration: the variable's previous interface is
// released, the new one stored with one reference the caller owns. Returns the variable's address.
extern "C" ICoffer** WINAPI CofferGetInterface(ICoffer** variable) {
  if (!variable) return nullptr;
  ICoffer* previous = *variable;
  *variable = nullptr;
  if (previous) previous->Release();
  void* object = nullptr;
  if (SUCCEEDED(CreateCofferCOM(nullptr, IID_ICoffer, &object))) {
    *variable = static_cast<ICoffer*>(object);
  }
  return variable;
}
