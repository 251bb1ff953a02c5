// Loading a shared library at run time (internal to the library).
#pragma once

#include <string>

namespace coffer::platform {

// Returns a handle, or nullptr when the library cannot be loaded.
void* LoadSharedLibrary(const std::string& fileName);
// Returns the address of an exported symbol, or nullptr.
void* GetLibrarySymbol(void* library, const char* name);
void FreeSharedLibrary(void* library);

}  // namespace coffer::platform
