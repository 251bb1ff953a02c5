// SPDX-License-Identifier: MIT
// TFileReplacement on POSIX and Windows.
#include "coffer/platform/replace.h"

#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "platform/windows_api.h"

#ifndef _WIN32
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_SETLK
#endif
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"
#endif

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace coffer {
namespace {

// What a save finds at its target's name.
enum class TTargetKind { kFile /* a regular file, or nothing yet */, kFolder, kDevice, kDisk };

std::string Quoted(const String& fileName) { return QuotedFileName(fileName); }

// A NUL inside a name would make the system see a different, shorter name.
void RequireUsableName(const String& fileName) {
  if (fileName.empty() || fileName.find(u'\0') != String::npos) {
    throw Exception("Cannot create file " + Quoted(fileName) + ". ", "Invalid file name.");
  }
}

// Temporary files are "<target>.~<12 hex digits>.tmp": a name of each replacement's own,
// and one that a later replacement recognises as a leftover.
constexpr char16_t kTemporaryMark[] = u".~";
constexpr char16_t kTemporarySuffix[] = u".tmp";
constexpr size_t kTemporaryDigits = 12;

String TemporaryNameFor(const String& target) {
  static thread_local std::mt19937_64 random{std::random_device{}() ^
                                             (static_cast<uint64_t>(std::random_device{}()) << 32)};
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  String name = target + kTemporaryMark;
  uint64_t bits = random();
  for (size_t i = 0; i < kTemporaryDigits; ++i, bits >>= 4) name += kHex[bits & 0xF];
  return name + kTemporarySuffix;
}

// Whether entry (a name in the target's folder) is a temporary file of a replacement of the
// file called base.
bool IsTemporaryOf(std::u16string_view entry, std::u16string_view base) {
  const size_t mark = std::char_traits<char16_t>::length(kTemporaryMark);
  const size_t suffix = std::char_traits<char16_t>::length(kTemporarySuffix);
  if (entry.size() != base.size() + mark + kTemporaryDigits + suffix) return false;
  if (entry.substr(0, base.size()) != base || entry.substr(base.size(), mark) != kTemporaryMark ||
      entry.substr(entry.size() - suffix) != kTemporarySuffix) {
    return false;
  }
  for (char16_t c : entry.substr(base.size() + mark, kTemporaryDigits)) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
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

// Another process's file, or one planted there, makes CREATE_NEW fail: the caller takes
// another name. Shared with nobody, the file cannot be removed while it is written.
intptr_t CreateExclusive(const String& temporary, const String&, bool& taken) {
  taken = false;
  HANDLE handle = CreateFileW(Wide(temporary), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return -1;
  }
  return reinterpret_cast<intptr_t>(handle);
}

// What stands at the name: a device (NUL, CON, a named pipe) is written in place.
TTargetKind KindOfTarget(const String& target) {
  switch (FileKindOf(target)) {
    case TFileKind::kFolder:
      return TTargetKind::kFolder;
    case TFileKind::kOther:
      return TTargetKind::kDevice;
    default:
      return TTargetKind::kFile;
  }
}

// -1 with the error set when the device cannot be opened for writing.
intptr_t OpenDeviceInPlace(const String& target) {
  HANDLE handle = CreateFileW(Wide(target), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

// Windows itself refuses to replace a file that another handle does not share.
bool InUseByOthers(const String&) { return false; }

// Leftovers of killed runs: a file still open elsewhere cannot be deleted, so only those
// nobody holds go.
void RemoveLeftovers(const String& target) {
  const size_t slash = target.find_last_of(u"\\/");
  const String folder = slash == String::npos ? String() : target.substr(0, slash + 1);
  const String base = slash == String::npos ? target : target.substr(slash + 1);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(target + kTemporaryMark + u"*" + kTemporarySuffix), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const String name(reinterpret_cast<const char16_t*>(found.cFileName));
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryOf(name, base)) {
      DeleteFileW(Wide(folder + name));
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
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
  std::string name = UTF16ToUTF8(target);
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  if (char* real = ::realpath(name.c_str(), nullptr)) {
    String resolved = UTF8ToUTF16(real);
    ::free(real);
    return resolved;
  }
  // A link that leads nowhere yet: follow it by hand to the name it ends at, so that the
  // file it names is created there and the link stays a link.
  for (int hops = 0; hops < 40 && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    std::string next(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), next.data(), next.size());
    if (n <= 0 || static_cast<size_t>(n) >= next.size()) return target;
    next.resize(static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) next = name.substr(0, slash + 1) + next;
    }
    name = next;
  }
  return UTF8ToUTF16(name);
}

// An exclusive lock on a descriptor open for writing; false when another holds one.
bool LockExclusive(int fd) {
  return platform::LockWholeFile(fd, F_WRLCK) != platform::TLockResult::kInUse;
}

// Whether the file at name is still the one open as fd.
bool StillNamed(const std::string& name, int fd) {
  struct stat byName, byHandle;
  return ::lstat(name.c_str(), &byName) == 0 && ::fstat(fd, &byHandle) == 0 &&
         byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino;
}

// Creates the temporary file and locks it, so that no other replacement takes it for a
// leftover. Whatever stands at the name already (another process's file, a planted link)
// makes it fail with taken set: the caller takes another name.
intptr_t CreateExclusive(const String& temporary, const String& target, bool& taken) {
  taken = false;
  const std::string name = UTF16ToUTF8(temporary);
  struct stat old;
  const bool replacing = ::stat(UTF16ToUTF8(target).c_str(), &old) == 0 && S_ISREG(old.st_mode);
  int fd;
  do {
    // Private until it has the old file's bits: never readable by more than the old file.
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                replacing ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    taken = errno == EEXIST;
    return -1;
  }
  // A replacement cleaning up may have taken the new file for a leftover between the open
  // and the lock: then it is not ours to write any more.
  if (!LockExclusive(fd) || !StillNamed(name, fd)) {
    ::close(fd);
    taken = true;
    return -1;
  }
  if (!replacing) return fd;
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

// What stands at the name: a character device, FIFO or socket is written in place.
TTargetKind KindOfTarget(const String& target) {
  struct stat st;
  if (::stat(UTF16ToUTF8(target).c_str(), &st) != 0) return TTargetKind::kFile;
  if (S_ISDIR(st.st_mode)) return TTargetKind::kFolder;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    return TTargetKind::kDevice;
  }
  return S_ISBLK(st.st_mode) ? TTargetKind::kDisk : TTargetKind::kFile;
}

// -1 with errno set when the device cannot be opened for writing. A FIFO waits here for its
// reader, as a shell's redirection does.
intptr_t OpenDeviceInPlace(const String& target) {
  int fd;
  do {
    fd = ::open(UTF16ToUTF8(target).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether another open holds the regular file at target in a mode that denies writing.
bool InUseByOthers(const String& target) {
  const int fd = ::open(UTF16ToUTF8(target).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool held =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      platform::LockWholeFile(fd, F_WRLCK, /*probeOnly=*/true) == platform::TLockResult::kInUse;
  ::close(fd);
  return held;
}

// Leftovers of killed runs: a temporary file whose lock can be taken has nobody writing it.
void RemoveLeftovers(const String& target) {
  std::string path = UTF16ToUTF8(target);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string baseName = slash == std::string::npos ? path : path.substr(slash + 1);
  const String base = UTF8ToUTF16(baseName);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    // Most names of a large folder differ in their first bytes: no conversion for them.
    if (std::strncmp(entry->d_name, baseName.c_str(), baseName.size()) != 0 ||
        !IsTemporaryOf(UTF8ToUTF16(entry->d_name), base)) {
      continue;
    }
    const std::string name = folder + "/" + entry->d_name;
    const int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockExclusive(fd) && StillNamed(name, fd)) {
      ::unlink(name.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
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

String ReplacedFileName(const String& target) {
  return target.empty() || target.find(u'\0') != String::npos ? target : Resolve(target);
}

TFileReplacement::TPrepared TFileReplacement::Prepare(const String& target, bool mayReplace,
                                                      const String& holder, bool regularFilesOnly) {
  RequireUsableName(target);
  // A device is opened by the name given: a link to one (/dev/stdout onto a pipe) may lead
  // to no name at all.
  TPrepared prepared{target, String(), -1, false};
  const TTargetKind kind = KindOfTarget(target);
  if (kind == TTargetKind::kFolder) {
    throw Exception("Cannot create file " + Quoted(target) + ". ", "It is a folder.");
  }
  if (kind != TTargetKind::kFile) {
    // Checked before the open: opening a FIFO waits for a reader that may never come.
    if (regularFilesOnly) {
      throw Exception("Cannot create file " + Quoted(target) + ". ", "It is not a regular file.");
    }
    if (kind == TTargetKind::kDisk) {  // writing over a disk is never what a file save means
      throw Exception("Cannot open file " + Quoted(target) + ". ",
                      std::system_category().message(ENOTSUP));
    }
    // Writing to a device replaces nothing: it needs no leave to replace.
    prepared.handle = OpenDeviceInPlace(target);
    if (prepared.handle == -1) {
      throw Exception("Cannot open file " + Quoted(target) + ". ", SystemText());
    }
    prepared.temporary = prepared.target;
    prepared.inPlace = true;
    return prepared;
  }
  prepared.target = Resolve(target);
  const bool exists = FileExists(prepared.target);
  // Without leave to replace, a link at the name is refused too, even one leading nowhere.
  if (!mayReplace && (exists || NameTaken(target))) {
    throw Exception("Cannot create file " + Quoted(target) + ". ", "The file exists.");
  }
  if (exists && (holder.empty() || !SameFile(prepared.target, holder)) &&
      InUseByOthers(prepared.target)) {
    throw Exception("Cannot replace file " + Quoted(target) + ". ",
                    "The file is in use by another process.");
  }
  for (int tries = 0;; ++tries) {
    String temporary = TemporaryNameFor(prepared.target);
    if (!holder.empty() && SameFile(temporary, holder)) continue;
    bool taken = false;
    prepared.handle = CreateExclusive(temporary, prepared.target, taken);
    if (prepared.handle != -1) {
      prepared.temporary = std::move(temporary);
      return prepared;
    }
    if (!taken || tries == 100) {
      throw Exception("Cannot create file " + Quoted(temporary) + ". ", SystemText());
    }
  }
}

TFileReplacement::TFileReplacement(const String& target, bool mayReplace, const String& holder,
                                   bool regularFilesOnly)
    : TFileReplacement(Prepare(target, mayReplace, holder, regularFilesOnly), mayReplace) {}

TFileReplacement::TFileReplacement(TPrepared prepared, bool mayReplace)
    : TFileStream(prepared.handle, prepared.temporary),
      FTarget(std::move(prepared.target)),
      FMayReplace(mayReplace),
      FInPlace(prepared.inPlace) {}

TFileReplacement::TFileReplacement(const String& temporary, const String& target, bool inPlace)
    : TFileStream(-1, temporary),
      FTarget(target),
      FMayReplace(true),
      FInPlace(inPlace),
      FCommitted(true) {}  // nothing of its own to discard

TFileReplacement::~TFileReplacement() {
  if (!FCommitted) Discard();
}

void TFileReplacement::Discard() noexcept {
  const intptr_t handle = ReleaseHandle();
  if (handle != -1) CloseNative(handle);
  if (!FInPlace) RemoveNative(FileName());  // a device is never removed
}

void TFileReplacement::Commit() {
  if (FCommitted) return;
  auto fail = [this](const std::string& what) {
    const std::string text = SystemText();
    Discard();
    FCommitted = true;  // nothing is left to discard
    throw Exception(what + " " + Quoted(FTarget) + ". ", text);
  };
  if (NativeHandle() == -1) fail("Cannot write file");
  if (FInPlace) {
    // A device keeps what was written to it; there is no file to flush or rename.
    const bool closed = CloseNative(ReleaseHandle());
    if (!closed) fail("Cannot close file");
    FCommitted = FReplaced = true;
    return;
  }
  if (!FlushHandle(NativeHandle())) fail("Cannot flush file");
  {
    // The temporary file stays locked until it is in place, so that no other replacement
    // takes it for a leftover meanwhile (where a second handle can hold the lock).
    TKeptShareLock kept(*this);
    const intptr_t handle = ReleaseHandle();
    // A failed close may have lost written data: the new file is not trusted.
    const bool closed = CloseNative(handle);
    if (!closed) fail("Cannot close file");
    if (!MoveInPlace(FileName(), FTarget, FMayReplace)) {
      fail("Cannot replace file");
    }
  }
  FCommitted = true;
  FReplaced = true;
  RemoveLeftovers(FTarget);
  if (!FlushFolderOf(FTarget)) {
    throw Exception("Cannot flush the folder of file " + Quoted(FTarget) + ". ", SystemText());
  }
}

}  // namespace coffer
