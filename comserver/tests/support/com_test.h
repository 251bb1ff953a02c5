// SPDX-License-Identifier: MIT
// Helpers shared by the server's tests: the DLL under test, its exports, a small owning
// interface pointer and BSTR/registry helpers. COM is initialised as a single-threaded apartment
// for every test program that links this.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <oleauto.h>

#include <string>

#include "Coffer_h.h"

namespace coffer::comtest {

// CofferCOM.dll, expected next to the test program.
const std::wstring& ServerPath();

// The server loaded by file name, as a client that does not use the registry loads it.
struct Server {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* DllGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* DllCanUnloadNow)() = nullptr;
  HRESULT(STDAPICALLTYPE* DllRegisterServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* DllUnregisterServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* DllInstall)(BOOL, LPCWSTR) = nullptr;
  ICoffer**(WINAPI* CofferGetInterface)(ICoffer**) = nullptr;
};

// Loaded once per program and kept loaded; every export must be present.
const Server& LoadServer();

// An owning interface pointer: releases on reset and destruction.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Address for an [out] argument; drops what was held first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }

 private:
  T* p_ = nullptr;
};

// A BSTR's text (a null BSTR is empty) and an owning BSTR holder.
std::wstring Text(BSTR s);
class Bstr {
 public:
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR* put() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::wstring text() const { return Text(s_); }
  BSTR get() const { return s_; }

 private:
  BSTR s_ = nullptr;
};

// Registry reads for the registration tests: whether root\path exists, and a string value
// (default value when name is null); nullopt-like empty result via the found flag.
bool KeyExists(HKEY root, const std::wstring& path);
bool ReadString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& value);

std::wstring GuidText(REFGUID guid);

}  // namespace coffer::comtest
