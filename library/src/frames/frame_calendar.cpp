// SPDX-License-Identifier: MIT
// Calendar arithmetic behind date-time frames: date-time values to and from their parts and
// their text form.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "coffer/CofferFrames.h"
#include "coffer/FrameValue.h"
#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "src/storage/payload_io.h"

namespace coffer {

namespace {

// Converts dates between four forms: a TDateTime number, a file time tick count, separate calendar
// fields and text. DaysFromCivil and CivilFromDays form the common core, counting days from
// 1970-01-01, and the delta constants shift that count to the day 0 of the other scales. TDateTime
// input goes through SplitDateTime and output through EncodeDateTime, and both raise outside years
// 1 to 9999. Text is read in two ways: DecodeDateTimeText replaces bad fields with defaults, while
// ParseDateTimeText rejects the whole text. Nothing here keeps state between calls.
constexpr int64_t kMSecsPerDay = 86400000;
// Day 0 of file times (1601-01-01) counted from 1970-01-01.
constexpr int64_t kFileTimeDelta = -134774;
constexpr uint64_t kTicksPerMSec = 10000;
// Day 0 of TDateTime (1899-12-30) counted from 1970-01-01.
constexpr int64_t kDateDelta = -25569;
// 0001-01-01 and 9999-12-31 as TDateTime days.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Month must already be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian calendar, days counted from 1970-01-01.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: the 153/5 slope reproduces the 31 and 30 day pattern. For
  // 1970-01-01 the month term is (153 * 10 + 2) / 5 = 306, doe becomes 135080, and 4 * 146097 +
  // 135080 - 719468 gives 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, through the same 400-year eras of 146097 days and March-based years.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. With z = 0 on entry, doe is 135080 and (135080
  // - 92 + 3 - 0) / 365 gives 369, hence March-based year 1969.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};

// The integer part is the day, the fraction's magnitude the time of day (so -1.25 is
// 1899-12-29 06:00), rounded to the millisecond. False outside years 1..9999 and for
// NaN or infinity.
bool SplitDateTime(TDateTime value, DateTimeParts& parts) {
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  // Bounds the value before the cast to an integer. The one day of slack admits a value just below
  // the first day that rounds up into it; the exact check follows after the carry.
  if (whole < static_cast<double>(kMinDay) - 1 || whole > static_cast<double>(kMaxDay) + 1) {
    return false;
  }
  int64_t day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMSecsPerDay));
  // Rounding can reach a full 24 hours, which is midnight of the next day. This holds before day 0
  // as well: -1.9999999999 becomes day 0 at 00:00.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++day;
  }
  if (day < kMinDay || day > kMaxDay) return false;
  int64_t year = 0;
  CivilFromDays(day + kDateDelta, year, parts.month, parts.day);
  parts.year = static_cast<int>(year);
  parts.hour = static_cast<int>(ms / 3600000);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  return true;
}

bool ValidParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // The month is tested before DaysInMonth uses it as an index.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0 && millisecond <= 999;
}

// Characters First..First+Count-1 (1-based) of Text as a decimal number; -1 when that part
// is missing or holds anything but digits.
int ParseComponent(const String& Text, size_t First, size_t Count) {
  // Keeps substr from raising on a short text. A part cut off by the end of the text still counts,
  // so "2024-1" yields month 1.
  if (Text.size() < First) return -1;
  const String part = Text.substr(First - 1, Count);
  if (part.empty()) return -1;
  int value = 0;
  for (const char16_t c : part) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

int InRangeOr(int value, int low, int high, int fallback) {
  return (value >= low && value <= high) ? value : fallback;
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  if (!ValidParts(year, month, day, hour, minute, second, millisecond)) {
    throw Exception("Invalid date-time components.");
  }
  // Subtracting the negative delta adds 25569: 2000-01-01 is 10957 days after 1970-01-01 and so
  // becomes 36526.
  const int64_t days = DaysFromCivil(year, month, day) - kDateDelta;
  const double time =
      static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
      static_cast<double>(kMSecsPerDay);
  // Before day 0 the time of day counts away from zero.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

void DecodeDateTime(TDateTime DateTime, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) {
  // The outputs are assigned only after the conversion succeeded, so they keep their values when
  // it raises.
  const TCalendarDateTime c = CalendarFromDateTime(DateTime);
  year = c.Year;
  month = c.Month;
  day = c.Day;
  hour = c.Hour;
  minute = c.Minute;
  second = c.Second;
  millisecond = c.Millisecond;
}

String EncodeDateTimeText(TDateTime DateTime) {
  const std::string text = DateTimeText(CalendarFromDateTime(DateTime));
  return String(text.begin(), text.end());
}

// Reads fields at fixed positions without looking at the separators. An empty text gives
// 2000-01-01 00:00:00.
TDateTime DecodeDateTimeText(const String& Text) {
  const int year = InRangeOr(ParseComponent(Text, 1, 4), 1, 9999, 2000);
  const int month = InRangeOr(ParseComponent(Text, 6, 2), 1, 12, 1);
  // The limit comes from the year and month already settled, so "2023-02-30" falls back to day 1
  // and EncodeDateTime gets a valid date.
  const int day = InRangeOr(ParseComponent(Text, 9, 2), 1, DaysInMonth(year, month), 1);
  const int hour = InRangeOr(ParseComponent(Text, 12, 2), 0, 23, 0);
  const int minute = InRangeOr(ParseComponent(Text, 15, 2), 0, 59, 0);
  const int second = InRangeOr(ParseComponent(Text, 18, 2), 0, 59, 0);
  const int millisecond = InRangeOr(ParseComponent(Text, 21, 3), 0, 999, 0);
  return EncodeDateTime(year, month, day, hour, minute, second, millisecond);
}

TCalendarDateTime CalendarFromDateTime(TDateTime Value) {
  DateTimeParts p{};
  if (!SplitDateTime(Value, p)) throw Exception("Date-time value out of range.");
  return {p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond};
}

TDateTime DateTimeFromCalendar(const TCalendarDateTime& v) {
  return EncodeDateTime(v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Millisecond);
}

TCalendarDateTime CalendarFromFileTime(TFileTimeValue Value) {
  // Drops the ticks below a whole millisecond rather than rounding them.
  const uint64_t ms = Value.Ticks() / kTicksPerMSec;
  const auto days = static_cast<int64_t>(ms / kMSecsPerDay);
  const auto rest = static_cast<int>(ms % kMSecsPerDay);
  TCalendarDateTime c;
  int64_t year = 0;
  CivilFromDays(days + kFileTimeDelta, year, c.Month, c.Day);
  c.Year = static_cast<int>(year);  // at most 60056: 2^64 ticks are 58 455 years
  c.Hour = rest / 3600000;
  c.Minute = rest / 60000 % 60;
  c.Second = rest / 1000 % 60;
  c.Millisecond = rest % 1000;
  return c;
}

// Fields are printed unchecked, and the widths are minimums: year 10000 takes five digits, which
// ParseDateTimeText does not accept.
std::string DateTimeText(const TCalendarDateTime& v, TDateTextForm Form) {
  char text[96];  // room for any int in every field: the compiler cannot see their ranges
  if (Form == TDateTextForm::kSeconds) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", v.Year, v.Month, v.Day,
                  v.Hour, v.Minute, v.Second);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", v.Year, v.Month, v.Day,
                  v.Hour, v.Minute, v.Second, v.Millisecond);
  }
  return text;
}

std::string FileTimeText(TFileTimeValue Value) {
  return DateTimeText(CalendarFromFileTime(Value), TDateTextForm::kSeconds) + " UTC";
}

// Accepts a date alone, or with 'T' or a space and a full hh:mm:ss, then optionally one to three
// fraction digits. Any other trailing text, such as the suffix FileTimeText adds, gives nullopt.
std::optional<TCalendarDateTime> ParseDateTimeText(std::string_view text) {
  // Count digits at pos into out; false when any of them is missing or not a digit.
  auto number = [text](size_t pos, size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  auto at = [text](size_t pos, char c) { return pos < text.size() && text[pos] == c; };
  TCalendarDateTime c;
  if (!number(0, 4, c.Year) || !at(4, '-') || !number(5, 2, c.Month) || !at(7, '-') ||
      !number(8, 2, c.Day)) {
    return std::nullopt;
  }
  size_t pos = 10;
  if (text.size() > pos) {
    if ((!at(pos, 'T') && !at(pos, ' ')) || !number(pos + 1, 2, c.Hour) || !at(pos + 3, ':') ||
        !number(pos + 4, 2, c.Minute) || !at(pos + 6, ':') || !number(pos + 7, 2, c.Second)) {
      return std::nullopt;
    }
    pos += 9;
    if (text.size() > pos) {
      const size_t digits = text.size() - pos - 1;
      if (!at(pos, '.') || digits < 1 || digits > 3 || !number(pos + 1, digits, c.Millisecond)) {
        return std::nullopt;
      }
      // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 500.
      for (size_t i = digits; i < 3; ++i) c.Millisecond *= 10;
    }
  }
  // The layout matched, but the values may still be impossible, as in "2023-02-29".
  if (!ValidParts(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Millisecond)) {
    return std::nullopt;
  }
  return c;
}

}  // namespace coffer
