// SPDX-License-Identifier: MIT
// Loading a shared library at run time (internal to the library).
#pragma once

#include <span>
#include <string>

namespace coffer::platform {

// Returns a handle, or nullptr when the library cannot be loaded. A bare name is looked for
// in safe places only: the system's search (on Windows the application's and the system's
// folders, never the current folder); a path must be absolute, a relative one is refused.
void* LoadSharedLibrary(const std::string& fileName);
// Returns the address of an exported symbol, or nullptr.
void* GetLibrarySymbol(void* library, const char* name);
void FreeSharedLibrary(void* library);

// The names the system's crypto library goes by, newest first.
std::span<const char* const> CryptoLibraryNames();

}  // namespace coffer::platform
