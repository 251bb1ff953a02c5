// TFileReplacement on POSIX and Windows.
#include "coffer/platform/replace.h"

#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "platform/windows_api.h"

#ifndef _WIN32
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <system_error>
#include <utility>

namespace coffer {
namespace {

std::function<bool(TFileStep)>& FaultHook() {
  static std::function<bool(TFileStep)> hook;
  return hook;
}

// An injected failure leaves the system's error code as an I/O error would.
bool Injected(TFileStep step) {
  if (!FaultHook() || !FaultHook()(step)) return false;
#ifdef _WIN32
  SetLastError(ERROR_WRITE_FAULT);
#else
  errno = EIO;
#endif
  return true;
}

std::string Quoted(const String& fileName) { return "\"" + UTF16ToUTF8(fileName) + "\""; }

// A NUL inside a name would make the system see a different, shorter name.
void RequireUsableName(const String& fileName) {
  if (fileName.empty() || fileName.find(u'\0') != String::npos) {
    throw Exception("Cannot create file " + Quoted(fileName) + ". Invalid file name.");
  }
}

#ifdef _WIN32

std::string SystemText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}
const wchar_t* Wide(const String& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The file a symbolic link at target ends at; the name itself when it is no link, or one
// that leads nowhere.
String Resolve(const String& target) {
  const DWORD attributes = GetFileAttributesW(Wide(target));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return target;
  }
  HANDLE handle =
      CreateFileW(Wide(target), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return target;
  String resolved(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, reinterpret_cast<wchar_t*>(resolved.data()),
                                              static_cast<DWORD>(resolved.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      resolved = target;
      break;
    }
    if (n < resolved.size()) {
      resolved.resize(n);
      break;
    }
    resolved.resize(n);
  }
  CloseHandle(handle);
  return resolved;
}

intptr_t CreateExclusive(const String& temporary, const String&) {
  DeleteFileW(Wide(temporary));  // a link planted there goes, not what it points to
  if (Injected(TFileStep::Create)) return -1;
  // CREATE_NEW fails on anything that still stands at the name.
  HANDLE handle = CreateFileW(Wide(temporary), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

bool FlushHandle(intptr_t handle) { return FlushFileBuffers(AsHandle(handle)) != 0; }
bool CloseNative(intptr_t handle) { return CloseHandle(AsHandle(handle)) != 0; }
bool RemoveNative(const String& name) { return DeleteFileW(Wide(name)) != 0; }

bool MoveInPlace(const String& temporary, const String& target, bool mayReplace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (mayReplace ? MOVEFILE_REPLACE_EXISTING : 0);
  return MoveFileExW(Wide(temporary), Wide(target), flags) != 0;
}

// MOVEFILE_WRITE_THROUGH has already made the rename durable.
bool FlushFolderOf(const String&) { return true; }

#else

std::string SystemText() { return std::system_category().message(errno); }

// The file a chain of symbolic links ends at; the name itself when it is no link, or a
// dangling one.
String Resolve(const String& target) {
  const std::string name = UTF16ToUTF8(target);
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return target;
  String resolved = UTF8ToUTF16(real);
  ::free(real);
  return resolved;
}

intptr_t CreateExclusive(const String& temporary, const String& target) {
  const std::string name = UTF16ToUTF8(temporary);
  ::unlink(name.c_str());  // a link planted there goes, not what it points to
  if (Injected(TFileStep::Create)) return -1;
  struct stat old;
  const bool replacing = ::stat(UTF16ToUTF8(target).c_str(), &old) == 0 && S_ISREG(old.st_mode);
  int fd;
  do {
    // Private until it has the old file's bits: never readable by more than the old file.
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                replacing ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || !replacing) return fd;
  // Owner and group first: changing them clears the set-user-ID and set-group-ID bits. Who
  // may not give the file away keeps it, with the group where that is allowed.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // The new file stays ours; the permission bits below still apply.
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

bool FlushHandle(intptr_t handle) {
  int rc;
  do {
    rc = ::fsync(static_cast<int>(handle));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// close() is not retried on EINTR: the descriptor is gone either way on Linux.
bool CloseNative(intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }
bool RemoveNative(const String& name) { return ::unlink(UTF16ToUTF8(name).c_str()) == 0; }

bool MoveInPlace(const String& temporary, const String& target, bool mayReplace) {
  const std::string from = UTF16ToUTF8(temporary), to = UTF16ToUTF8(target);
  if (mayReplace) return ::rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // No renaming that refuses to replace on this file system: a second name, which fails
  // when the target exists, then the temporary name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// The rename is durable only once the folder that holds both names is on the disk.
bool FlushFolderOf(const String& target) {
  std::string folder = UTF16ToUTF8(target);
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES;            // a folder we may not read cannot be flushed by us
  bool ok = FlushHandle(fd) || errno == EINVAL;  // some file systems cannot flush folders
  ::close(fd);
  return ok;
}

#endif

}  // namespace

void SetFileFaultHook(std::function<bool(TFileStep)> hook) { FaultHook() = std::move(hook); }

TFileReplacement::TPrepared TFileReplacement::Prepare(const String& target, bool mayReplace,
                                                      const String& avoid) {
  RequireUsableName(target);
  TPrepared prepared{Resolve(target), String(), -1};
  if (!mayReplace && FileExists(prepared.target)) {
    throw Exception("Cannot create file " + Quoted(target) + ". The file exists.");
  }
  prepared.temporary = prepared.target + u".tmp";
  for (int tries = 0; !avoid.empty() && SameFile(prepared.temporary, avoid); ++tries) {
    if (tries == 8) throw Exception("Cannot create file " + Quoted(prepared.temporary) + ".");
    prepared.temporary += u".tmp";
  }
  prepared.handle = CreateExclusive(prepared.temporary, prepared.target);
  if (prepared.handle == -1) {
    throw Exception("Cannot create file " + Quoted(prepared.temporary) + ". " + SystemText());
  }
  return prepared;
}

TFileReplacement::TFileReplacement(const String& target, bool mayReplace, const String& avoid)
    : TFileReplacement(Prepare(target, mayReplace, avoid), mayReplace) {}

TFileReplacement::TFileReplacement(TPrepared prepared, bool mayReplace)
    : TFileStream(prepared.handle, prepared.temporary),
      FTarget(std::move(prepared.target)),
      FMayReplace(mayReplace) {}

TFileReplacement::~TFileReplacement() {
  if (!FCommitted) Discard();
}

void TFileReplacement::Discard() noexcept {
  const intptr_t handle = ReleaseHandle();
  if (handle != -1) CloseNative(handle);
  RemoveNative(FileName());
}

int64_t TFileReplacement::Write(const void* buffer, int64_t count) {
  if (count > 0 && Injected(TFileStep::Write)) {
    throw Exception("Cannot write to file " + Quoted(FileName()) + ". Injected failure.");
  }
  return TFileStream::Write(buffer, count);
}

void TFileReplacement::Commit() {
  if (FCommitted) return;
  auto fail = [this](const std::string& what) {
    const std::string text = SystemText();
    Discard();
    FCommitted = true;  // nothing is left to discard
    throw Exception(what + " " + Quoted(FTarget) + ". " + text);
  };
  if (NativeHandle() == -1) fail("Cannot write file");
  if (Injected(TFileStep::Flush) || !FlushHandle(NativeHandle())) fail("Cannot flush file");
  const intptr_t handle = ReleaseHandle();
  // A failed close may have lost written data: the new file is not trusted.
  const bool closed = CloseNative(handle);
  if (Injected(TFileStep::Close) || !closed) fail("Cannot close file");
  if (Injected(TFileStep::Rename) || !MoveInPlace(FileName(), FTarget, FMayReplace)) {
    fail("Cannot replace file");
  }
  FCommitted = true;
  FReplaced = true;
  if (Injected(TFileStep::FlushFolder) || !FlushFolderOf(FTarget)) {
    throw Exception("Cannot flush the folder of file " + Quoted(FTarget) + ". " + SystemText());
  }
}

}  // namespace coffer
