// SPDX-License-Identifier: MIT
// TFileStream on POSIX systems. The sharing bits of the file-open word become
// open-file-description locks (fcntl F_OFD_SETLK), which conflict between any two opens of a
// file, within one process too, as Windows' sharing modes do. They are advisory: they bind the
// programs that ask for them (every open of this library does), not others.

#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // 64-bit off_t on 32-bit systems too: files beyond 4 GiB
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_SETLK
#endif

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "platform/file_lock.h"

namespace coffer {

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace {

using platform::TLockResult;

std::string ErrorText(int error) { return std::system_category().message(error); }

// Long names are shortened: a message must not grow with whatever name it was given.
std::string Quoted(const String& fileName) { return QuotedFileName(fileName); }

// Largest single read() or write(); Linux transfers at most about 2 GiB per call anyway.
constexpr int64_t kMaxTransfer = 0x40000000;

constexpr const char* kInUseText = "The file is in use by another process.";
constexpr short kNoLock = -1;

// What an open asks of the others: a lock to hold for the stream's life, and the lock type a
// conflicting holder would stand in the way of (F_OFD_GETLK asks without taking).
struct TShareLock {
  short type;   // F_RDLCK, F_WRLCK or kNoLock
  short probe;  // for kNoLock: the type whose conflicts refuse the open
};

// Windows' sharing modes on one reader-writer lock per file: whoever denies writing holds it
// shared while reading only, exclusively while writing; whoever denies reading or everything
// holds it exclusively (shared when opened for reading only, since an exclusive lock needs a
// writable descriptor); sharing everything holds nothing and only checks that nobody denies
// what it asks for.
TShareLock ShareLockFor(uint16_t mode) {
  const bool create = (mode & 0xFF00) == 0xFF00;
  const bool writes = create || (mode & 0x3) != fmOpenRead;
  switch (mode & 0xF0) {
    case fmShareDenyNone:
      return {kNoLock, writes ? short{F_WRLCK} : short{F_RDLCK}};
    default:  // compatibility, exclusive, deny write, deny read
      return {writes ? short{F_WRLCK} : short{F_RDLCK}, kNoLock};
  }
}

TLockResult TakeShareLock(int fd, const TShareLock& lock) {
  return lock.type != kNoLock ? platform::LockWholeFile(fd, lock.type)
                              : platform::LockWholeFile(fd, lock.probe, /*probeOnly=*/true);
}

}  // namespace

TFileStream::TFileStream(const String& fileName, uint16_t mode) : TFileStream(fileName, mode, 0) {}

TFileStream::TFileStream(const String& fileName, uint16_t mode, int64_t waitMilliseconds)
    : FFileName(fileName) {
  const bool create = (mode & 0xFF00) == 0xFF00;
  const char* failure = create ? "Cannot create file " : "Cannot open file ";
  int flags = O_CLOEXEC;
  if (create) {
    // Truncated only once the lock is ours: a file another process holds stays whole.
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (mode & 0x3) {
      case fmOpenRead:
        flags |= O_RDONLY;
        break;
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        throw Exception(failure + Quoted(fileName) + ". ", ErrorText(EINVAL));
    }
  }
  // A NUL inside the name would silently open a different, shorter name.
  if (fileName.find(u'\0') != String::npos) {
    throw Exception(failure + Quoted(fileName) + ". ", ErrorText(EINVAL));
  }
  const std::string path = UTF16ToUTF8(fileName);
  const TShareLock lock = ShareLockFor(mode);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max<int64_t>(0, waitMilliseconds));
  for (int reopened = 0;; ++reopened) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Exception(failure + Quoted(fileName) + ". ", ErrorText(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      throw Exception(failure + Quoted(fileName) + ". ", ErrorText(error));
    }
    // open() succeeds on a directory for reading; refuse it here rather than fail on read.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw Exception(failure + Quoted(fileName) + ". ", ErrorText(EISDIR));
    }
    if (S_ISREG(st.st_mode)) {
      const TLockResult locked = TakeShareLock(fd, lock);
      if (locked != TLockResult::kTaken) {
        const int error = errno;
        ::close(fd);
        if (locked == TLockResult::kFailed) {
          throw Exception(failure + Quoted(fileName) + ". ", ErrorText(error));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          throw Exception(failure + Quoted(fileName) + ". ", kInUseText);
        }
        const struct timespec pause = {0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        continue;
      }
      // The holder we waited for may have replaced the file meanwhile: the lock must be on
      // the file the name leads to now, or a second editor would read the old content.
      struct stat now;
      if (lock.type != kNoLock && reopened < 1000 &&
          (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        ::close(fd);
        continue;
      }
      if (create && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        throw Exception(failure + Quoted(fileName) + ". ", ErrorText(error));
      }
    }
    FHandle = fd;
    return;
  }
}

TKeptShareLock::TKeptShareLock(const TFileStream& stream) noexcept {
  const intptr_t handle = stream.NativeHandle();
  if (handle >= 0) FHandle = ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
}

TKeptShareLock::~TKeptShareLock() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(static_cast<int>(FHandle), out + done,
                             static_cast<size_t>(std::min(count - done, kMaxTransfer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot read from file " + Quoted(FFileName) + ". ", ErrorText(errno));
    }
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
    const ssize_t n = ::write(static_cast<int>(FHandle), in + done,
                              static_cast<size_t>(std::min(count - done, kMaxTransfer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot write to file " + Quoted(FFileName) + ". ", ErrorText(errno));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence;
  switch (origin) {
    case soBeginning:
      whence = SEEK_SET;
      break;
    case soCurrent:
      whence = SEEK_CUR;
      break;
    case soEnd:
      whence = SEEK_END;
      break;
    default:
      throw Exception("Invalid stream position");
  }
  const off_t result = ::lseek(static_cast<int>(FHandle), static_cast<off_t>(offset), whence);
  if (result < 0) {
    if (errno == EINVAL || errno == EOVERFLOW) throw Exception("Invalid stream position");
    throw Exception("Cannot seek in file " + Quoted(FFileName) + ". ", ErrorText(errno));
  }
  return static_cast<int64_t>(result);
}

int64_t TFileStream::GetSize() {
  struct stat st;
  if (::fstat(static_cast<int>(FHandle), &st) != 0) {
    throw Exception("Cannot get the size of file " + Quoted(FFileName) + ". ", ErrorText(errno));
  }
  return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw Exception("Invalid stream size");
  int rc;
  do {
    rc = ::ftruncate(static_cast<int>(FHandle), static_cast<off_t>(newSize));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    throw Exception("Cannot set the size of file " + Quoted(FFileName) + ". ", ErrorText(errno));
  }
  // Same rule as memory streams: the position stays unless it is now beyond the end.
  if (Seek(0, soCurrent) > newSize) Seek(newSize, soBeginning);
}

}  // namespace coffer
