// SPDX-License-Identifier: MIT
// CRC-32 of zlib and IEEE 802.3 (reflected, polynomial 0xEDB88320).
//
// Error channels: CRC32UpdateFromStream lets stream errors through (coffer::Exception);
// StreamCRC32 catches them and answers false; the others cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coffer/CofferExport.h"
#include "coffer/platform/stream.h"

namespace coffer {

// Block size of CRC passes over streams.
inline constexpr int64_t kCRCBlockSize = 102400;

// Runs count bytes through the register crc: no initial value, no final inversion.
// The complete CRC of a buffer is ~CRC32Update-of(~0) ... i.e. start at 0xFFFFFFFF and
// invert at the end.
COFFER_EXPORT void CRC32Update(const void* data, size_t count, uint32_t& crc);
// Runs stream from its position to its end through the register, in 102400-byte blocks.
COFFER_EXPORT void CRC32UpdateFromStream(TStream& stream, uint32_t& crc);
// The complete CRC of stream from its position to its end. False (with the inversion of
// the register reached) for an empty stream or a read error.
COFFER_EXPORT bool StreamCRC32(TStream& stream, uint32_t& crc);
// The complete CRC of a buffer (0 for no bytes).
COFFER_EXPORT uint32_t CRC32(const void* data, size_t count);

}  // namespace coffer
