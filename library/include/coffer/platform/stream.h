// SPDX-License-Identifier: MIT
// Byte streams: the abstract stream and its memory and file implementations.
//
// Every stream reads, writes and seeks with 64-bit sizes and positions. Misuse and I/O
// failures raise coffer::Exception; a short read is not an error (Read returns fewer bytes).
// Running out of memory raises std::bad_alloc, never coffer::Exception: growing a memory
// stream (Write, SetSize, SetCapacity, LoadFromStream, LoadFromFile) and CopyFrom's block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "coffer/CofferExport.h"
#include "coffer/platform/error.h"

namespace coffer {

using String = std::u16string;
class TFileSystem;

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Size of the blocks that whole-stream copies move at a time.
inline constexpr int64_t kCopyBlockSize = 0x100000;

// Position arithmetic that must not wrap (a hostile offset read from a file could otherwise
// turn into a small positive position): true when a + b does not fit, and sum is left alone.
[[nodiscard]] constexpr bool AddOverflows(int64_t a, int64_t b, int64_t& sum) noexcept {
  if (b > 0 ? a > INT64_MAX - b : a < INT64_MIN - b) return true;
  sum = a + b;
  return false;
}

class COFFER_EXPORT TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position from the beginning.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // The size in bytes; the default seeks to the end and back.
  virtual int64_t GetSize();
  // Changes the size; the default raises "<ClassName>.SetSize() not supported.".
  virtual void SetSize(int64_t newSize);
  // The class name used in messages ("TStream", "TMemoryStream", ...).
  virtual const char* ClassName() const { return "TStream"; }

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // Reads or writes exactly count bytes, raising "Stream read error" /
  // "Stream write error" when fewer were transferred.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies count bytes from source's current position into this stream, in blocks of
  // bufferSize bytes. A count of 0 copies the whole source from its position 0.
  // Returns the number of bytes copied; raises when the source ends early.
  int64_t CopyFrom(TStream& source, int64_t count, int64_t bufferSize = kCopyBlockSize);
};

// A stream over a memory block held elsewhere: reading and seeking, no growth.
// Positions beyond the end are allowed; a read there returns 0 bytes. Seeking before the
// start raises "Invalid stream position".
class COFFER_EXPORT TCustomMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  const char* ClassName() const override { return "TCustomMemoryStream"; }

  // The first byte of the block (nullptr when there is none).
  void* Memory() const { return FMemory; }
  // True for a window onto another stream (TVirtualMemoryStream), whose block is not its data.
  virtual bool IsWindow() const { return false; }

 protected:
  void SetPointer(void* memory, int64_t size);

  void* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A growable in-memory stream that owns its block.
class COFFER_EXPORT TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
  const char* ClassName() const override { return "TMemoryStream"; }

  // Frees the block: size, capacity and position become 0.
  virtual void Clear();
  // Replaces the content by the whole of stream (from its position 0); position 0 after.
  virtual void LoadFromStream(TStream& stream);
  // Writes the whole content to stream at stream's position.
  virtual void SaveToStream(TStream& stream);
  void LoadFromFile(const String& fileName);
  // Writes the whole content through a TFileReplacement (coffer/platform/replace.h): an
  // existing file is replaced only once the content is written whole, and stays as it was
  // when reading the content or writing the file raises.
  void SaveToFile(const String& fileName);
  // The same through files (coffer/platform/file_system.h) instead of the platform's.
  void LoadFromFile(const String& fileName, TFileSystem& files);
  void SaveToFile(const String& fileName, TFileSystem& files);

  int64_t Capacity() const { return FCapacity; }
  // Sets the allocated size; never below the current size.
  void SetCapacity(int64_t newCapacity);

 private:
  void Reallocate(int64_t newCapacity);
  int64_t FCapacity = 0;
};

// Windows-style file-open words: access in the low bits, sharing in bits 4 to 6.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFF00;

// A file opened with a file-open word. fmCreate (alone or with sharing bits) creates or
// truncates the file for reading and writing. Raises when the file cannot be opened.
// SetSize keeps the position unless it is beyond the new end, like a memory stream.
//
// The sharing bits say what other opens of the file may do while this one lasts, on Windows
// and on POSIX alike; an open that conflicts with one already there fails with "The file is
// in use by another process." On POSIX they are advisory locks (they bind every open of this
// library, not other programs): denying writing to others while reading takes a shared lock,
// anything else but fmShareDenyNone an exclusive one (a shared one when opened for reading
// only), and fmShareDenyNone takes none but still fails where another open denies its access.
// A regular file that was replaced while the open waited is opened again by its name, so the
// stream is on the file the name leads to. Devices, FIFOs and sockets take no lock.
class COFFER_EXPORT TFileStream : public TStream {
 public:
  TFileStream(const String& fileName, uint16_t mode);
  // The same, waiting up to waitMilliseconds for a conflicting open to go away.
  TFileStream(const String& fileName, uint16_t mode, int64_t waitMilliseconds);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  const char* ClassName() const override { return "TFileStream"; }

  const String& FileName() const { return FFileName; }
  // The system's handle of the open file (a descriptor, or a HANDLE on Windows); -1 once
  // closed. A stream that passes its calls on to another gives that one's.
  virtual intptr_t NativeHandle() const { return FHandle; }

 protected:
  // Takes over a handle opened elsewhere (TFileReplacement creates its file its own way).
  TFileStream(intptr_t handle, const String& fileName) : FFileName(fileName), FHandle(handle) {}
  // Hands the handle over to the caller, who closes it; the stream is unusable afterwards.
  intptr_t ReleaseHandle() {
    const intptr_t handle = FHandle;
    FHandle = -1;
    return handle;
  }

 private:
  friend class TKeptShareLock;
  String FFileName;
  intptr_t FHandle = -1;  // file descriptor, or a HANDLE on Windows
};

// Keeps the sharing lock of a file stream past the stream, so that the file can be closed and
// replaced by a new one with no other open getting in between. On POSIX a lock belongs to the
// open file, and a second handle keeps it; on Windows a file must be closed before it can be
// replaced, and nothing is kept.
class COFFER_EXPORT TKeptShareLock {
 public:
  explicit TKeptShareLock(const TFileStream& stream) noexcept;
  ~TKeptShareLock();
  TKeptShareLock(const TKeptShareLock&) = delete;
  TKeptShareLock& operator=(const TKeptShareLock&) = delete;

 private:
  intptr_t FHandle = -1;
};

}  // namespace coffer
