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
  return reinterpret_cast<void*>(LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str())));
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

}  // namespace coffer::platform
