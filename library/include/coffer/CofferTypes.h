// SPDX-License-Identifier: MIT
// Core vocabulary of the container library: identifiers, enumerations with their stored
// ordinals, the CRC settings object, result codes and their messages.
//
// Error channels: nothing here raises but std::bad_alloc. ResultCodeToText answers every
// code; StringToGUID answers false for text that is not a GUID. TCofferResult is the
// channel of every load, open and save (CofferContainer.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "coffer/CofferExport.h"
#include "coffer/platform/error.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"

namespace coffer {

class TCoffer;
class TCofferFrame;

using String = std::u16string;
using TBytes = std::vector<uint8_t>;

// Days since 1899-12-30 00:00; the fraction is the time of day. No time zone is stored or
// applied: a date-time reads back as the clock time it was given, local or UTC as the program
// decides (file times, cfftFileTime, are UTC by definition). Frames store it to the millisecond.
using TDateTime = double;

using TID = std::array<char16_t, 4>;         // four UTF-16 characters
using TCFFID = std::array<uint8_t, 4>;       // a container's sub-format ID
using TLanguageID = std::array<uint8_t, 3>;  // three raw bytes, stored as they are

// A GUID, stored as 16 bytes in memory order: D1 (32-bit LE), D2, D3 (16-bit LE), D4.
struct COFFER_EXPORT TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  bool operator==(const TGUID&) const = default;
  bool IsZero() const { return *this == TGUID{}; }
  std::array<uint8_t, 16> ToBytes() const;
  static TGUID FromBytes(const uint8_t* bytes);
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
COFFER_EXPORT String GUIDToString(const TGUID& guid);
// Parses that form (braces optional, either letter case); false when it is not a GUID.
COFFER_EXPORT bool StringToGUID(std::u16string_view text, TGUID& guid);

// The four bytes every container starts with.
inline constexpr std::array<uint8_t, 4> kCofferMagic{'C', 'O', 'F', 'R'};
// The header before its optional fields (magic, ID, versions, flags, size field); a
// container's Size is never less.
inline constexpr int64_t kCofferHeaderFixedSize = 20;
// The sub-format filter that accepts any ID.
inline constexpr TCFFID kMatchAnySubFormat{' ', ' ', ' ', ' '};

// Byte i is the low 8 bits of character i.
COFFER_EXPORT TCFFID TIDToCFFID(const TID& id);
// Four spaces, then byte i := low 8 bits of character i for the characters present.
COFFER_EXPORT TCFFID StrToCFFID(std::u16string_view text);

enum TCofferFrameType : uint8_t {
  cfftUnknown = 0,
  cfftText = 1,
  cfftTextWithDescription = 2,
  cfftTextWithDescriptionAndLangugageID = 3,
  cfftTextUFID = 4,
  cfftURL = 5,
  cfftUserDefinedURL = 6,
  cfftInteger = 7,
  cfftFloat = 8,
  cfftDateTime = 9,
  cfftBinaryGEOB = 10,
  cfftBinary = 11,
  cfftInteger8 = 12,
  cfftIntegerU8 = 13,
  cfftInteger16 = 14,
  cfftIntegerU16 = 15,
  cfftInteger32 = 16,
  cfftIntegerU32 = 17,
  cfftInteger64 = 18,
  cfftIntegerU64 = 19,
  cfftGUID = 20,
  cfftFileTime = 21,
};
inline constexpr int kLastFrameType = cfftFileTime;
// "cfftText", ...; "custom type" above the last value.
COFFER_EXPORT const char* FrameTypeName(uint8_t frameType);

enum TCofferFrameError : uint8_t {
  CofferfeInvalidFrameID = 0,
  CofferfeInvalidTextEncoding = 1,
  CofferfeInvalidFlags = 2,
  CofferfeNoContent = 3,
  CofferfeContentToLarge = 4,
  CofferfeSizeSpecifiedToLarge = 5,
};
// A set of TCofferFrameError in one byte: bit n stands for ordinal n.
using TCofferFrameErrors = uint8_t;
constexpr TCofferFrameErrors FrameErrorBit(TCofferFrameError e) {
  return static_cast<TCofferFrameErrors>(1u << e);
}

enum TCofferFrameNameEncoding : uint8_t { cffneUnicode = 0, cffneUTF8 = 1 };
enum TCofferCRCStatus : uint8_t { cfcrcsUnknown = 0, cfcrcsValid = 1, cfcrcsInvalid = 2 };
enum TCofferCRCStatusScan : uint8_t { cfcrcssOmit = 0, cfcrcssValidate = 1 };
enum TCofferCRCErrorAction : uint8_t { cfcrceaContinueLoading = 0, cfcrceaAbortLoading = 1 };
enum TCofferProgressType : uint8_t { cfptLoad = 0, cfptSave = 1 };

inline constexpr TCofferFrameNameEncoding kDefaultFrameNameEncoding = cffneUnicode;
inline constexpr TCofferCRCStatusScan kDefaultCRCStatusScan = cfcrcssOmit;
inline constexpr TCofferCRCErrorAction kDefaultCRCErrorAction = cfcrceaContinueLoading;

// Raised after each frame record read or written; Progress is a percentage.
using TCofferProgressEvent =
    std::function<void(TCoffer& Sender, TCofferProgressType ProgressType, double Progress)>;
// Raised when a frame read with a CRC fails its check.
using TCofferFrameCRC32ErrorEvent = std::function<void(TCoffer& Sender, TCofferFrame& Frame)>;

// Container-level CRC settings (public fields) and the status of the last read.
class COFFER_EXPORT TCofferCRC {
 public:
  bool CRCPresent() const { return FCRCPresent; }
  TCofferCRCStatus CRCStatus() const { return FCRCStatus; }
  uint32_t CRC32Value() const { return FCRC32Value; }

  bool WriteCRC = false;
  TCofferCRCStatusScan CRCStatusScan = cfcrcssOmit;
  TCofferCRCErrorAction OnCRCError = cfcrceaContinueLoading;

  // Resets all six fields; the scan and error action take the unit defaults.
  void Clear();
  // Copies all six fields.
  void Assign(const TCofferCRC& crc);

 private:
  friend class TCoffer;
  bool FCRCPresent = false;
  TCofferCRCStatus FCRCStatus = cfcrcsUnknown;
  uint32_t FCRC32Value = 0;
};

// Result codes of every load, open and save. The numbers are part of the interface: front
// ends and automation callers pass them on as plain integers.
enum TCofferResult : int {
  cfrSuccess = 0,
  cfrUnknownError = 1,
  cfrEmpty = 2,
  cfrOnlyEmptyFrames = 3,
  cfrErrorOpeningFile = 4,
  cfrErrorReadingFile = 5,
  cfrErrorWritingFile = 6,
  cfrCorruptFile = 7,
  cfrUnsupportedVersion = 8,
  cfrUnsupportedFormat = 9,
  cfrDoesNotFit = 10,
  cfrFileLocked = 11,
  cfrSameFile = 12,
  cfrCRCMismatch = 13,
  cfrWrongSubFormat = 14,
  cfrNotCoffer = 15,
};
// The fixed English message of a result code; codes outside 0..15 share one message.
COFFER_EXPORT String ResultCodeToText(int code);

}  // namespace coffer
