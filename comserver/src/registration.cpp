// SPDX-License-Identifier: MIT
// DllRegisterServer, DllUnregisterServer and DllInstall: the type library and, per class, its
// CLSID, InprocServer32, ProgID, TypeLib and Version keys, per machine or per user.
#include <string>

#include "module.h"
#include "shell.h"

// Present in oleaut32 and its import library, missing from the cross toolchain's oleauto.h.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* lib, OLECHAR* path, OLECHAR* helpDir);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libId, WORD major, WORD minor, LCID lcid,
                                        SYSKIND syskind);
}

namespace coffer::com {
namespace {

// Chooses between machine-wide and per-user registration for OpenClassesRoot, Register and
// Unregister. DllInstall sets it for the length of one call; it is a plain bool with no lock.
bool g_perUser = false;

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
  StringFromGUID2(guid, text, 40);
  return text;
}

// "major.minor" of the type library, as its registration and the classes' Version keys write it.
std::wstring VersionText(const TLIBATTR& attr) {
  return std::to_wstring(attr.wMajorVerNum) + L"." + std::to_wstring(attr.wMinorVerNum);
}

// The root the class keys go under: HKEY_CLASSES_ROOT, or the user's own classes.
HRESULT OpenClassesRoot(HKEY& root) {
  if (!g_perUser) {
    root = HKEY_CLASSES_ROOT;
    return S_OK;
  }
  // Opens the key if it exists and creates it otherwise. The handle is a real one, which the
  // caller must hand to CloseClassesRoot.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                            KEY_READ | KEY_WRITE, nullptr, &root, nullptr);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

void CloseClassesRoot(HKEY root) {
  // HKEY_CLASSES_ROOT is a predefined handle that OpenClassesRoot did not open, so only the
  // per-user key is closed.
  if (root != HKEY_CLASSES_ROOT) RegCloseKey(root);
}

// Creates root\path and sets its default value (or the named one) to text.
HRESULT WriteKey(HKEY root, const std::wstring& path, const std::wstring& text,
                 const wchar_t* valueName = nullptr) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // The size is in bytes and includes the terminator, as REG_SZ expects: "Apartment" has 9
  // characters, so (9 + 1) * 2 = 20 bytes. A null valueName writes the key's default value.
  rc = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

// Removes root\path, which has no subkeys left; a key that is already gone is fine.
HRESULT DeleteKey(HKEY root, const std::wstring& path) {
  // RegDeleteKeyW refuses a key that still has subkeys, so callers must delete children first.
  LONG rc = RegDeleteKeyW(root, path.c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(rc);
}

// The class's description: the help string of its coclass entry, empty when it has none.
std::wstring Description(ITypeLib* lib, const CLSID& clsid) {
  ITypeInfo* info = nullptr;
  std::wstring text;
  if (SUCCEEDED(lib->GetTypeInfoOfGuid(clsid, &info))) {
    BSTR doc = nullptr;
    // MEMBERID_NIL asks for the documentation of the coclass itself rather than of one of its
    // members. The BSTR belongs to this function and is freed after copying.
    if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr)) && doc) {
      text.assign(doc, SysStringLen(doc));
      SysFreeString(doc);
    }
    info->Release();
  }
  return text;
}

// Stops at the first write that fails and leaves the keys already written; DllInstall is the
// caller that cleans up after that. Writing over existing keys is fine, so registering again
// refreshes the values.
HRESULT RegisterClass(HKEY root, ITypeLib* lib, const TLIBATTR& attr, const ServerClass& cls,
                      const std::wstring& modulePath) {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(*cls.clsid);
  const std::wstring description = Description(lib, *cls.clsid);
  const std::wstring version = VersionText(attr);
  const std::wstring progId = cls.progId;
  HRESULT hr;
  if (FAILED(hr = WriteKey(root, clsidKey, description))) return hr;
  if (FAILED(hr = WriteKey(root, clsidKey + L"\\InprocServer32", modulePath))) return hr;
  // A named value on the InprocServer32 key just written, not a subkey. It tells COM to create the
  // objects in a single-threaded apartment.
  if (FAILED(hr = WriteKey(root, clsidKey + L"\\InprocServer32", L"Apartment", L"ThreadingModel")))
    return hr;
  if (FAILED(hr = WriteKey(root, clsidKey + L"\\ProgID", progId))) return hr;
  if (FAILED(hr = WriteKey(root, progId, description))) return hr;
  // The link back from ProgID to CLSID, which lets a client find the class by name; the ProgID
  // subkey above is the opposite direction.
  if (FAILED(hr = WriteKey(root, progId + L"\\Clsid", GuidText(*cls.clsid)))) return hr;
  if (FAILED(hr = WriteKey(root, clsidKey + L"\\TypeLib", GuidText(attr.guid)))) return hr;
  return WriteKey(root, clsidKey + L"\\Version", version);
}

HRESULT UnregisterClass(HKEY root, const ServerClass& cls) {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(*cls.clsid);
  const std::wstring progId = cls.progId;
  // Children come before their parents: progId follows its Clsid subkey, and clsidKey goes last,
  // after its four subkeys. A subkey added in RegisterClass needs an entry here too, or deleting
  // its parent fails.
  const std::wstring keys[] = {clsidKey + L"\\TypeLib",
                               clsidKey + L"\\Version",
                               clsidKey + L"\\ProgID",
                               progId + L"\\Clsid",
                               progId,
                               clsidKey + L"\\InprocServer32",
                               clsidKey};
  HRESULT result = S_OK;
  // Goes on after a failure so that as much as possible is removed; the last failure is what the
  // caller gets.
  for (const std::wstring& key : keys) {
    HRESULT hr = DeleteKey(root, key);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

// Whether the type library's own key exists, so unregistering twice is not an error.
bool TypeLibRegistered(const TLIBATTR& attr) {
  const std::wstring path = L"TypeLib\\" + GuidText(attr.guid) + L"\\" + VersionText(attr);
  HKEY key = nullptr;
  // Looks in both places whatever g_perUser says; the per-user path needs the Software\Classes
  // prefix because it starts from HKEY_CURRENT_USER.
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER}) {
    std::wstring full = root == HKEY_CURRENT_USER ? L"Software\\Classes\\" + path : path;
    if (RegOpenKeyExW(root, full.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      return true;
    }
  }
  return false;
}

// Registers the type library first, then the classes. Once hr holds a failure the remaining steps
// are skipped, but control still runs down to the cleanup at the end.
HRESULT Register() {
  std::wstring modulePath;
  HRESULT hr = ModulePath(modulePath);
  if (FAILED(hr)) return hr;
  ITypeLib* lib = nullptr;
  if (FAILED(hr = GetModuleTypeLib(&lib))) return hr;
  TLIBATTR* attr = nullptr;
  if (FAILED(hr = lib->GetLibAttr(&attr))) {
    lib->Release();
    return hr;
  }
  // The string's data() is passed because both functions take a non-const path.
  hr = g_perUser ? RegisterTypeLibForUser(lib, modulePath.data(), nullptr)
                 : RegisterTypeLib(lib, modulePath.data(), nullptr);
  HKEY root = nullptr;
  if (SUCCEEDED(hr)) hr = OpenClassesRoot(root);
  for (int i = 0; SUCCEEDED(hr) && i < kServerClassCount; ++i) {
    hr = RegisterClass(root, lib, *attr, GetServerClass(i), modulePath);
  }
  // root is still null when the type library step failed and OpenClassesRoot was never called.
  if (root) CloseClassesRoot(root);
  // attr belongs to lib, so it goes back before lib's reference is released, and only after the
  // loop has finished reading it.
  lib->ReleaseTLibAttr(attr);
  lib->Release();
  return hr;
}

// Needs the module's type library to load even for removal, since the GUID, version, locale and
// system kind come from it. Unlike Register, it carries on past failures: a class that cannot be
// removed does not stop the others or the type library.
HRESULT Unregister() {
  ITypeLib* lib = nullptr;
  HRESULT hr = GetModuleTypeLib(&lib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  if (FAILED(hr = lib->GetLibAttr(&attr))) {
    lib->Release();
    return hr;
  }
  HKEY root = nullptr;
  HRESULT result = OpenClassesRoot(root);
  if (SUCCEEDED(result)) {
    for (int i = 0; i < kServerClassCount; ++i) {
      hr = UnregisterClass(root, GetServerClass(i));
      if (FAILED(hr)) result = hr;
    }
    CloseClassesRoot(root);
  }
  if (TypeLibRegistered(*attr)) {
    hr = g_perUser ? UnRegisterTypeLibForUser(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                              attr->lcid, attr->syskind)
                   : UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                       attr->lcid, attr->syskind);
    if (FAILED(hr)) result = hr;
  }
  lib->ReleaseTLibAttr(attr);
  lib->Release();
  return result;
}

}  // namespace

bool PerUserRegistration() { return g_perUser; }

void SetPerUserRegistration(bool perUser) { g_perUser = perUser; }

}  // namespace coffer::com

using namespace coffer::com;

// Folds every failure into E_FAIL, the exact value DllInstall tests for before undoing; returning
// the detailed code here would bypass that cleanup.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return SUCCEEDED(Register()) ? S_OK : E_FAIL;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return SUCCEEDED(Unregister()) ? S_OK : E_FAIL;
}

// The command line must be exactly "user", in any letter case, to work per user: "USER" does,
// while null or "user " with a trailing space means machine-wide.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine) {
  const bool previous = PerUserRegistration();
  SetPerUserRegistration(commandLine &&
                         CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) == CSTR_EQUAL);
  HRESULT hr;
  if (install) {
    hr = DllRegisterServer();
    // Undo a half-done registration; the caller still learns that it failed.
    if (hr == E_FAIL) DllUnregisterServer();
  } else {
    hr = DllUnregisterServer();
  }
  // Puts the earlier scope back after the undo as well, so the undo runs in the same scope as the
  // failed registration and later direct calls are not affected.
  SetPerUserRegistration(previous);
  return hr;
}
