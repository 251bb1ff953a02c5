// SPDX-License-Identifier: MIT
// Program arguments and standard output on POSIX and Windows.
#include "coffer/platform/console.h"

#include "coffer/platform/text.h"
#include "platform/windows_api.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#endif

namespace coffer {

#ifdef _WIN32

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

void UseBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

#else

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseBinaryStdout() {}

#endif

}  // namespace coffer
