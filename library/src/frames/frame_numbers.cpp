// SPDX-License-Identifier: MIT
// Fixed-width content of a frame: integers, floats, date-times, file times and GUIDs.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "coffer/CofferFrames.h"
#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "src/base/guard.h"
#include "src/storage/payload_io.h"

namespace coffer {

using namespace payload;

namespace {

// Keeps the low Width bytes of Value, lowest first, so the 16-bit value -2 arrives as 0xFFFE and
// is stored as FE FF. The signed setters cast to the unsigned type of the same width before
// calling, so a negative number is widened with zeros, not sign bits.
TCofferFrame* StoreLE(TCofferFrame& Frame, uint64_t Value, int Width, int FrameType) {
  return Guarded(nullptr, [&] {
    TBytes out;
    AppendLE(out, Value, Width);
    return StorePayload(Frame, out, FrameType);
  });
}

// The first Width bytes as an unsigned little-endian number, missing bytes zero.
uint64_t LoadLE(TCofferFrame& Frame, int Width) {
  // Width may be at most 8, the size of this buffer.
  uint8_t bytes[8];
  ReadPayloadHead(Frame, bytes, Width);
  uint64_t value = 0;
  // Starts at the highest byte, so that each shift makes room for the next lower one: 34 12
  // becomes 0x12, then 0x1234.
  for (int i = Width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

TCofferFrame* TCofferFrame::SetInteger8(int8_t Value) noexcept {
  return StoreLE(*this, static_cast<uint8_t>(Value), 1, cfftInteger8);
}
TCofferFrame* TCofferFrame::SetIntegerU8(uint8_t Value) noexcept {
  return StoreLE(*this, Value, 1, cfftIntegerU8);
}
TCofferFrame* TCofferFrame::SetInteger16(int16_t Value) noexcept {
  return StoreLE(*this, static_cast<uint16_t>(Value), 2, cfftInteger16);
}
TCofferFrame* TCofferFrame::SetIntegerU16(uint16_t Value) noexcept {
  return StoreLE(*this, Value, 2, cfftIntegerU16);
}
TCofferFrame* TCofferFrame::SetInteger32(int32_t Value) noexcept {
  return StoreLE(*this, static_cast<uint32_t>(Value), 4, cfftInteger32);
}
TCofferFrame* TCofferFrame::SetIntegerU32(uint32_t Value) noexcept {
  return StoreLE(*this, Value, 4, cfftIntegerU32);
}
TCofferFrame* TCofferFrame::SetInteger64(int64_t Value) noexcept {
  return StoreLE(*this, static_cast<uint64_t>(Value), 8, cfftInteger64);
}
TCofferFrame* TCofferFrame::SetIntegerU64(uint64_t Value) noexcept {
  return StoreLE(*this, Value, 8, cfftIntegerU64);
}
TCofferFrame* TCofferFrame::SetFloat32(float Value) noexcept {
  // The bit pattern is stored, not a converted number: 1.0f is 0x3F800000, written 00 00 80 3F.
  // Both float widths share cfftFloat, so only the payload size tells them apart on reading.
  return StoreLE(*this, std::bit_cast<uint32_t>(Value), 4, cfftFloat);
}
TCofferFrame* TCofferFrame::SetFloat64(double Value) noexcept {
  return StoreLE(*this, std::bit_cast<uint64_t>(Value), 8, cfftFloat);
}

TCofferFrame* TCofferFrame::SetDateTime(TDateTime DateTime) noexcept {
  return Guarded(nullptr, [&] {
    // A date-time is kept as text behind an encoding byte, the form GetText parses, which
    // GetDateTime depends on.
    TBytes out{kEncodingLatin1};
    AppendANSIZ(out, EncodeDateTimeText(DateTime));
    return StorePayload(*this, out, cfftDateTime);
  });
}

TCofferFrame* TCofferFrame::SetFileTime(uint32_t FileTimeLow, uint32_t FileTimeHigh) noexcept {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // The low half comes first in the payload, where GetFileTime looks for it.
  return StoreLE(*this, (static_cast<uint64_t>(FileTimeHigh) << 32) | FileTimeLow, 8, cfftFileTime);
}

TCofferFrame* TCofferFrame::SetGUID(const TGUID& GUID) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out;
    // The three numeric fields are written lowest byte first and D4 in its own order; GetGUID must
    // mirror this layout.
    AppendLE(out, GUID.D1, 4);
    AppendLE(out, GUID.D2, 2);
    AppendLE(out, GUID.D3, 2);
    AppendBytes(out, GUID.D4.data(), GUID.D4.size());
    return StorePayload(*this, out, cfftGUID);
  });
}

int8_t TCofferFrame::GetInteger8() { return static_cast<int8_t>(LoadLE(*this, 1)); }
uint8_t TCofferFrame::GetIntegerU8() { return static_cast<uint8_t>(LoadLE(*this, 1)); }
// The sign comes from the cast at the full width, after missing bytes were filled with zeros. A
// payload holding the single byte FE therefore reads here as 254, while GetInteger8 gives -2.
int16_t TCofferFrame::GetInteger16() { return static_cast<int16_t>(LoadLE(*this, 2)); }
uint16_t TCofferFrame::GetIntegerU16() { return static_cast<uint16_t>(LoadLE(*this, 2)); }
int32_t TCofferFrame::GetInteger32() { return static_cast<int32_t>(LoadLE(*this, 4)); }
uint32_t TCofferFrame::GetIntegerU32() { return static_cast<uint32_t>(LoadLE(*this, 4)); }
int64_t TCofferFrame::GetInteger64() { return static_cast<int64_t>(LoadLE(*this, 8)); }
uint64_t TCofferFrame::GetIntegerU64() { return LoadLE(*this, 8); }

// The stored size picks the width, not FrameType, so a lone byte FF gives -1 here and 255 from
// GetIntegerU. Any size other than 1, 2, 4 or 8 gives 0, which a caller can't tell from a stored
// zero.
int64_t TCofferFrame::GetInteger() {
  switch (StoredSize()) {
    case 1:
      return GetInteger8();
    case 2:
      return GetInteger16();
    case 4:
      return GetInteger32();
    case 8:
      return GetInteger64();
    default:
      return 0;
  }
}

uint64_t TCofferFrame::GetIntegerU() {
  switch (StoredSize()) {
    case 1:
      return GetIntegerU8();
    case 2:
      return GetIntegerU16();
    case 4:
      return GetIntegerU32();
    case 8:
      return GetIntegerU64();
    default:
      return 0;
  }
}

// Takes the first four bytes as they are; on an eight-byte float that is the low half of its bits,
// not a rounded value. GetFloat picks the reader by size.
float TCofferFrame::GetFloat32() {
  return std::bit_cast<float>(static_cast<uint32_t>(LoadLE(*this, 4)));
}

double TCofferFrame::GetFloat64() { return std::bit_cast<double>(LoadLE(*this, 8)); }

double TCofferFrame::GetFloat() {
  switch (StoredSize()) {
    case 4:
      return GetFloat32();
    case 8:
      return GetFloat64();
    default:
      return 0;
  }
}

TDateTime TCofferFrame::GetDateTime() {
  // The fallback is an argument, so the empty text is decoded before the payload is read, even
  // when the read succeeds.
  return Guarded<OnOutOfMemory::kRaise>(DecodeDateTimeText(String()),
                                        [&] { return DecodeDateTimeText(GetText()); });
}

bool TCofferFrame::GetFileTime(uint32_t& FileTimeLow, uint32_t& FileTimeHigh) {
  uint8_t bytes[8];
  // Leaves both outputs untouched when the head can't be read in full, unlike the integer getters,
  // which return a number regardless.
  if (!ReadPayloadHead(*this, bytes, 8)) return false;
  // The lower three bytes fit in an int, but a top byte of 0x80 or more would reach its sign bit,
  // so that one is cast to unsigned before the shift.
  FileTimeLow = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                static_cast<uint32_t>(bytes[3]) << 24;
  FileTimeHigh = static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16) |
                 static_cast<uint32_t>(bytes[7]) << 24;
  return true;
}

TGUID TCofferFrame::GetGUID() {
  uint8_t b[16];
  // The result is ignored, so a short payload yields a GUID with zeros in its missing bytes, not
  // an error.
  ReadPayloadHead(*this, b, 16);
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3])
                                                                       << 24;
  guid.D2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  guid.D3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  std::memcpy(guid.D4.data(), b + 8, 8);
  return guid;
}

}  // namespace coffer
