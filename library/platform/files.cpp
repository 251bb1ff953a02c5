// SPDX-License-Identifier: MIT
// File-system helpers on POSIX and Windows.
#include <algorithm>
#include <string>

#include "coffer/platform/files.h"

#include "coffer/platform/text.h"
#include "platform/windows_api.h"

#ifdef _WIN32
#include <io.h>

#include <cwchar>
#else
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace coffer {

namespace {

// A NUL inside a name would make the system see a different, shorter name.
bool UsableName(const String& fileName) {
  // Empty names are refused too, so the helpers that check here answer missing, false or nullopt
  // without asking the system.
  return !fileName.empty() && fileName.find(u'\0') == String::npos;
}

#ifdef _WIN32
// wchar_t has 16 bits on Windows, like char16_t. The pointer is good only while text lives
// unchanged.
const wchar_t* Wide(const String& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Volume serial number and file index identify a file, like device and inode on POSIX.
bool FileIdentity(const String& fileName, BY_HANDLE_FILE_INFORMATION& info) {
  // No access rights are needed to query the identity; FILE_FLAG_BACKUP_SEMANTICS lets the
  // call succeed on directories too, which are then rejected.
  HANDLE handle =
      CreateFileW(Wide(fileName), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
#else
// stat follows symbolic links, so a link to a regular file gives the identity of that file.
bool FileIdentity(const String& fileName, struct stat& st) {
  return ::stat(UTF16ToUTF8(fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
#endif

}  // namespace

#ifdef _WIN32

bool FileExists(const String& fileName) { return FileKindOf(fileName) == TFileKind::kRegular; }

// Windows' devices (NUL, CON, COM1, ..., with any extension) are in every folder, and the
// system names their full path \\.\NAME. CON opens with an access right only, so the probe
// below would take it for a file it cannot open.
namespace {
bool IsDeviceName(const String& fileName) {
  // Room for the short device names only: the full path of NUL has 7 characters and that of COM1
  // has 8. A path that does not fit makes the call return the size it needs, at least 16, and a
  // failure returns 0; neither counts as a device.
  wchar_t full[16];
  const DWORD n = GetFullPathNameW(Wide(fileName), 16, full, nullptr);
  return n > 4 && n < 16 && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}
}  // namespace

TFileKind FileKindOf(const String& fileName) {
  if (!UsableName(fileName)) return TFileKind::kMissing;
  if (IsDeviceName(fileName)) return TFileKind::kOther;
  const DWORD attributes = GetFileAttributesW(Wide(fileName));
  if (attributes == INVALID_FILE_ATTRIBUTES) return TFileKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return TFileKind::kFolder;
  HANDLE handle =
      CreateFileW(Wide(fileName), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The attributes were readable, so something is there; a file that refuses even this open is
  // reported as regular rather than missing.
  if (handle == INVALID_HANDLE_VALUE) return TFileKind::kRegular;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_DISK ? TFileKind::kRegular : TFileKind::kOther;
}

bool NameTaken(const String& fileName) {
  // Folders count as taken too, unlike in FileExists.
  return UsableName(fileName) && GetFileAttributesW(Wide(fileName)) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const String& fileName) {
  return UsableName(fileName) && DeleteFileW(Wide(fileName)) != 0;
}

bool RenameFile(const String& oldName, const String& newName) {
  if (!UsableName(oldName) || !UsableName(newName)) return false;
  // An existing target is replaced, as rename does on POSIX. Copying is not allowed, so a move to
  // another volume fails, and write-through makes the call wait until the move is on disk.
  return MoveFileExW(Wide(oldName), Wide(newName),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {
TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  TFileIdentity identity;
  identity.Device = info.dwVolumeSerialNumber;
  // Windows splits 64-bit values in two: high 1 and low 5 give 4294967301. Widening before the
  // shift matters, as shifting a 32-bit value by 32 is undefined.
  identity.File = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.Size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  // Counted in units of 100 ns, whereas the POSIX version counts single nanoseconds. ChangeTime is
  // not filled in here.
  identity.WriteTime = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                            info.ftLastWriteTime.dwLowDateTime);
  return identity;
}
}  // namespace

std::optional<TFileIdentity> FileIdentityOf(const String& fileName) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!UsableName(fileName) || !FileIdentity(fileName, info)) return std::nullopt;
  return IdentityOf(info);
}

// The handle stays the caller's and is not closed. Folders give nullopt, as they do when looked up
// by name.
std::optional<TFileIdentity> FileIdentityOfHandle(intptr_t handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == -1 || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return IdentityOf(info);
}

// Compares the files and not the names, so two spellings or two hard links of one file match. A
// missing file matches nothing, not even its own name.
bool SameFile(const String& a, const String& b) {
  if (!UsableName(a) || !UsableName(b)) return false;
  BY_HANDLE_FILE_INFORMATION infoA, infoB;
  if (!FileIdentity(a, infoA) || !FileIdentity(b, infoB)) return false;
  // An index is unique only within its volume, hence the serial number as well.
  return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool IsTerminal(std::FILE* stream) { return stream != nullptr && _isatty(_fileno(stream)) != 0; }

std::optional<String> ReadHiddenLine(const char* prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails when input comes from a file or a pipe, so the function gives up before
  // showing a prompt.
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return std::nullopt;
  // Echo goes off before the prompt shows, so nothing typed after it is ever displayed.
  SetConsoleMode(in, (mode & ~DWORD{ENABLE_ECHO_INPUT}) | ENABLE_LINE_INPUT);
  // Standard error keeps the prompt out of output that may be redirected.
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  String line;
  bool ended = false;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(in, &c, 1, &read, nullptr) || read == 0) break;
    if (c == L'\n') {
      ended = true;
      break;
    }
    // In line mode Enter arrives as a carriage return and a line feed; the first is dropped and
    // the second ends the line.
    if (c != L'\r') line.push_back(static_cast<char16_t>(c));
  }
  // Reached after a failed read as well as after a full line; otherwise the console would stay
  // without echo.
  SetConsoleMode(in, mode);
  std::fputs("\n", stderr);
  // Input that stops before Enter gives nullopt, while Enter alone gives an empty string.
  if (!ended) return std::nullopt;
  return line;
}

String ExtractFileName(const String& fileName) {
  // Either separator counts, so "a\b/c.txt" gives "c.txt"; a name ending in a separator gives an
  // empty string.
  const size_t slash = fileName.find_last_of(u"/\\");
  return slash == String::npos ? fileName : fileName.substr(slash + 1);
}

#else

bool FileExists(const String& fileName) {
  struct stat st;
  return UsableName(fileName) && FileIdentity(fileName, st);
}

// Links are followed, so a link to a folder is a folder, and a link whose target is gone is
// missing although NameTaken still answers true for it.
TFileKind FileKindOf(const String& fileName) {
  struct stat st;
  if (!UsableName(fileName) || ::stat(UTF16ToUTF8(fileName).c_str(), &st) != 0) {
    return TFileKind::kMissing;
  }
  if (S_ISREG(st.st_mode)) return TFileKind::kRegular;
  return S_ISDIR(st.st_mode) ? TFileKind::kFolder : TFileKind::kOther;
}

bool NameTaken(const String& fileName) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link still takes up its name.
  return UsableName(fileName) && ::lstat(UTF16ToUTF8(fileName).c_str(), &st) == 0;
}

bool RemoveFile(const String& fileName) {
  // unlink removes a symbolic link and leaves the file it points to.
  return UsableName(fileName) && ::unlink(UTF16ToUTF8(fileName).c_str()) == 0;
}

bool RenameFile(const String& oldName, const String& newName) {
  if (!UsableName(oldName) || !UsableName(newName)) return false;
  // An existing target is replaced in one step, but a move to another file system fails.
  return ::rename(UTF16ToUTF8(oldName).c_str(), UTF16ToUTF8(newName).c_str()) == 0;
}

namespace {
TFileIdentity IdentityOf(const struct stat& st) {
  TFileIdentity identity;
  identity.Device = static_cast<uint64_t>(st.st_dev);
  identity.File = static_cast<uint64_t>(st.st_ino);
  identity.Size = static_cast<int64_t>(st.st_size);
  // Seconds and the rest are joined into nanoseconds: 2 s and 5 ns give 2000000005.
  identity.WriteTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The system moves this time on whenever content or attributes change, so it shows a rewrite
  // even if the write time was put back.
  identity.ChangeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return identity;
}
}  // namespace

std::optional<TFileIdentity> FileIdentityOf(const String& fileName) {
  struct stat st;
  if (!UsableName(fileName) || !FileIdentity(fileName, st)) return std::nullopt;
  return IdentityOf(st);
}

std::optional<TFileIdentity> FileIdentityOfHandle(intptr_t handle) {
  struct stat st;
  // fstat asks about the open file, so the answer holds even if its name has since been moved or
  // removed.
  if (handle < 0 || ::fstat(static_cast<int>(handle), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return IdentityOf(st);
}

bool SameFile(const String& a, const String& b) {
  if (!UsableName(a) || !UsableName(b)) return false;
  struct stat stA, stB;
  if (!FileIdentity(a, stA) || !FileIdentity(b, stB)) return false;
  // Inode numbers repeat between devices, so both parts must match.
  return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

bool IsTerminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) != 0; }

std::optional<String> ReadHiddenLine(const char* prompt) {
  termios saved{};
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
  // Echo goes off before the prompt shows, so nothing typed after it is ever displayed.
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still shows the line break when Enter is pressed, so nothing has to be printed for it
  // afterwards.
  quiet.c_lflag |= ECHONL;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  std::string line;
  bool ended = false;
  // c is an int so that EOF stays distinct from the byte 0xFF.
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    if (c == '\n') {
      ended = true;
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // Converted only once the line is complete, since a character can take several bytes, and before
  // those bytes are wiped.
  String text = UTF8ToUTF16(line);
  std::fill(line.begin(), line.end(), '\0');  // the key does not linger in a freed buffer
  if (!ended) return std::nullopt;
  return text;
}

String ExtractFileName(const String& fileName) {
  // Only the slash separates here: a backslash is an ordinary character in a POSIX name, so "a\b"
  // stays whole.
  const size_t slash = fileName.rfind(u'/');
  return slash == String::npos ? fileName : fileName.substr(slash + 1);
}

#endif

}  // namespace coffer
