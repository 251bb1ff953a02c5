// SPDX-License-Identifier: MIT
#include "coffer/ReadMemoryStream.h"

#include <string>

namespace coffer {

TReadMemoryStream::TReadMemoryStream(const void* address, int64_t memorySize) {
  // The block stays the caller's and is only ever read: casting const away is safe here.
  SetPointer(const_cast<void*>(address), address != nullptr ? memorySize : 0);
}

int64_t TReadMemoryStream::Write(const void* /*buffer*/, int64_t /*count*/) {
  throw Exception(std::string(ClassName()) + " does not support Write().");
}

}  // namespace coffer
