// SPDX-License-Identifier: MIT
// Run-time loading of shared libraries (the crypto library is loaded on first use).
#include "platform/dynlib.h"

#include "platform/windows_api.h"

#ifdef _WIN32
#include "coffer/platform/text.h"
#else
#include <dlfcn.h>
#endif

namespace coffer::platform {

#ifdef _WIN32

void* LoadSharedLibrary(const std::string& fileName) {
  const String wide = UTF8ToUTF16(fileName);
  const auto* name = reinterpret_cast<const wchar_t*>(wide.c_str());
  if (fileName.find_first_of("/\\") == std::string::npos) {
    // The application's folder and the system's, never the current folder or PATH: a DLL of
    // that name planted where a user happens to work must not run inside our process.
    return reinterpret_cast<void*>(LoadLibraryExW(
        name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
  }
  // A path must be absolute (a drive or a UNC name): a relative one depends on the current
  // folder. Its dependencies come from its own folder, then the safe ones.
  const bool absolute =
      (wide.size() > 2 && wide[1] == u':' && (wide[2] == u'\\' || wide[2] == u'/')) ||
      (wide.size() > 1 && (wide[0] == u'\\' || wide[0] == u'/') &&
       (wide[1] == u'\\' || wide[1] == u'/'));
  if (!absolute) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryExW(
      name, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
}

void* GetLibrarySymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeSharedLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

#else

void* LoadSharedLibrary(const std::string& fileName) {
  // A bare name goes through the system's search; a name with a slash is a path, taken
  // only when absolute, since a relative one depends on the current folder.
  if (fileName.find('/') != std::string::npos && fileName.front() != '/') return nullptr;
  // RTLD_LOCAL keeps the library's symbols from clashing with another copy in the process.
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetLibrarySymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeSharedLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

#endif

std::span<const char* const> CryptoLibraryNames() {
#ifdef _WIN32
  static constexpr const char* kNames[] = {"libcrypto-3-x64.dll", "libcrypto-1_1-x64.dll"};
#else
  static constexpr const char* kNames[] = {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"};
#endif
  return kNames;
}

}  // namespace coffer::platform
