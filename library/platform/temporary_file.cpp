// SPDX-License-Identifier: MIT
// TTemporaryFileStream on POSIX and Windows.
#include "coffer/platform/temporary.h"

#include "coffer/platform/error.h"
#include "coffer/platform/text.h"
#include "platform/windows_api.h"

#ifndef _WIN32
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // O_TMPFILE
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#else
#include <random>
#endif

#include <string>

namespace coffer {
namespace {

[[noreturn]] void CannotMake(const std::string& reason) {
  throw Exception("Cannot create a temporary file. " + reason);
}

#ifndef _WIN32
intptr_t MakeTemporary() {
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#ifdef O_TMPFILE
  // A file without a name from the start, where the file system allows it.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/coffer-XXXXXX";
  const int made = ::mkostemp(name.data(), O_CLOEXEC);
  if (made < 0) CannotMake(std::strerror(errno));
  ::unlink(name.c_str());  // open files outlive their name
  return made;
}
#else
intptr_t MakeTemporary() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) CannotMake("No temporary folder.");
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring name = std::wstring(folder) + L"coffer-" + std::to_wstring(random()) +
                              std::to_wstring(random()) + L".tmp";
    // Nobody else may open it, and the system deletes it with its last handle.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return reinterpret_cast<intptr_t>(handle);
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  CannotMake("The temporary folder cannot be written.");
}
#endif

}  // namespace

TTemporaryFileStream::TTemporaryFileStream(const String& name)
    : TTemporaryFileStream(MakeTemporary(), name) {}

TTemporaryFileStream::TTemporaryFileStream(intptr_t handle, const String& name)
    : TFileStream(handle, name) {}

}  // namespace coffer
