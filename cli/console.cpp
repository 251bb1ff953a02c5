// SPDX-License-Identifier: MIT
// Program arguments, the environment, standard output and standard input on POSIX and
// Windows.
#include "console.h"

#include <coffer/platform/error.h>
#include <coffer/platform/temporary.h>
#include <coffer/platform/text.h>

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>  // before the other system headers, which need its types

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace coffer::cli {

namespace {

// What messages call the stream, whatever it lies on.
const String kStandardInputName = u"standard input";

#ifdef _WIN32
int LastError() { return static_cast<int>(GetLastError()); }
#else
int LastError() { return errno; }
#endif

// Callers pass the code as an argument, so it is fetched before the message is built and no later
// system call can overwrite it.
[[noreturn]] void CannotRead(int error) {
  throw Exception("Cannot read from standard input. ", std::system_category().message(error));
}

}  // namespace

#ifdef _WIN32

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the wide command line cannot be split, argv is taken byte for byte, without conversion;
  // otherwise argc and argv go unused.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    arguments.push_back(UTF16ToUTF8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]))));
  }
  // The pointer array and its strings are one block, so a single call frees both; the arguments
  // are copies by now.
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  std::wstring wideName;
  for (const char* c = name; *c != '\0'; ++c) wideName += static_cast<wchar_t>(*c);  // ASCII
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty variable also yields 0, and success need not reset the last error: a stale code
    // could make a set but empty variable look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // On success n leaves out the terminator, so it is below the buffer size. A value of 64
    // characters first gives 65, the buffer grows to 65, and the second call gives 64. Looping
    // also covers a value that grows between calls.
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // too small: n is the size needed, its terminator included
  }
  return UTF16ToUTF8(
      std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

void UseBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

#else

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseBinaryStdout() {}

#endif

namespace {

#ifndef _WIN32
// A file stream on a descriptor of its own.
class TDescriptorStream : public TFileStream {
 public:
  explicit TDescriptorStream(int fd) : TFileStream(fd, kStandardInputName) {}
};
#endif

// Reads up to size bytes of standard input: 0 at its end.
int64_t ReadStandardInput(char* buffer, size_t size) {
#ifdef _WIN32
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) CannotRead(LastError());
  DWORD n = 0;
  if (!ReadFile(input, buffer, static_cast<DWORD>(size), &n, nullptr)) {
    // Reported as the end of input, as read gives 0 on POSIX.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer closed its end
    CannotRead(LastError());
  }
  return n;
#else
  for (;;) {
    const ssize_t n = ::read(0, buffer, size);
    if (n >= 0) return n;
    // A signal that interrupts the read before any byte arrives is no failure: read again.
    if (errno != EINTR) CannotRead(LastError());
  }
#endif
}

}  // namespace

std::unique_ptr<TStream> StandardInputStream() {
#ifndef _WIN32
  struct stat st;
  // If fstat fails, the input is spooled like a pipe.
  if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
    // The duplicate shares its offset with descriptor 0, so reading starts where standard input
    // stands, and seeks move both. Numbers from 3 up keep clear of the standard streams even when
    // one is closed.
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) CannotRead(LastError());
    return std::make_unique<TDescriptorStream>(fd);
  }
#endif
  auto spool = std::make_unique<TTemporaryFileStream>(kStandardInputName);
  std::vector<char> buffer(kCopyBlockSize);
  // Only the end of input gives 0; a failed read raises, so a partial spool is never returned.
  while (const int64_t n = ReadStandardInput(buffer.data(), buffer.size()))
    spool->WriteBuffer(buffer.data(), n);
  // Writing left the position at the end; the caller must start at the first byte.
  spool->Seek(0, soBeginning);
  return spool;
}

}  // namespace coffer::cli
