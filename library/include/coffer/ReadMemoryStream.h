// SPDX-License-Identifier: MIT
// A read-only stream over a memory block that stays the caller's.
//
// Error channels: as every stream (platform/stream.h), failures and misuse raise
// coffer::Exception.
#pragma once

#include <cstdint>

#include "coffer/CofferExport.h"
#include "coffer/platform/stream.h"

namespace coffer {

class COFFER_EXPORT TReadMemoryStream : public TCustomMemoryStream {
 public:
  TReadMemoryStream(const void* address, int64_t memorySize);
  // Raises "TReadMemoryStream does not support Write().".
  int64_t Write(const void* buffer, int64_t count) override;
  const char* ClassName() const override { return "TReadMemoryStream"; }
};

}  // namespace coffer
