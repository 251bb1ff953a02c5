// SPDX-License-Identifier: MIT
// Joining CRC-32 values without the bytes they were taken over.
#pragma once

#include <cstdint>

namespace coffer {

// The CRC-32 of A followed by B, from the CRC of A, the CRC of B and B's length (both
// CRCs complete: inverted before and after, as CRC32 returns them).
uint32_t CRC32Combine(uint32_t crcA, uint32_t crcB, int64_t lengthB);

}  // namespace coffer
