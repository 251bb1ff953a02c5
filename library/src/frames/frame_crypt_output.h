// SPDX-License-Identifier: MIT
// Where a crypting object writes a new payload. Internal to the library.
#pragma once

#include <cstdint>
#include <memory>

#include "coffer/platform/stream.h"
#include "coffer/platform/temporary.h"

namespace coffer::detail {

// Payloads larger than this are crypted into a nameless temporary file, as compression
// spills its output, so that a transform of a large frame costs bounded memory.
inline constexpr int64_t kCryptedInMemory = int64_t{8} << 20;

// A stream for the output of an input of inputSize bytes: memory for a small one, a
// temporary file for a large one.
inline std::unique_ptr<TStream> CryptOutputFor(int64_t inputSize) {
  if (inputSize > kCryptedInMemory) return std::make_unique<TTemporaryFileStream>();
  return std::make_unique<TMemoryStream>();
}

}  // namespace coffer::detail
