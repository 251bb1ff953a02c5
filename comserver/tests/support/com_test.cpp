// SPDX-License-Identifier: MIT
#include "support/com_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace coffer::comtest {
namespace {

// Sets up COM for the whole test run and gives the tests the DLL, its exports and registry reads.
// ServerPath() and LoadServer() compute their result on first use and keep it, so all tests share
// one loaded module. A missing DLL or export aborts the program, so callers never have to test the
// function pointers for null.
class ApartmentEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }
  void TearDown() override { CoUninitialize(); }
};

// Registers the environment during static initialisation, before the tests run. GoogleTest takes
// ownership of the object, so it is not deleted here.
const bool g_registered = (testing::AddGlobalTestEnvironment(new ApartmentEnvironment), true);

template <typename F>
void Resolve(HMODULE module, const char* name, F& function) {
  function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!function) {
    fprintf(stderr, "CofferCOM.dll does not export %s\n", name);
    std::abort();
  }
}

}  // namespace

const std::wstring& ServerPath() {
  static const std::wstring path = [] {
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(n);
    // Keeps the last separator. Without one, npos + 1 wraps to 0 and the bare file name remains.
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"CofferCOM.dll";
  }();
  return path;
}

const Server& LoadServer() {
  static const Server server = [] {
    Server s;
    s.module = LoadLibraryW(ServerPath().c_str());
    if (!s.module) {
      fprintf(stderr, "cannot load %ls (error %lu)\n", ServerPath().c_str(), GetLastError());
      std::abort();
    }
    Resolve(s.module, "DllGetClassObject", s.DllGetClassObject);
    Resolve(s.module, "DllCanUnloadNow", s.DllCanUnloadNow);
    Resolve(s.module, "DllRegisterServer", s.DllRegisterServer);
    Resolve(s.module, "DllUnregisterServer", s.DllUnregisterServer);
    Resolve(s.module, "DllInstall", s.DllInstall);
    Resolve(s.module, "CofferGetInterface", s.CofferGetInterface);
    return s;
  }();
  return server;
}

std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  // Any failure to open counts as absent, a refused access included.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ReadString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& value) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  // A value of another type than REG_SZ, or too long for the buffer, also gives false and leaves
  // the caller's string unchanged.
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  value = buffer;
  return true;
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace coffer::comtest
