// SPDX-License-Identifier: MIT
// Program arguments, the environment and standard output on POSIX and Windows.
#include "coffer/platform/console.h"

#include "coffer/platform/text.h"
#include "platform/windows_api.h"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#endif

namespace coffer {

#ifdef _WIN32

// Gives callers arguments and environment values as UTF-8 strings on Windows, where both are read
// through the wide API and converted. On POSIX the bytes pass through unchanged. The functions
// share no state, and a missing variable comes back as nullopt, distinct from an empty one.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    arguments.push_back(UTF16ToUTF8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]))));
  }
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  std::wstring wideName;
  for (const char* c = name; *c != '\0'; ++c) wideName += static_cast<wchar_t>(*c);  // ASCII
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty variable also returns 0, so a stale error code here could make it look missing.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // A 100-character value first returns 101, the buffer grows to that, and the second call
    // returns 100, which fits.
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // too small: n is the size needed, its terminator included
  }
  return UTF16ToUTF8(
      std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

// In text mode the C runtime would write each LF as CR LF and corrupt binary output.
void UseBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

#else

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv may overwrite or move what getenv points to.
  return std::string(value);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseBinaryStdout() {}

#endif

}  // namespace coffer
