// TFileStream on POSIX systems. The sharing bits of the file-open word have no POSIX
// counterpart and are ignored: other processes may open, read and write the file meanwhile.

#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // 64-bit off_t on 32-bit systems too: files beyond 4 GiB
#endif

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"

namespace coffer {

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace {

std::string ErrorText(int error) { return std::system_category().message(error); }

// Long names are shortened: a message must not grow with whatever name it was given.
std::string Quoted(const String& fileName) { return QuotedFileName(fileName); }

// Largest single read() or write(); Linux transfers at most about 2 GiB per call anyway.
constexpr int64_t kMaxTransfer = 0x40000000;

}  // namespace

TFileStream::TFileStream(const String& fileName, uint16_t mode) : FFileName(fileName) {
  const bool create = (mode & 0xFF00) == 0xFF00;
  const char* failure = create ? "Cannot create file " : "Cannot open file ";
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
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
        throw Exception(failure + Quoted(fileName) + ". " + ErrorText(EINVAL));
    }
  }
  // A NUL inside the name would silently open a different, shorter name.
  if (fileName.find(u'\0') != String::npos) {
    throw Exception(failure + Quoted(fileName) + ". " + ErrorText(EINVAL));
  }
  const std::string path = UTF16ToUTF8(fileName);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Exception(failure + Quoted(fileName) + ". " + ErrorText(errno));
  // open() succeeds on a directory for reading; refuse it here rather than fail on read.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Exception(failure + Quoted(fileName) + ". " + ErrorText(EISDIR));
  }
  FHandle = fd;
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
      throw Exception("Cannot read from file " + Quoted(FFileName) + ". " + ErrorText(errno));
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
      throw Exception("Cannot write to file " + Quoted(FFileName) + ". " + ErrorText(errno));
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
    throw Exception("Cannot seek in file " + Quoted(FFileName) + ". " + ErrorText(errno));
  }
  return static_cast<int64_t>(result);
}

int64_t TFileStream::GetSize() {
  struct stat st;
  if (::fstat(static_cast<int>(FHandle), &st) != 0) {
    throw Exception("Cannot get the size of file " + Quoted(FFileName) + ". " + ErrorText(errno));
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
    throw Exception("Cannot set the size of file " + Quoted(FFileName) + ". " + ErrorText(errno));
  }
  // Same rule as memory streams: the position stays unless it is now beyond the end.
  if (Seek(0, soCurrent) > newSize) Seek(newSize, soBeginning);
}

}  // namespace coffer
