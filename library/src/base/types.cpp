// SPDX-License-Identifier: MIT
// Identifiers, enumeration names, the CRC settings object and result-code messages.
#include "coffer/CofferTypes.h"
#include "coffer/FrameKind.h"

#include <cstring>

namespace coffer {

// Converts identifiers between their in-memory, byte and text forms, and looks up frame types and
// result codes by number. ToBytes and FromBytes are inverses that fix the byte order with shifts,
// so the bytes in a container header do not depend on the host. GUIDToString and StringToGUID do
// the same for text through shared hex helpers. The frame-type functions all read one constant
// table, checked at compile time, and numbers outside that table or the message list get a generic
// answer.
std::array<uint8_t, 16> TGUID::ToBytes() const {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(D1 >> (8 * i));
  b[4] = static_cast<uint8_t>(D2);
  b[5] = static_cast<uint8_t>(D2 >> 8);
  b[6] = static_cast<uint8_t>(D3);
  b[7] = static_cast<uint8_t>(D3 >> 8);
  std::memcpy(b.data() + 8, D4.data(), 8);
  return b;
}

// Needs 16 readable bytes, as there is no length to check. The bytes 78 56 34 12 (hex) at the
// start give D1 = 0x12345678.
TGUID TGUID::FromBytes(const uint8_t* bytes) {
  TGUID g;
  // Each byte is widened to unsigned before the shift; left as a promoted int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  g.D1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  g.D2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  g.D3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  std::memcpy(g.D4.data(), bytes + 8, 8);
  return g;
}

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendHex(String& out, uint64_t value, int digits) {
  // Goes from the highest digit down, so leading zeros are kept: 0x2F with 4 digits gives 002F.
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHexDigits[(value >> (4 * i)) & 0xF]);
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool ReadHex(std::u16string_view text, size_t pos, int digits, uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    // No bounds check here: the caller must make sure that pos + digits lies within text, which
    // StringToGUID does by its length test.
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    value = value << 4 | static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

String GUIDToString(const TGUID& guid) {
  String s;
  // 32 hex digits, 4 hyphens and 2 braces.
  s.reserve(38);
  s.push_back(u'{');
  AppendHex(s, guid.D1, 8);
  s.push_back(u'-');
  AppendHex(s, guid.D2, 4);
  s.push_back(u'-');
  AppendHex(s, guid.D3, 4);
  s.push_back(u'-');
  AppendHex(s, guid.D4[0], 2);
  AppendHex(s, guid.D4[1], 2);
  s.push_back(u'-');
  for (int i = 2; i < 8; ++i) AppendHex(s, guid.D4[i], 2);
  s.push_back(u'}');
  return s;
}

// Takes the 38-character form with braces or the bare 36-character form, with hex digits in either
// case. On false, guid keeps its old value.
bool StringToGUID(std::u16string_view text, TGUID& guid) {
  if (text.size() == 38) {
    if (text.front() != u'{' || text.back() != u'}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  if (text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-') return false;
  uint64_t d1, d2, d3, v;
  TGUID g;
  if (!ReadHex(text, 0, 8, d1) || !ReadHex(text, 9, 4, d2) || !ReadHex(text, 14, 4, d3))
    return false;
  g.D1 = static_cast<uint32_t>(d1);
  g.D2 = static_cast<uint16_t>(d2);
  g.D3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) {
    // D4 is split by the hyphen at 23: its first two bytes are read at 19 and 21, the other six at
    // 24, 26 and so on up to 34.
    size_t pos = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
    if (!ReadHex(text, pos, 2, v)) return false;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  // Assigned only once every digit has parsed, so a failure never leaves a half-filled result.
  guid = g;
  return true;
}

TCFFID TIDToCFFID(const TID& id) {
  TCFFID r{};
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id[i] & 0xFF);
  return r;
}

// Short text is padded with spaces and long text is cut after four units: "AB" becomes 'A', 'B', '
// ', ' '. Only the low byte of each unit is kept, so different texts can give the same ID (U+0141
// becomes 0x41, 'A').
TCFFID StrToCFFID(std::u16string_view text) {
  TCFFID r{' ', ' ', ' ', ' '};
  for (size_t i = 0; i < 4 && i < text.size(); ++i) r[i] = static_cast<uint8_t>(text[i] & 0xFF);
  return r;
}

namespace {

using F = TFrameFamily;
constexpr const char* kText[] = {"text"};
constexpr const char* kDescribed[] = {"description", "text"};
constexpr const char* kLanguage[] = {"language", "description", "text"};
constexpr const char* kUFID[] = {"owner", "identifier"};
constexpr const char* kURL[] = {"url"};
constexpr const char* kDescribedURL[] = {"description", "url"};
constexpr const char* kFile[] = {"mime", "filename", "description"};
// FrameKind uses the type number as the index, so a new type needs its row at exactly that place
// and kLastFrameType raised to cover it.
constexpr TFrameKind kKinds[kLastFrameType + 1] = {
    {cfftUnknown, "cfftUnknown", "unknown", F::kNone, 0, false},
    {cfftText, "cfftText", "text", F::kText, 0, false, kText},
    {cfftTextWithDescription, "cfftTextWithDescription", "described text", F::kText, 0, false,
     kDescribed},
    {cfftTextWithDescriptionAndLangugageID, "cfftTextWithDescriptionAndLangugageID",
     "language text", F::kText, 0, false, kLanguage},
    {cfftTextUFID, "cfftTextUFID", "file identifier", F::kText, 0, false, kUFID},
    {cfftURL, "cfftURL", "url", F::kText, 0, false, kURL},
    {cfftUserDefinedURL, "cfftUserDefinedURL", "described url", F::kText, 0, false, kDescribedURL},
    {cfftInteger, "cfftInteger", "integer", F::kInteger, 0, true},
    {cfftFloat, "cfftFloat", "float", F::kFloat, 0, true},
    {cfftDateTime, "cfftDateTime", "date-time", F::kDateTime, 0, false},
    {cfftBinaryGEOB, "cfftBinaryGEOB", "embedded file", F::kFile, 0, false, kFile},
    {cfftBinary, "cfftBinary", "bytes", F::kBytes, 0, false},
    {cfftInteger8, "cfftInteger8", "int8", F::kInteger, 1, true},
    {cfftIntegerU8, "cfftIntegerU8", "uint8", F::kInteger, 1, false},
    {cfftInteger16, "cfftInteger16", "int16", F::kInteger, 2, true},
    {cfftIntegerU16, "cfftIntegerU16", "uint16", F::kInteger, 2, false},
    {cfftInteger32, "cfftInteger32", "int32", F::kInteger, 4, true},
    {cfftIntegerU32, "cfftIntegerU32", "uint32", F::kInteger, 4, false},
    {cfftInteger64, "cfftInteger64", "int64", F::kInteger, 8, true},
    {cfftIntegerU64, "cfftIntegerU64", "uint64", F::kInteger, 8, false},
    {cfftGUID, "cfftGUID", "guid", F::kGUID, 16, false},
    {cfftFileTime, "cfftFileTime", "file time", F::kFileTime, 8, false},
};

// Being constexpr, this runs inside the static_assert below, and a misplaced row stops the build
// instead of describing the wrong type at run time.
constexpr bool InTypeOrder() {
  for (int t = 0; t <= kLastFrameType; ++t) {
    if (kKinds[t].type != t) return false;
  }
  return true;
}
static_assert(InTypeOrder(), "FrameKinds()[t] must describe type t");

}  // namespace

TFrameKind FrameKind(uint8_t type) {
  if (type <= kLastFrameType) return kKinds[type];
  // The answer keeps the number it was asked for, so a caller can still tell one custom type from
  // another.
  return {type, "custom type", "custom", TFrameFamily::kNone, 0, false};
}

std::span<const TFrameKind> FrameKinds() { return kKinds; }

// The name is a string literal, so the pointer stays valid after the temporary TFrameKind is gone.
const char* FrameTypeName(uint8_t frameType) { return FrameKind(frameType).name; }

// Resets the two settings, CRCStatusScan and OnCRCError, as well as the status. TCoffer::Clear
// resets the other four fields by itself and leaves these two as the user set them.
void TCofferCRC::Clear() {
  FCRCStatus = cfcrcsUnknown;
  FCRCPresent = false;
  WriteCRC = false;
  FCRC32Value = 0;
  CRCStatusScan = kDefaultCRCStatusScan;
  OnCRCError = kDefaultCRCErrorAction;
}

void TCofferCRC::Assign(const TCofferCRC& crc) { *this = crc; }

String ResultCodeToText(int code) {
  // The result code is the index, so the order must follow the code values; a message inserted in
  // the middle would shift all those after it.
  static constexpr const char16_t* kMessages[] = {
      u"Success.",
      u"Unknown error occured or result is FALSE.",
      u"Coffer is empty.",
      u"Coffer contains only empty frames.",
      u"Error opening file.",
      u"Error reading file.",
      u"Error writing file.",
      u"Error: corrupt file.",
      u"Error: not supported Coffer version.",
      u"Error not supported file format.",
      u"Error: Coffer doesn't fit into the file.",
      u"Error: file is locked. Need exclusive access to write Coffer to this file.",
      u"Error: source and destination files need to be different.",
      u"Error: CRC mismatch, loading aborted.",
      u"Not expected Coffer sub-format found.",
      u"Not valid Coffer found.",
  };
  constexpr int kCount = static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]));
  // Codes 0 to 15 have a message; negative and larger ones fall through to the generic text.
  if (code >= 0 && code < kCount) return kMessages[code];
  return u"Unknown error occured, try to look-up the HResult error code.";
}

}  // namespace coffer
