// SPDX-License-Identifier: MIT
// TFileStream on Windows, through the wide-character file API.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "platform/windows_api.h"

namespace coffer {

namespace {

// Opens, reads, writes, positions and resizes a disk file through Win32 calls, turning a failed
// call into an Exception that names the file and the system's reason. The constructor maps the
// mode word to access and sharing flags and leaves the open handle in FHandle. The other
// operations share that handle and its single file position, and the destructor closes it. Read
// and Write split large requests and can return fewer bytes than asked. SetSize is built on Seek,
// because Windows cuts or extends a file at its current position.
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) {
    message = UTF16ToUTF8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
  }
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break, which has no place inside an exception text.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  // An error code the system has no text for still yields a message, so 12345 could read "System
  // error 12345."
  if (message.empty()) message = "System error " + std::to_string(error) + ".";
  return message;
}

// Long names are shortened: a message must not grow with whatever name it was given.
std::string Quoted(const String& fileName) { return QuotedFileName(fileName); }

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// ReadFile and WriteFile take 32-bit counts.
constexpr int64_t kMaxTransfer = 0x40000000;

}  // namespace

TFileStream::TFileStream(const String& fileName, uint16_t mode) : TFileStream(fileName, mode, 0) {}

TFileStream::TFileStream(const String& fileName, uint16_t mode, int64_t waitMilliseconds)
    : FFileName(fileName) {
  // The whole high byte must be set to mean create; the low byte still chooses the sharing below.
  const bool create = (mode & 0xFF00) == 0xFF00;
  const char* failure = create ? "Cannot create file " : "Cannot open file ";
  DWORD access;
  // Creating ignores the two access bits and asks for both reading and writing.
  switch (create ? fmOpenReadWrite : (mode & 0x3)) {
    case fmOpenRead:
      access = GENERIC_READ;
      break;
    case fmOpenWrite:
      access = GENERIC_WRITE;
      break;
    case fmOpenReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      throw Exception(failure + Quoted(fileName) + ". ", ErrorText(ERROR_INVALID_PARAMETER));
  }
  DWORD share;
  // The mode names what others are denied while Windows wants what they are allowed, so denying
  // writes becomes FILE_SHARE_READ. FILE_SHARE_DELETE is not among the choices, so others cannot
  // delete or rename the file while it is open.
  switch (mode & 0xF0) {
    case fmShareDenyWrite:
      share = FILE_SHARE_READ;
      break;
    case fmShareDenyRead:
      share = FILE_SHARE_WRITE;
      break;
    case fmShareDenyNone:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    default:  // compatibility and exclusive: no sharing
      share = 0;
      break;
  }
  // A NUL inside the name would silently open a different, shorter name.
  if (fileName.find(u'\0') != String::npos) {
    throw Exception(failure + Quoted(fileName) + ". ", ErrorText(ERROR_INVALID_NAME));
  }
  // A negative wait counts as 0. The file is tried once before the deadline matters, so a wait of
  // 0 means one attempt.
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(std::max<int64_t>(0, waitMilliseconds));
  HANDLE handle;
  for (;;) {
    handle = CreateFileW(reinterpret_cast<const wchar_t*>(fileName.c_str()), access, share, nullptr,
                         create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    // Only a sharing violation is worth waiting for, as the other process may close the file. With
    // a wait of 50 ms the open is retried about every 20 ms until the deadline has passed.
    if (error == ERROR_SHARING_VIOLATION && GetTickCount64() >= deadline) {
      // The same words on every system, whatever the system's own text says.
      throw Exception(failure + Quoted(fileName) + ". ", "The file is in use by another process.");
    }
    if (error != ERROR_SHARING_VIOLATION) {
      throw Exception(failure + Quoted(fileName) + ". ", ErrorText(error));
    }
    Sleep(20);
  }
  FHandle = reinterpret_cast<intptr_t>(handle);
}

// Both members are empty: on Windows the sharing flags given to CreateFileW last until the handle
// closes, so there is nothing more to hold.
TKeptShareLock::TKeptShareLock(const TFileStream&) noexcept {}
TKeptShareLock::~TKeptShareLock() = default;

TFileStream::~TFileStream() {
  // -1 marks a stream without a handle of its own, as when a derived class forwards to another
  // stream.
  if (FHandle != -1) CloseHandle(Handle(FHandle));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    DWORD n = 0;
    // A request for 2.5 GiB goes out as 1 GiB, 1 GiB and 0.5 GiB; without the cap the cast to
    // DWORD would drop the high bits.
    const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    if (!ReadFile(Handle(FHandle), out + done, want, &n, nullptr)) {
      const DWORD error = GetLastError();
      // A pipe whose writer has closed is treated as the end of the data, so the bytes already
      // gathered are returned.
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      throw Exception("Cannot read from file " + Quoted(FFileName) + ". ", ErrorText(error));
    }
    // Success with zero bytes is how ReadFile reports the end of a file.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    if (!WriteFile(Handle(FHandle), in + done, want, &n, nullptr)) {
      throw Exception("Cannot write to file " + Quoted(FFileName) + ". ",
                      ErrorText(GetLastError()));
    }
    // Without this stop, a call that succeeds but takes nothing would loop forever; the caller
    // sees the short count instead.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  DWORD method;
  switch (origin) {
    case soBeginning:
      method = FILE_BEGIN;
      break;
    case soCurrent:
      method = FILE_CURRENT;
      break;
    case soEnd:
      method = FILE_END;
      break;
    default:
      throw Exception("Invalid stream position");
  }
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(Handle(FHandle), distance, &result, method)) {
    const DWORD error = GetLastError();
    // A target before the start of the file is the caller's mistake, so it gets the plain message
    // without a file name.
    if (error == ERROR_NEGATIVE_SEEK || error == ERROR_INVALID_PARAMETER) {
      throw Exception("Invalid stream position");
    }
    throw Exception("Cannot seek in file " + Quoted(FFileName) + ". ", ErrorText(error));
  }
  return result.QuadPart;
}

int64_t TFileStream::GetSize() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(FHandle), &size)) {
    throw Exception("Cannot get the size of file " + Quoted(FFileName) + ". ",
                    ErrorText(GetLastError()));
  }
  return size.QuadPart;
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw Exception("Invalid stream size");
  const int64_t position = Seek(0, soCurrent);
  Seek(newSize, soBeginning);
  if (!SetEndOfFile(Handle(FHandle))) {
    // Saved before the Seek that restores the position, since that call can overwrite the thread's
    // last error.
    const DWORD error = GetLastError();
    Seek(position, soBeginning);
    throw Exception("Cannot set the size of file " + Quoted(FFileName) + ". ", ErrorText(error));
  }
  // Same rule as memory streams: the position stays unless it is now beyond the end.
  Seek(std::min(position, newSize), soBeginning);
}

}  // namespace coffer
