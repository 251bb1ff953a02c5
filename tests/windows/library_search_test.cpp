// SPDX-License-Identifier: MIT
// The crypto library is looked for in safe places only: a DLL of its name in the current
// folder or on PATH, where anyone may have put one, never runs inside the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/IndyEncryptDES.h"
#include "coffer/platform/stream.h"
#include "support/test_util.h"

namespace coffer {
namespace {

namespace fs = std::filesystem;

TEST(LibrarySearch, PlantedCryptoLibraryNeverRuns) {
  test::TempDir dir;
  const fs::path planted = dir / "libcrypto-3-x64.dll";
  fs::copy_file(COFFER_PLANTED_CRYPTO_DLL, planted);
  const fs::path marker = dir / "planted-crypto-ran";

  const fs::path before = fs::current_path();
  const std::wstring path = _wgetenv(L"PATH") ? _wgetenv(L"PATH") : L"";
  fs::current_path(dir.path());
  SetEnvironmentVariableW(L"PATH", (dir.path().wstring() + L";" + path).c_str());

  SetCryptoLibraryPath("");  // the default names, searched afresh
  const bool loaded = CryptoLibraryLoaded();
  TCofferCryptIndyDES des;
  des.SetKey(u"key");
  TMemoryStream data, out;
  data.WriteBuffer("plain", 5);
  try {
    des.Encrypt(&data, &out);  // works with a real library, raises without one
  } catch (const Exception&) {
  }
  // A relative path is refused too: it depends on the current folder.
  SetCryptoLibraryPath("./libcrypto-3-x64.dll");
  const bool relativeLoaded = CryptoLibraryLoaded();
  SetCryptoLibraryPath("");
  const bool ranThroughTheLibrary = fs::exists(marker);

  // The plant works: a bare-name load with the old search finds it and runs it.
  HMODULE control = LoadLibraryW(L"libcrypto-3-x64.dll");
  const bool ranThroughTheOldSearch = fs::exists(marker);
  if (control) FreeLibrary(control);

  SetEnvironmentVariableW(L"PATH", path.c_str());
  fs::current_path(before);
  EXPECT_FALSE(ranThroughTheLibrary) << "the planted DLL ran (loaded: " << loaded << ")";
  EXPECT_FALSE(relativeLoaded);
  EXPECT_TRUE(ranThroughTheOldSearch) << "the planted DLL does not show when it runs";
}

}  // namespace
}  // namespace coffer
