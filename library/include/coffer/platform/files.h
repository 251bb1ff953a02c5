// SPDX-License-Identifier: MIT
// File-system helpers. File names are UTF-16 text, like every text of the library.
//
// Error channels: a Boolean answer (false when the file is missing or the step failed);
// nothing here raises but std::bad_alloc.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "coffer/CofferExport.h"

namespace coffer {

using String = std::u16string;

// True for an existing regular file (links followed); false for folders and devices.
COFFER_EXPORT bool FileExists(const String& fileName);
// What a name leads to, symbolic links followed: nothing, a regular file, a folder, or
// anything else (a device, a FIFO, a socket).
enum class TFileKind { kMissing, kRegular, kFolder, kOther };
COFFER_EXPORT TFileKind FileKindOf(const String& fileName);
// True when anything at all stands at the name, a link that leads nowhere included.
COFFER_EXPORT bool NameTaken(const String& fileName);
// Deletes a file; false when it could not be deleted. Not called DeleteFile, which
// windows.h defines as a macro.
COFFER_EXPORT bool RemoveFile(const String& fileName);
// Renames a file, replacing newName in one atomic step when it exists; false on failure.
COFFER_EXPORT bool RenameFile(const String& oldName, const String& newName);
// True when both names lead to the same existing file (decided by file identity, not by
// spelling); false when either does not exist.
COFFER_EXPORT bool SameFile(const String& a, const String& b);
// Which regular file a name or an open file is, with what changes when it is written:
// device and inode (the volume serial number and file index on Windows), size, last write
// time and, on POSIX, status change time (both in the system's own units). Two identities
// are equal only for the same file unchanged between the two looks.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t File = 0;
  int64_t Size = 0;
  int64_t WriteTime = 0;
  int64_t ChangeTime = 0;
  bool SameFile(const TFileIdentity& other) const {
    return Device == other.Device && File == other.File;
  }
  bool operator==(const TFileIdentity&) const = default;
};
// Empty when the name (links followed) leads to no regular file.
COFFER_EXPORT std::optional<TFileIdentity> FileIdentityOf(const String& fileName);
// The same for an open file: a descriptor, or a HANDLE on Windows (TFileStream::NativeHandle).
COFFER_EXPORT std::optional<TFileIdentity> FileIdentityOfHandle(intptr_t handle);
// True when the stream is a terminal (a console on Windows) rather than a file or a pipe.
COFFER_EXPORT bool IsTerminal(std::FILE* stream);
// Writes prompt to standard error and reads one line from the terminal on standard input
// without showing what is typed (for a key). nullopt when standard input is not a terminal or
// ends before a line. The line break is not part of the answer.
COFFER_EXPORT std::optional<String> ReadHiddenLine(const char* prompt);
// The last path component ("dir/a.txt" -> "a.txt"); '\\' separates too on Windows.
COFFER_EXPORT String ExtractFileName(const String& fileName);

}  // namespace coffer
