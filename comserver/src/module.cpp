// SPDX-License-Identifier: MIT
// Module state of CofferCOM.dll: its handle, the count DllCanUnloadNow consults and the type
// library embedded as resource TYPELIB 1.
#include <atomic>
#include <mutex>
#include <string>

#include "module.h"
#include "shell.h"

namespace coffer::com {
namespace {

HMODULE g_module = nullptr;
std::atomic<LONG> g_locks{0};

// Loaded on first use rather than in DllMain: loading a type library runs OLE code, which must
// not run under the loader lock.
std::mutex g_typeLibMutex;
ITypeLib* g_typeLib = nullptr;

}  // namespace

HMODULE ModuleHandle() { return g_module; }

void LockModule() { g_locks.fetch_add(1); }

void UnlockModule() { g_locks.fetch_sub(1); }

LONG ModuleLockCount() { return g_locks.load(); }

HRESULT ModulePath(std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(g_module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (n < buffer.size()) {
      buffer.resize(n);
      path = std::move(buffer);
      return S_OK;
    }
    if (buffer.size() >= 32768) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    buffer.resize(buffer.size() * 2);
  }
}

HRESULT GetModuleTypeLib(ITypeLib** lib) {
  if (!lib) return E_POINTER;
  *lib = nullptr;
  std::lock_guard<std::mutex> guard(g_typeLibMutex);
  if (!g_typeLib) {
    std::wstring path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    // A module path names its first TYPELIB resource; REGKIND_NONE keeps loading free of
    // registry writes.
    hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &g_typeLib);
    if (FAILED(hr)) {
      g_typeLib = nullptr;
      return hr;
    }
  }
  g_typeLib->AddRef();
  *lib = g_typeLib;
  return S_OK;
}

void ReleaseModuleTypeLib() {
  std::lock_guard<std::mutex> guard(g_typeLibMutex);
  if (g_typeLib) {
    g_typeLib->Release();
    g_typeLib = nullptr;
  }
}

HRESULT GetTypeInfoOf(REFGUID guid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  ITypeLib* lib = nullptr;
  HRESULT hr = GetModuleTypeLib(&lib);
  if (FAILED(hr)) return hr;
  hr = lib->GetTypeInfoOfGuid(guid, info);
  lib->Release();
  if (FAILED(hr)) *info = nullptr;
  return hr;
}

}  // namespace coffer::com

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    coffer::com::g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  // On detach the cached type library is left alone: OLE may already be gone at process exit,
  // and DllCanUnloadNow releases it before a regular unload.
  return TRUE;
}
