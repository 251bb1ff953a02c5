// Non-text content of a frame: integers, floats, date-times, file times, GUIDs, raw bytes,
// payloads left in a caller's stream or a file, and encapsulated objects (GEOB).
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "coffer/CofferFrames.h"
#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "payload_io.h"

namespace coffer {

using namespace payload;

// ---- Calendar ---------------------------------------------------------------------------

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Day 0 of TDateTime (1899-12-30) counted from 1970-01-01.
constexpr int64_t kDateDelta = -25569;
// 0001-01-01 and 9999-12-31 as TDateTime days.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

// Century years are leap only when 400 divides them: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The table is indexed without a check, so month must already be 1..12. ValidParts tests the month
// earlier in the same condition, and DecodeDateTimeText replaces a bad month before asking.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian calendar, days counted from 1970-01-01.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the last months of the previous year, so a leap day falls at the
  // very end of the shifted year and never moves the months after it.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are shifted first to get the floor: y = -1
  // gives (-1 - 399) / 400 = -1, where plain division would give 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March as 0. April 1 gives (153 * 1 + 2) / 5 = 31, and January 1
  // gives (153 * 10 + 2) / 5 = 306, the days from March through December.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same eras and years that start in March. Input 0 gives
// era 4, doe 135080, yoe 369, doy 306 and mp 10, which comes out as 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The three corrections take out the leap days so that dividing by 365 yields 0..399. On the
  // last day of an era, doe 146096, the sum is 146096 - 100 + 4 - 1 = 145999 and the year 399;
  // without the final term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so they get their calendar year back
  // here.
  y = yoe + era * 400 + (m <= 2);
}

// SplitDateTime fills this only when it returns true; on false it has written nothing to it.
struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};

// The integer part is the day, the fraction's magnitude the time of day (so -1.25 is
// 1899-12-29 06:00), rounded to the millisecond. False outside years 1..9999 and for
// NaN or infinity.
bool SplitDateTime(TDateTime value, DateTimeParts& parts) {
  // This must come first: NaN would pass both range comparisons below, and converting it to an
  // integer is undefined.
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  // Keeps the conversion to int64_t in range. The bounds are one day wider than the calendar
  // because rounding may still carry the value into the next day; the exact test follows after
  // that.
  if (whole < static_cast<double>(kMinDay) - 1 || whole > static_cast<double>(kMaxDay) + 1) {
    return false;
  }
  int64_t day = static_cast<int64_t>(whole);
  // The magnitude of the fraction is used on both sides of day 0: -1.25 has day -1 and 0.25 *
  // 86400000 = 21600000 ms, which is 06:00.
  int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMSecsPerDay));
  // A fraction just short of a full day can round up to it: 0.999999999 gives 86400000 ms. Without
  // the carry the hour would come out as 24. The time of day runs forward on negative days too, so
  // the carry is +1 there as well.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++day;
  }
  if (day < kMinDay || day > kMaxDay) return false;
  int64_t year = 0;
  // Moves the day from the TDateTime origin to the 1970 origin that CivilFromDays expects; day 0
  // becomes -25569, which is 1899-12-30.
  CivilFromDays(day + kDateDelta, year, parts.month, parts.day);
  parts.year = static_cast<int>(year);
  parts.hour = static_cast<int>(ms / 3600000);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  return true;
}

// The month test has to stand before the call of DaysInMonth, which indexes a table with it. A
// second of 60 is rejected, so leap seconds cannot be encoded.
bool ValidParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0 && millisecond <= 999;
}

// Characters First..First+Count-1 (1-based) of Text as a decimal number; -1 when that part
// is missing or holds anything but digits.
int ParseComponent(const String& Text, size_t First, size_t Count) {
  // This also keeps substr from throwing on a start beyond the end. A part cut short by the end of
  // the text still counts: "2024-1" has month 1.
  if (Text.size() < First) return -1;
  const String part = Text.substr(First - 1, Count);
  if (part.empty()) return -1;
  int value = 0;
  for (const char16_t c : part) {
    if (c < u'0' || c > u'9') return -1;
    // There is no overflow check; callers ask for at most four digits, so the value stays at or
    // below 9999.
    value = value * 10 + (c - u'0');
  }
  return value;
}

// ParseComponent's -1 lies below every low bound used here, so a missing or malformed part takes
// the fallback just like one out of range.
int InRangeOr(int value, int low, int high, int fallback) {
  return (value >= low && value <= high) ? value : fallback;
}

}  // namespace

// Throws on parts that form no real date, such as 30 February, and never adjusts them.
// SplitDateTime is the counterpart and reads the sign convention below the same way.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  if (!ValidParts(year, month, day, hour, minute, second, millisecond)) {
    throw Exception("Invalid date-time components.");
  }
  const int64_t days = DaysFromCivil(year, month, day) - kDateDelta;
  // The sum is done in int: its largest value, 86399999 for 23:59:59.999, fits easily. For
  // 1899-12-29 06:00 the day is -1 and the time 0.25, so the result is -1 - 0.25 = -1.25.
  const double time =
      static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
      static_cast<double>(kMSecsPerDay);
  // Before day 0 the time of day counts away from zero.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// The parts are gathered in a local first, so the caller's variables are unchanged when this
// throws.
void DecodeDateTime(TDateTime DateTime, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) {
  DateTimeParts parts{};
  if (!SplitDateTime(DateTime, parts)) throw Exception("Date-time value out of range.");
  year = parts.year;
  month = parts.month;
  day = parts.day;
  hour = parts.hour;
  minute = parts.minute;
  second = parts.second;
  millisecond = parts.millisecond;
}

// Gives 23 characters of fixed width, for example "1899-12-30T06:00:00.000" for 0.25.
// DecodeDateTimeText finds the fields by these column positions, so the two must change together.
String EncodeDateTimeText(TDateTime DateTime) {
  DateTimeParts p{};
  if (!SplitDateTime(DateTime, p)) throw Exception("Date-time value out of range.");
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond);
  // The text is plain ASCII, so widening it character by character to UTF-16 is exact.
  return String(text, text + std::strlen(text));
}

// Each part falls back on its own, and the separators are not looked at. "2023-02-30" becomes
// 2023-02-01 00:00, and an empty text becomes 2000-01-01 00:00. Year and month are settled first
// because the limit for the day depends on them. The parts reaching EncodeDateTime are valid, so
// bad text raises no error.
TDateTime DecodeDateTimeText(const String& Text) {
  const int year = InRangeOr(ParseComponent(Text, 1, 4), 1, 9999, 2000);
  const int month = InRangeOr(ParseComponent(Text, 6, 2), 1, 12, 1);
  const int day = InRangeOr(ParseComponent(Text, 9, 2), 1, DaysInMonth(year, month), 1);
  const int hour = InRangeOr(ParseComponent(Text, 12, 2), 0, 23, 0);
  const int minute = InRangeOr(ParseComponent(Text, 15, 2), 0, 59, 0);
  const int second = InRangeOr(ParseComponent(Text, 18, 2), 0, 59, 0);
  const int millisecond = InRangeOr(ParseComponent(Text, 21, 3), 0, 999, 0);
  return EncodeDateTime(year, month, day, hour, minute, second, millisecond);
}

// ---- Fixed-width values -------------------------------------------------------------------

namespace {

// Shared by the fixed-width setters. An exception while building or storing the payload becomes a
// null result, so callers of those setters must test the returned pointer.
TCofferFrame* StoreLE(TCofferFrame& Frame, TStream*& GEOBReference, uint64_t Value, int Width,
                      int FrameType) {
  try {
    TBytes out;
    AppendLE(out, Value, Width);
    return StorePayload(Frame, GEOBReference, out, FrameType);
  } catch (...) {
    return nullptr;
  }
}

// The first Width bytes as an unsigned little-endian number, missing bytes zero.
uint64_t LoadLE(TCofferFrame& Frame, int Width) {
  // Width must not exceed 8, the size of this buffer.
  uint8_t bytes[8];
  // The result is ignored on purpose of the contract above: a short payload still yields a number.
  ReadPayloadHead(Frame, bytes, Width);
  uint64_t value = 0;
  // Goes from the highest byte down: the bytes 34 12 with Width 2 give 0x12 first and then 0x1234.
  for (int i = Width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// A frame without a payload and one whose size cannot be read both count as 0, which sends the
// getters that choose by size to their default result.
int64_t PayloadSize(TCofferFrame& Frame) noexcept {
  try {
    return Frame.Stream ? Frame.Stream->GetSize() : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// The signed setters convert to the unsigned type of the same width first, so -1 is passed on as
// 0xFF and not sign-extended to 64 bits.
TCofferFrame* TCofferFrame::SetInteger8(int8_t Value) {
  return StoreLE(*this, FSourceGEOBStream, static_cast<uint8_t>(Value), 1, cfftInteger8);
}
TCofferFrame* TCofferFrame::SetIntegerU8(uint8_t Value) {
  return StoreLE(*this, FSourceGEOBStream, Value, 1, cfftIntegerU8);
}
TCofferFrame* TCofferFrame::SetInteger16(int16_t Value) {
  return StoreLE(*this, FSourceGEOBStream, static_cast<uint16_t>(Value), 2, cfftInteger16);
}
TCofferFrame* TCofferFrame::SetIntegerU16(uint16_t Value) {
  return StoreLE(*this, FSourceGEOBStream, Value, 2, cfftIntegerU16);
}
TCofferFrame* TCofferFrame::SetInteger32(int32_t Value) {
  return StoreLE(*this, FSourceGEOBStream, static_cast<uint32_t>(Value), 4, cfftInteger32);
}
TCofferFrame* TCofferFrame::SetIntegerU32(uint32_t Value) {
  return StoreLE(*this, FSourceGEOBStream, Value, 4, cfftIntegerU32);
}
TCofferFrame* TCofferFrame::SetInteger64(int64_t Value) {
  return StoreLE(*this, FSourceGEOBStream, static_cast<uint64_t>(Value), 8, cfftInteger64);
}
TCofferFrame* TCofferFrame::SetIntegerU64(uint64_t Value) {
  return StoreLE(*this, FSourceGEOBStream, Value, 8, cfftIntegerU64);
}
// Stores the bit pattern, not a converted number: 1.0f is 0x3F800000, in the payload 00 00 80 3F.
TCofferFrame* TCofferFrame::SetFloat32(float Value) {
  return StoreLE(*this, FSourceGEOBStream, std::bit_cast<uint32_t>(Value), 4, cfftFloat);
}
// Both float widths share one frame type; GetFloat tells them apart by the payload's size.
TCofferFrame* TCofferFrame::SetFloat64(double Value) {
  return StoreLE(*this, FSourceGEOBStream, std::bit_cast<uint64_t>(Value), 8, cfftFloat);
}

// The date is stored as text behind an encoding byte, which is why GetDateTime reads it back
// through GetText. A value outside years 1..9999 makes the formatting throw before anything is
// stored, so the result is null and the old payload stays.
TCofferFrame* TCofferFrame::SetDateTime(TDateTime DateTime) {
  try {
    TBytes out{kEncodingLatin1};
    AppendANSIZ(out, EncodeDateTimeText(DateTime));
    return StorePayload(*this, FSourceGEOBStream, out, cfftDateTime);
  } catch (...) {
    return nullptr;
  }
}

// The low half lands in the first four bytes, where GetFileTime looks for it: Low 2 and High 1
// give 02 00 00 00 01 00 00 00.
TCofferFrame* TCofferFrame::SetFileTime(uint32_t FileTimeLow, uint32_t FileTimeHigh) {
  return StoreLE(*this, FSourceGEOBStream,
                 (static_cast<uint64_t>(FileTimeHigh) << 32) | FileTimeLow, 8, cfftFileTime);
}

// The first three fields go out as little-endian numbers and D4 as bytes in their given order;
// GetGUID relies on the same layout.
TCofferFrame* TCofferFrame::SetGUID(const TGUID& GUID) {
  try {
    TBytes out;
    AppendLE(out, GUID.D1, 4);
    AppendLE(out, GUID.D2, 2);
    AppendLE(out, GUID.D3, 2);
    AppendBytes(out, GUID.D4.data(), GUID.D4.size());
    return StorePayload(*this, FSourceGEOBStream, out, cfftGUID);
  } catch (...) {
    return nullptr;
  }
}

// These getters check neither the frame type nor the payload's size; each one interprets the
// leading bytes at its own width. Narrowing restores the sign, so the byte FF reads as -1 here and
// as 255 in GetIntegerU8.
int8_t TCofferFrame::GetInteger8() { return static_cast<int8_t>(LoadLE(*this, 1)); }
uint8_t TCofferFrame::GetIntegerU8() { return static_cast<uint8_t>(LoadLE(*this, 1)); }
int16_t TCofferFrame::GetInteger16() { return static_cast<int16_t>(LoadLE(*this, 2)); }
uint16_t TCofferFrame::GetIntegerU16() { return static_cast<uint16_t>(LoadLE(*this, 2)); }
int32_t TCofferFrame::GetInteger32() { return static_cast<int32_t>(LoadLE(*this, 4)); }
uint32_t TCofferFrame::GetIntegerU32() { return static_cast<uint32_t>(LoadLE(*this, 4)); }
int64_t TCofferFrame::GetInteger64() { return static_cast<int64_t>(LoadLE(*this, 8)); }
uint64_t TCofferFrame::GetIntegerU64() { return LoadLE(*this, 8); }

// The width comes from the payload's size, not from FrameType. The value is sign-extended: FE FF
// gives -2. A size other than 1, 2, 4 or 8 gives 0, which a caller cannot tell from a stored zero.
int64_t TCofferFrame::GetInteger() {
  switch (PayloadSize(*this)) {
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

// Chooses by size as GetInteger does but extends with zeros, so FE FF gives 65534.
uint64_t TCofferFrame::GetIntegerU() {
  switch (PayloadSize(*this)) {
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

float TCofferFrame::GetFloat32() {
  return std::bit_cast<float>(static_cast<uint32_t>(LoadLE(*this, 4)));
}

double TCofferFrame::GetFloat64() { return std::bit_cast<double>(LoadLE(*this, 8)); }

// Only payloads of 4 or 8 bytes are read as floats; other sizes give 0.
double TCofferFrame::GetFloat() {
  switch (PayloadSize(*this)) {
    case 4:
      return GetFloat32();
    case 8:
      return GetFloat64();
    default:
      return 0;
  }
}

// When the text cannot be read, the decoder's fallbacks for an empty text apply, so the caller
// gets 2000-01-01 00:00 and no sign of the failure.
TDateTime TCofferFrame::GetDateTime() {
  try {
    return DecodeDateTimeText(GetText());
  } catch (...) {
    return DecodeDateTimeText(String());
  }
}

// Unlike the number getters this reports failure, and it then leaves both outputs as they were.
bool TCofferFrame::GetFileTime(uint32_t& FileTimeLow, uint32_t& FileTimeHigh) {
  uint8_t bytes[8];
  if (!ReadPayloadHead(*this, bytes, 8)) return false;
  // The top byte is made unsigned before its shift, because a byte of 0x80 or more moved up by 24
  // bits would reach the sign bit of int.
  FileTimeLow = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                static_cast<uint32_t>(bytes[3]) << 24;
  FileTimeHigh = static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16) |
                 static_cast<uint32_t>(bytes[7]) << 24;
  return true;
}

// A failed read is not reported here; the fields are built from whatever ReadPayloadHead left in
// the buffer.
TGUID TCofferFrame::GetGUID() {
  uint8_t b[16];
  ReadPayloadHead(*this, b, 16);
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3])
                                                                       << 24;
  guid.D2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  guid.D3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  std::memcpy(guid.D4.data(), b + 8, 8);
  return guid;
}

// ---- Bytes and streams --------------------------------------------------------------------

namespace {

// A window handed out to a caller: usable while its frame exists and still holds the payload
// the window was made over. The caller may keep it past a delete, a clear, a reload or a
// setter that replaces the payload; it then raises instead of reading freed memory. (The
// payload object is compared only while the frame is alive, when it is a live object.)
class PayloadWindow : public TVirtualMemoryStream {
 public:
  // The payload is passed separately from the source: for a flattened window they differ, and it
  // is the payload whose replacement must end the window.
  PayloadWindow(TStream* source, int64_t start, int64_t length, std::weak_ptr<const void> alive,
                TFrameHandle owner, const TStream* payload)
      : TVirtualMemoryStream(source, start, length, std::move(alive)),
        FOwner(std::move(owner)),
        FPayload(payload) {}

 protected:
  // The handle yields no frame once the frame is gone, so that is tested before Stream is touched.
  // A frame that lives on with a different payload object also makes the window unusable.
  bool SourceUsable() const override {
    if (FOwner.Empty()) return true;  // a frame of no container: not watched
    const TCofferFrame* frame = FOwner.Frame();
    return frame != nullptr && frame->Stream.get() == FPayload;
  }

 private:
  TFrameHandle FOwner;
  // Compared by address and never dereferenced in this class.
  const TStream* FPayload;
};

// A new window over Length bytes of the frame's payload from Offset. A window over a window
// points at the same source range (and watches the same liveness token).
std::unique_ptr<TStream> WindowOver(TCofferFrame& Frame, int64_t Offset, int64_t Length) {
  // The frame must have a payload; GetStream makes sure by asking for a size above 0 first.
  TMemoryStream& payload = *Frame.Stream;
  if (auto* window = dynamic_cast<TVirtualMemoryStream*>(&payload)) {
    // The offset is added to the existing window's start: for a payload that starts at 1000 in its
    // source, Offset 20 gives a window at 1020. Reads then do not pass through the frame's own
    // window or disturb its position.
    return std::make_unique<PayloadWindow>(window->SourceStream, window->StartPosition() + Offset,
                                           Length, window->SourceAliveToken(), Frame.Handle(),
                                           &payload);
  }
  // An in-memory payload has no outside source to watch, so the token is empty and the frame
  // handle and payload address do the guarding.
  return std::make_unique<PayloadWindow>(&payload, Offset, Length, std::weak_ptr<const void>(),
                                         Frame.Handle(), &payload);
}

}  // namespace

TCofferFrame* TCofferFrame::SetBytes(const TBytes& Bytes) {
  return StorePayload(*this, FSourceGEOBStream, Bytes, cfftBinary);
}

TCofferFrame* TCofferFrame::SetBytes(const void* Data, uint64_t DataSize) {
  // A larger size would turn negative in the conversion to int64_t below.
  if (DataSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return nullptr;
  // A null pointer is accepted with size 0 and stores an empty payload.
  if (Data == nullptr && DataSize > 0) return nullptr;
  try {
    // Copied before the old payload goes, so Data may point into it.
    auto stream = std::make_unique<TMemoryStream>();
    if (DataSize > 0) stream->WriteBuffer(Data, static_cast<int64_t>(DataSize));
    return StorePayload(*this, FSourceGEOBStream, std::move(stream), cfftBinary);
  } catch (...) {
    return nullptr;
  }
}

// The result stays empty when ParsePayload does not run the callback, so an unreadable payload
// looks like an empty one.
TBytes TCofferFrame::GetBytes() {
  TBytes result;
  ParsePayload(*this, [&](TStream& stream) { result = ReadRemaining(stream); });
  return result;
}

// The payload becomes a window over the caller's stream, from offset 0 and with the length it has
// now; nothing is copied. Without OwnStream the caller must keep the stream alive while the frame
// uses it. Ownership is recorded only once the window is in place, so after a null result the
// stream is still the caller's.
TCofferFrame* TCofferFrame::SetStream(TStream* DataStream, bool OwnStream) {
  // The frame's own payload is refused as a source, since it would be destroyed by the very
  // replacement.
  if (DataStream == nullptr || DataStream == Stream.get()) return nullptr;
  auto* dataWindow = dynamic_cast<TVirtualMemoryStream*>(DataStream);
  // A window onto this frame's in-memory payload would outlive the payload it reads.
  if (dataWindow != nullptr && dataWindow->SourceStream == Stream.get()) return nullptr;
  try {
    // Built before anything is changed: if the size cannot be read, the frame keeps its old
    // payload.
    auto window = std::make_unique<TVirtualMemoryStream>(DataStream, 0, DataStream->GetSize());
    // The file stream is owned through FSourceStreamFile, never through FSourceStream.
    TStream* previous =
        (FOwnSourceStream && FSourceStream != FSourceStreamFile.get()) ? FSourceStream : nullptr;
    // Drops the old payload while the source it may read from still exists; that source is deleted
    // only further down.
    ResetPayloadToMemory();
    Stream = std::move(window);
    FSourceStream = DataStream;
    FOwnSourceStream = OwnStream;
    FSourceGEOBStream = nullptr;
    // A source the frame owned and no longer uses would otherwise live until destruction.
    if (previous != nullptr && previous != DataStream &&
        (dataWindow == nullptr || dataWindow->SourceStream != previous)) {
      // Reached only when nothing new depends on the old source: it is neither the stream just set
      // nor the one a newly set window reads from.
      delete previous;
    }
    FrameType = cfftBinary;
    return this;
  } catch (...) {
    return nullptr;
  }
}

// Errors in opening the file are thrown, not turned into null as in SetStream.
TCofferFrame* TCofferFrame::SetStreamVirtualFromFile(const String& FileName) {
  // The frame keeps a usable empty payload when the file cannot be opened.
  ResetPayloadToMemory();
  FSourceGEOBStream = nullptr;
  // Closes the file of an earlier call. The window that may have read it went with the reset
  // above, so this order must stay.
  FSourceStreamFile.reset();
  auto file = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  auto window = std::make_unique<TVirtualMemoryStream>(file.get(), 0, file->GetSize());
  // The window holds a plain pointer to the file, which stays valid because moving the unique_ptr
  // does not move the stream. The frame now keeps the file open for as long as the window needs
  // it.
  FSourceStreamFile = std::move(file);
  Stream = std::move(window);
  return this;
}

// Returns a view, not a copy, and null for an empty or unreadable payload. The caller owns the
// window object but not the bytes behind it.
std::unique_ptr<TStream> TCofferFrame::GetStream() {
  try {
    const int64_t size = PayloadSize(*this);
    if (size <= 0) return nullptr;
    return WindowOver(*this, 0, size);
  } catch (...) {
    return nullptr;
  }
}

// ---- Encapsulated objects -----------------------------------------------------------------

namespace {

// The MIME type is single-byte text whatever the encoding byte says; that byte covers the two
// strings after it. ReadGEOBHeader depends on this order, as each string ends only at its
// terminator.
TBytes GEOBHeader(const String& MIMEType, const String& FileName, const String& Description) {
  TBytes out{kEncodingUTF16};
  AppendANSIZ(out, MIMEType);
  AppendUTF16LEZ(out, FileName);
  AppendUTF16LEZ(out, Description);
  return out;
}

// Reads the header; the stream is left at the first byte of the object.
void ReadGEOBHeader(TStream& Stream, String& MIMEType, String& FileName, String& Description) {
  const uint8_t encoding = ReadTextEncodingByte(Stream);
  MIMEType = ReadTerminatedString(Stream, kEncodingLatin1);
  FileName = ReadTerminatedString(Stream, encoding);
  Description = ReadTerminatedString(Stream, encoding);
}

void ClearStrings(String& A, String& B, String& C) {
  A.clear();
  B.clear();
  C.clear();
}

// True when the payload reads from the file FileName, which must then not be overwritten.
bool PayloadReadsFile(TMemoryStream& Payload, const String& FileName) {
  auto* window = dynamic_cast<TVirtualMemoryStream*>(&Payload);
  if (window == nullptr) return false;
  // A window over some other kind of stream is not recognised as a file and gives false.
  auto* file = dynamic_cast<TFileStream*>(window->SourceStream);
  return file != nullptr && SameFile(file->FileName(), FileName);
}

}  // namespace

TCofferFrame* TCofferFrame::SetGEOB(const String& MIMEType,
                                    const String& EncapsulatedObjectFilenameDescription,
                                    const String& ContentDescription,
                                    const TBytes& EncapsulatedObject) {
  try {
    TBytes out = GEOBHeader(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    AppendBytes(out, EncapsulatedObject.data(), EncapsulatedObject.size());
    return StorePayload(*this, FSourceGEOBStream, out, cfftBinaryGEOB);
  } catch (...) {
    return nullptr;
  }
}

TCofferFrame* TCofferFrame::SetGEOB(const String& MIMEType,
                                    const String& EncapsulatedObjectFilenameDescription,
                                    const String& ContentDescription, TStream& EncapsulatedObject) {
  try {
    const TBytes header =
        GEOBHeader(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    // Built apart and installed at the end: the object may be read through this very
    // payload (a window from GetStream), and a failure leaves the frame as it was.
    auto stream = std::make_unique<TMemoryStream>();
    // The header goes first, because readers take whatever follows its third string as the object.
    stream->WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    stream->CopyFrom(EncapsulatedObject, 0);
    return StorePayload(*this, FSourceGEOBStream, std::move(stream), cfftBinaryGEOB);
  } catch (...) {
    return nullptr;
  }
}

// A missing file and an open error both give null; SetGEOBFromFile lets the open error through
// instead.
TCofferFrame* TCofferFrame::SetGEOB(const String& MIMEType,
                                    const String& EncapsulatedObjectFilenameDescription,
                                    const String& ContentDescription,
                                    const String& EncapsulatedObjectFileName) {
  try {
    if (!FileExists(EncapsulatedObjectFileName)) return nullptr;
    TFileStream file(EncapsulatedObjectFileName, fmOpenRead | fmShareExclusive);
    // The stream overload copies the object into memory, so the file can close on return.
    return SetGEOB(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription, file);
  } catch (...) {
    return nullptr;
  }
}

TCofferFrame* TCofferFrame::SetGEOBFromFile(const String& FileName, const String& MIMEType,
                                            const String& EncapsulatedObjectFilenameDescription,
                                            const String& ContentDescription) {
  TFileStream file(FileName, fmOpenRead);  // an open error reaches the caller
  return SetGEOB(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription, file);
}

// The payload receives the header alone, and the object stays in the caller's stream. Only a plain
// pointer to it is kept, so the stream must outlive the frame's use of it.
TCofferFrame* TCofferFrame::SetGEOBStream(const String& MIMEType,
                                          const String& EncapsulatedObjectFilenameDescription,
                                          const String& ContentDescription,
                                          TStream* EncapsulatedObject) {
  TCofferFrame* result = nullptr;
  try {
    result = StorePayload(
        *this, FSourceGEOBStream,
        GEOBHeader(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription),
        cfftBinaryGEOB);
  } catch (...) {
    return nullptr;
  }
  // Set after StorePayload, which is handed this same field by reference, and only when the header
  // was stored.
  if (result != nullptr) FSourceGEOBStream = EncapsulatedObject;
  return result;
}

// The strings are cleared first so that a failed parse cannot leave the caller's old text standing
// as the frame's.
TBytes TCofferFrame::GetGEOB(String& MIMEType, String& EncapsulatedObjectFilenameDescription,
                             String& ContentDescription) {
  ClearStrings(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
  TBytes result;
  ParsePayload(*this, [&](TStream& stream) {
    ReadGEOBHeader(stream, MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    result = ReadRemaining(stream);
  });
  return result;
}

std::unique_ptr<TStream> TCofferFrame::GetGEOBStream(String& MIMEType,
                                                     String& EncapsulatedObjectFilenameDescription,
                                                     String& ContentDescription) {
  ClearStrings(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
  std::unique_ptr<TStream> result;
  ParsePayload(*this, [&](TStream& stream) {
    ReadGEOBHeader(stream, MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    const int64_t position = stream.GetPosition();
    const int64_t size = stream.GetSize();
    // The object is what follows the header: with 120 bytes of payload and a header ending at 40,
    // the window has offset 40 and length 80. With nothing after the header the result stays null
    // although the strings are filled.
    if (position < size) result = WindowOver(*this, position, size - position);
  });
  return result;
}

// Returns this when the object was written, and also when the header is followed by nothing, in
// which case no file is created.
TCofferFrame* TCofferFrame::GetGEOBToFile(const String& FileName, String& MIMEType,
                                          String& EncapsulatedObjectFilenameDescription,
                                          String& ContentDescription) {
  ClearStrings(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
  bool done = false;
  const bool present = ParsePayload(*this, [&](TStream& stream) {
    ReadGEOBHeader(stream, MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    const int64_t remaining = stream.GetSize() - stream.GetPosition();
    if (remaining > 0) {
      // Creating the file would truncate the very file the object is read from.
      if (PayloadReadsFile(*Stream, FileName)) return;
      auto file = std::make_unique<TFileStream>(FileName, fmCreate);
      try {
        file->CopyFrom(stream, remaining);
      } catch (...) {
        // A partial copy must not pass for the object.
        file.reset();
        // The stream is closed by the reset before this, because Windows does not delete a file
        // that is open in the ordinary way. The rethrow leaves done false.
        RemoveFile(FileName);
        throw;
      }
    }
    done = true;
  });
  // Both flags are needed: the callback can also leave early, without an error, when the target is
  // the file being read.
  return (present && done) ? this : nullptr;
}

}  // namespace coffer
