// SPDX-License-Identifier: MIT
// Whole-file open-file-description locks (internal to the library, POSIX only). They conflict
// between any two opens of a file, within one process too, as Windows' sharing modes do, and
// are advisory: they bind the programs that ask for them (every open of this library does).
#pragma once

#ifndef _WIN32

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_SETLK
#endif
#include <errno.h>
#include <fcntl.h>

#include <cstring>

namespace coffer::platform {

enum class TLockResult { kTaken, kInUse, kFailed };

// Takes a lock of type (F_RDLCK or F_WRLCK) on the whole file open as fd, or, with probeOnly,
// only asks whether another open holds a lock that conflicts with one: kInUse then. A file
// system without locks (some network and FUSE ones) answers kTaken: there is nothing to honour.
inline TLockResult LockWholeFile(int fd, short type, bool probeOnly = false) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_whence = SEEK_SET;  // the whole file: start 0, length 0
  fl.l_type = type;
  int rc;
  do {
    rc = ::fcntl(fd, probeOnly ? F_OFD_GETLK : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EAGAIN || errno == EACCES) return TLockResult::kInUse;
    if (errno == EINVAL || errno == ENOLCK || errno == ENOTSUP || errno == ENOSYS) {
      return TLockResult::kTaken;
    }
    return TLockResult::kFailed;
  }
  if (probeOnly && fl.l_type != F_UNLCK) {
    errno = EAGAIN;
    return TLockResult::kInUse;
  }
  return TLockResult::kTaken;
}

}  // namespace coffer::platform

#endif
