// SPDX-License-Identifier: MIT
// What the shell's own files share: the module's path and its type library.
#pragma once

#include <string>

#include "module.h"

namespace coffer::com {

// Full path of this module, without the MAX_PATH limit.
HRESULT ModulePath(std::wstring& path);

// The embedded type library, loaded once; the caller gets its own reference.
HRESULT GetModuleTypeLib(ITypeLib** lib);

// Drops the cached type library; the next GetModuleTypeLib loads it again.
void ReleaseModuleTypeLib();

// Registration per user (HKEY_CURRENT_USER\Software\Classes) instead of per machine.
bool PerUserRegistration();
void SetPerUserRegistration(bool perUser);

}  // namespace coffer::com

namespace coffer::com {

// One creatable class of the server, as its class factory and its registration see it.
struct ServerClass {
  const CLSID* clsid;
  const wchar_t* progId;  // library name, full stop, coclass name
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** object);
};

// The classes in the order their factories are made.
inline constexpr int kServerClassCount = 3;
const ServerClass& GetServerClass(int index);

}  // namespace coffer::com
