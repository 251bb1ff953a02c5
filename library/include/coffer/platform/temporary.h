// SPDX-License-Identifier: MIT
// Temporary storage on disk for data too large to hold in memory.
#pragma once

#include <cstdint>

#include "coffer/CofferExport.h"
#include "coffer/platform/stream.h"

namespace coffer {

// A read-write file stream on a new, empty file in the system's temporary folder (TMPDIR on
// POSIX, the user's temporary folder on Windows). The file has no name that another program
// could open, and it is gone when the stream is destroyed, or when the process dies.
// Raises Exception when no such file can be made. Messages about the stream call it name.
class COFFER_EXPORT TTemporaryFileStream : public TFileStream {
 public:
  explicit TTemporaryFileStream(const String& name = u"(temporary file)");
  const char* ClassName() const override { return "TTemporaryFileStream"; }

 private:
  TTemporaryFileStream(intptr_t handle, const String& name);
};

}  // namespace coffer
