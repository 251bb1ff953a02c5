// SPDX-License-Identifier: MIT
// What a frame's value is, whatever its kind: one typed read that programs show, compare and
// write out from, and the text forms of dates and file times they show and read. A read never
// holds more of a large value than the caller's bound: texts come as excerpts, bytes as a view
// of a payload in memory or a bounded copy of a window.
//
// Error channels: ReadFrameValue lets std::bad_alloc through and raises coffer::Exception only
// where the frame's own getters do (a payload whose source is gone); the text forms answer
// an empty optional for text they cannot read. Nothing else raises.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "coffer/CofferExport.h"
#include "coffer/CofferFrames.h"
#include "coffer/CofferTypes.h"

namespace coffer {

// A proleptic Gregorian date and time of day, to the millisecond.
struct TCalendarDateTime {
  int Year = 1;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  bool operator==(const TCalendarDateTime&) const = default;
};

// A file time as stored: 100-ns ticks since 1601-01-01 UTC, in two halves.
struct TFileTimeValue {
  uint32_t Low = 0;
  uint32_t High = 0;
  uint64_t Ticks() const { return static_cast<uint64_t>(High) << 32 | Low; }
  bool operator==(const TFileTimeValue&) const = default;
};

// One string of a text value with its name: "text", "url", "description", "language" (the
// code's non-zero bytes), "owner", "identifier"; an embedded file's "mime", "filename".
struct TTextPart {
  const char* Name = "";
  TTextExcerpt Value;
};

// The strings of a text kind in the order stored (named as TFrameKind::parts names them).
struct TFrameText {
  std::vector<TTextPart> Parts;
  // The part called Name; nullptr when the kind has none.
  const TTextExcerpt* Part(std::string_view Name) const {
    for (const TTextPart& part : Parts) {
      if (Name == part.Name) return &part.Value;
    }
    return nullptr;
  }
};

// Raw bytes (cfftBinary and custom kinds). A payload in memory is viewed where it lies (the
// view lasts until the payload changes); a window onto a file or stream gets a copy of at
// most the bound. When !Whole(), the caller streams the rest (TCofferFrame::GetStream).
struct TFrameBytes {
  int64_t Size = 0;               // the whole payload
  std::span<const uint8_t> View;  // a payload in memory: all of it
  TBytes Copy;                    // a window: its first bytes, at most the bound
  std::span<const uint8_t> Head() const { return View.data() != nullptr ? View : Copy; }
  bool Whole() const { return static_cast<int64_t>(Head().size()) == Size; }
};

// An embedded file's header and the size of the object after it.
struct TEmbeddedFile {
  TTextExcerpt MIMEType;
  TTextExcerpt FileName;
  TTextExcerpt Description;
  int64_t Size = 0;  // bytes of the object
};

// A payload held compressed or encrypted: its stored bytes are not the value, and the read
// does not decode them.
struct TSealedValue {
  bool Compressed = false;
  bool Encrypted = false;
  int64_t Size = 0;  // stored bytes
};

// A frame's value. std::monostate for cfftUnknown; integers in the C++ type of their kind
// (cfftInteger, whose payload decides its width, as int64_t); floats as float or double by the
// stored width; dates as calendar values.
using TFrameValue =
    std::variant<std::monostate, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                 uint64_t, float, double, TFrameText, TCalendarDateTime, TFileTimeValue, TGUID,
                 TFrameBytes, TEmbeddedFile, TSealedValue>;

// Lambdas, one per alternative or a generic one for the rest, as one visitor for std::visit:
// std::visit(TValueCases{[](const TFrameText&) {...}, [](const auto&) {...}}, value).
template <class... Case>
struct TValueCases : Case... {
  using Case::operator()...;
};
// Spelled out for compilers that do not yet deduce an aggregate's arguments themselves.
template <class... Case>
TValueCases(Case...) -> TValueCases<Case...>;

// Reads Frame's value as its kind says, each string cut to MaxLength UTF-16 code units and a
// window's bytes to MaxLength bytes.
COFFER_EXPORT TFrameValue ReadFrameValue(TCofferFrame& Frame, int64_t MaxLength);

// ---- Text forms of dates and file times (ASCII) ---------------------------------------------

enum class TDateTextForm : uint8_t {
  kStored,   // "YYYY-MM-DDTHH:MM:SS.mmm", as a date-time frame stores it
  kSeconds,  // "YYYY-MM-DD HH:MM:SS"
};

COFFER_EXPORT std::string DateTimeText(const TCalendarDateTime& Value,
                                       TDateTextForm Form = TDateTextForm::kStored);
// "YYYY-MM-DD HH:MM:SS UTC".
COFFER_EXPORT std::string FileTimeText(TFileTimeValue Value);
// "YYYY-MM-DD", optionally followed by "THH:MM:SS" (or a blank for the T) and by "." with one
// to three digits of the second; every part in range (years 1 to 9999, the month's days).
// Empty for anything else.
COFFER_EXPORT std::optional<TCalendarDateTime> ParseDateTimeText(std::string_view Text);

// The calendar value of a date-time (raises coffer::Exception outside the years 1 to 9999)
// and back (raises for parts out of range).
COFFER_EXPORT TCalendarDateTime CalendarFromDateTime(TDateTime Value);
COFFER_EXPORT TDateTime DateTimeFromCalendar(const TCalendarDateTime& Value);
// The UTC calendar value of a file time (years up to 60056).
COFFER_EXPORT TCalendarDateTime CalendarFromFileTime(TFileTimeValue Value);

}  // namespace coffer
