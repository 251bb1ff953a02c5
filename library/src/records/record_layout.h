// SPDX-License-Identifier: MIT
// The container's byte layout: header fields, frame-record fields and flag bits, and the
// little-endian codec every fixed-width field goes through. The reader, the writer and the
// header code take their numbers from here only.
#pragma once

#include <cstdint>
#include <cstring>

#include "coffer/CofferTypes.h"

namespace coffer::layout {

// ---- Container header ----------------------------------------------------------------------
// magic (4), sub-format ID (4), major and minor version (1 + 1), flags (2), size field (8);
// then the CRC (4) and the global GUID (16) when their flags are set.
inline constexpr int64_t kHeaderFixedSize = kCofferHeaderFixedSize;
inline constexpr int64_t kHeaderMaxSize = kHeaderFixedSize + 4 + 16;
inline constexpr int kMagicSize = 4;
inline constexpr int kHeaderIDOffset = 4;
inline constexpr int kHeaderIDSize = 4;
inline constexpr int kHeaderMajorOffset = 8;
inline constexpr int kHeaderMinorOffset = 9;
inline constexpr int kHeaderFlagsOffset = 10;
inline constexpr int kHeaderSizeFieldOffset = 12;
inline constexpr int kHeaderCRCSize = 4;
inline constexpr int kHeaderGUIDSize = 16;
static_assert(kHeaderSizeFieldOffset + 8 == kCofferHeaderFixedSize);
static_assert(kHeaderMaxSize == kHeaderFixedSize + kHeaderCRCSize + kHeaderGUIDSize);
inline constexpr uint16_t kHeaderUTF8Names = 0x0001;
inline constexpr uint16_t kHeaderCRC = 0x0002;
inline constexpr uint16_t kHeaderGlobalGUID = 0x0004;

inline bool IsMagic(const uint8_t* bytes) {
  return std::memcmp(bytes, kCofferMagic.data(), kCofferMagic.size()) == 0;
}

// ---- Frame records -------------------------------------------------------------------------
// name, size (8), flags (2), frame type (1), then the optional fields in the order below.
inline constexpr int kFixedFieldsSize = 11;
inline constexpr int kGroupFieldSize = 8;
inline constexpr int kMethodFieldSize = 1;
inline constexpr int kGUIDFieldSize = 16;
inline constexpr int kDataLengthFieldSize = 8;
inline constexpr int kCRCFieldSize = 4;
inline constexpr int kSubSizeFieldSize = 8;

inline constexpr uint16_t kFlagDataLength = 0x0001;
inline constexpr uint16_t kFlagParent = 0x0002;
inline constexpr uint16_t kFlagEncrypted = 0x0004;
inline constexpr uint16_t kFlagCompressed = 0x0008;
inline constexpr uint16_t kFlagGroup = 0x0010;
inline constexpr uint16_t kFlagCRC = 0x0020;

// Encryption method bytes with a meaning of their own in record version 2.
inline constexpr uint8_t kMethodWithGUID = 255;  // the GUID follows
inline constexpr uint8_t kMethodGlobalGUID = 0;  // the header's global GUID applies

// Record layout of a container version: 0 (names only), 1, or 2 (versions 2 and up).
inline int RecordVersionOf(uint8_t MajorVersion) {
  return MajorVersion == 0 ? 0 : (MajorVersion == 1 ? 1 : 2);
}

// ---- Little-endian fields ------------------------------------------------------------------

inline uint64_t DecodeLE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void EncodeLE(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace coffer::layout
