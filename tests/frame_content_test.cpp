// SPDX-License-Identifier: MIT
// Non-text content of a frame: numbers, date-times, file times, GUIDs, bytes, streams and
// encapsulated objects.
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/platform/files.h"
#include "coffer/platform/replace.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The example of the format description: text/plain, a.txt, d, object 41 42.
const TBytes kGEOBExample = {0x01, 0x74, 0x65, 0x78, 0x74, 0x2F, 0x70, 0x6C, 0x61, 0x69,
                             0x6E, 0x00, 0x61, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x78, 0x00,
                             0x74, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x41, 0x42};
// The 28 bytes before the object: the leading 0x01, "text/plain" with its zero (11), "a.txt" in
// two-byte units with its zero (12) and "d" likewise (4). The full example has 30 bytes. Keep this
// definition below kGEOBExample, because globals of one source file are initialised in the order
// they are written and this one copies from the other.
const TBytes kGEOBHeaderOnly(kGEOBExample.begin(), kGEOBExample.end() - 2);

// Each case names a setter, calls it, and lists the payload bytes and the frame type that must
// follow. Numbers are expected low byte first, so these literals pin the stored format: changing
// one means that existing payloads would read differently.
TEST(FrameContentSetters, StoreTheirLayoutsAndStampTheType) {
  const uint8_t raw[] = {5, 6, 7};
  TGUID guid;
  // D1, D2 and D3 are stored as little-endian numbers, while D4 keeps its byte order. With these
  // digits a mix-up shows at once: 0x00112233 becomes 33 22 11 00, but 88 99 AA stays as written.
  guid.D1 = 0x00112233;
  guid.D2 = 0x4455;
  guid.D3 = 0x6677;
  guid.D4 = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // A date payload is one zero byte, then 23 ASCII characters, then a closing zero byte.
  TBytes dateText = {0x00};
  for (char c : std::string("2024-02-29T13:05:09.007")) dateText.push_back(uint8_t(c));
  dateText.push_back(0);

  // The lambdas that capture do so by reference, so guid and raw must stay in scope until the
  // cases have run. The float rows follow from the IEEE bit patterns: 1.5f is 0x3FC00000, stored
  // as 00 00 C0 3F.
  const std::vector<SetterCase> cases = {
      {"SetInteger8", [](TCofferFrame& f) { return f.SetInteger8(-2); }, {0xFE}, cfftInteger8},
      {"SetIntegerU8", [](TCofferFrame& f) { return f.SetIntegerU8(200); }, {0xC8}, cfftIntegerU8},
      {"SetInteger16",
       [](TCofferFrame& f) { return f.SetInteger16(-2); },
       {0xFE, 0xFF},
       cfftInteger16},
      {"SetIntegerU16",
       [](TCofferFrame& f) { return f.SetIntegerU16(0x1234); },
       {0x34, 0x12},
       cfftIntegerU16},
      {"SetInteger32",
       [](TCofferFrame& f) { return f.SetInteger32(-2); },
       {0xFE, 0xFF, 0xFF, 0xFF},
       cfftInteger32},
      {"SetIntegerU32",
       [](TCofferFrame& f) { return f.SetIntegerU32(0x01020304); },
       {0x04, 0x03, 0x02, 0x01},
       cfftIntegerU32},
      {"SetInteger64",
       [](TCofferFrame& f) { return f.SetInteger64(INT64_MIN); },
       {0, 0, 0, 0, 0, 0, 0, 0x80},
       cfftInteger64},
      {"SetIntegerU64",
       [](TCofferFrame& f) { return f.SetIntegerU64(0x0102030405060708); },
       {8, 7, 6, 5, 4, 3, 2, 1},
       cfftIntegerU64},
      {"SetFloat32",
       [](TCofferFrame& f) { return f.SetFloat32(1.5f); },
       {0, 0, 0xC0, 0x3F},
       cfftFloat},
      {"SetFloat64",
       [](TCofferFrame& f) { return f.SetFloat64(1.5); },
       {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
       cfftFloat},
      {"SetDateTime",
       [](TCofferFrame& f) { return f.SetDateTime(EncodeDateTime(2024, 2, 29, 13, 5, 9, 7)); },
       dateText, cfftDateTime},
      {"SetFileTime",
       [](TCofferFrame& f) { return f.SetFileTime(0x11223344, 0x55667788); },
       {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55},
       cfftFileTime},
      {"SetGUID",
       [&](TCofferFrame& f) { return f.SetGUID(guid); },
       {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
        0xFF},
       cfftGUID},
      {"SetBytes",
       [](TCofferFrame& f) {
         return f.SetBytes(TBytes{1, 2, 3});
       },
       {1, 2, 3},
       cfftBinary},
      {"SetBytes empty", [](TCofferFrame& f) { return f.SetBytes(TBytes{}); }, {}, cfftBinary},
      {"SetBytes pointer",
       [&](TCofferFrame& f) { return f.SetBytes(raw, 3); },
       {5, 6, 7},
       cfftBinary},
      {"SetGEOB bytes",
       [](TCofferFrame& f) {
         return f.SetGEOB(u"text/plain", u"a.txt", u"d", TBytes{0x41, 0x42});
       },
       kGEOBExample, cfftBinaryGEOB},
  };
  ExpectSetterCases(cases);
}

// Two families of getters are compared here. Those with a width in their name read up to that many
// bytes and take missing high bytes as zero. GetInteger and GetIntegerU choose the width from the
// payload size, and answer 0 when the size is not that of an integer.
TEST(FrameContentGetters, IntegersReadTheirWidthWithoutSignExtension) {
  TCofferFrame f;
  f.SetInteger16(-2);
  EXPECT_EQ(f.GetInteger16(), -2);
  EXPECT_EQ(f.GetIntegerU16(), 65534);
  EXPECT_EQ(f.GetInteger(), -2);
  EXPECT_EQ(f.GetIntegerU(), 65534u);
  // The payload FE FF is widened with zero bytes to FE FF 00 00, which is 0x0000FFFE, or 65534.
  // Only a getter that matches the stored width gives back -2.
  EXPECT_EQ(f.GetInteger32(), 65534);
  EXPECT_EQ(f.GetInteger64(), 65534);

  SetRawPayload(f, {0xFF});
  EXPECT_EQ(f.GetInteger8(), -1);
  EXPECT_EQ(f.GetIntegerU8(), 255);
  EXPECT_EQ(f.GetInteger32(), 255);
  EXPECT_EQ(f.GetInteger(), -1);
  EXPECT_EQ(f.GetIntegerU(), 255u);

  // Three bytes match no integer or float size, so the by-size getters give 0. The fixed-width
  // ones still read what is there: two bytes give 0x0201, and all three padded to eight give
  // 0x030201.
  SetRawPayload(f, {0x01, 0x02, 0x03});
  EXPECT_EQ(f.GetInteger(), 0);
  EXPECT_EQ(f.GetIntegerU(), 0u);
  EXPECT_EQ(f.GetFloat(), 0.0);
  EXPECT_EQ(f.GetInteger16(), 0x0201);
  EXPECT_EQ(f.GetIntegerU64(), 0x030201u);

  // Bytes beyond the width are ignored; by-size getters then answer 0.
  SetRawPayload(f, {0xFE, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_EQ(f.GetInteger32(), -2);
  EXPECT_EQ(f.GetInteger(), 0);

  // The extremes check that the by-size getter keeps the sign at the stored width. The bytes 00 00
  // 00 80 are -2147483648 when read as signed and 0x80000000 when read as unsigned.
  f.SetInteger32(INT32_MIN);
  EXPECT_EQ(f.GetInteger(), INT32_MIN);
  EXPECT_EQ(f.GetIntegerU(), 0x80000000u);
  f.SetInteger64(INT64_MIN);
  EXPECT_EQ(f.GetInteger(), INT64_MIN);
  f.SetIntegerU64(UINT64_MAX);
  EXPECT_EQ(f.GetIntegerU(), UINT64_MAX);
  EXPECT_EQ(f.GetInteger(), -1);
  f.SetInteger8(-128);
  EXPECT_EQ(f.GetInteger(), -128);
  EXPECT_EQ(f.GetIntegerU(), 128u);
  // After all these reads the payload stream must still stand at its start, so a getter that moves
  // the position has to put it back.
  EXPECT_EQ(f.Stream->GetPosition(), 0);
}

TEST(FrameContentGetters, Floats) {
  TCofferFrame f;
  f.SetFloat32(1.5f);
  EXPECT_EQ(f.GetFloat(), 1.5);
  EXPECT_EQ(f.GetFloat32(), 1.5f);
  // A four-byte payload read as a double is padded with zero bytes, not converted. The result has
  // the bit pattern 0x000000003FC00000, a tiny subnormal number and not 1.5. Only GetFloat picks
  // the right format from the size.
  EXPECT_EQ(f.GetFloat64(), std::bit_cast<double>(uint64_t{0x3FC00000}));
  f.SetFloat64(-0.1);
  EXPECT_EQ(f.GetFloat(), -0.1);
  // NaN never compares equal, not even to itself, so this case has to be tested with isnan.
  f.SetFloat64(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(f.GetFloat()));
}

TEST(FrameContentGetters, EmptyPayloadGivesZeros) {
  TCofferFrame f;
  EXPECT_EQ(f.GetInteger8(), 0);
  EXPECT_EQ(f.GetIntegerU64(), 0u);
  EXPECT_EQ(f.GetInteger(), 0);
  EXPECT_EQ(f.GetIntegerU(), 0u);
  EXPECT_EQ(f.GetFloat(), 0.0);
  EXPECT_EQ(f.GetFloat32(), 0.0f);
  EXPECT_TRUE(f.GetGUID().IsZero());
  EXPECT_TRUE(f.GetBytes().empty());
  EXPECT_EQ(f.GetStream(), nullptr);
  EXPECT_EQ(f.GetDateTime(), EncodeDateTime(2000, 1, 1, 0, 0, 0, 0));

  // The non-zero starting values reveal whether a failed GetFileTime writes to its output
  // arguments: 7 and 9 must survive the call on an empty payload.
  uint32_t low = 7, high = 9;
  EXPECT_FALSE(f.GetFileTime(low, high));
  EXPECT_EQ(low, 7u);
  EXPECT_EQ(high, 9u);
  // Any payload that is not empty counts as success, even a short one. Here 01 02 gives a low half
  // of 0x0201, and the six missing bytes read as zero.
  SetRawPayload(f, {0x01, 0x02});
  EXPECT_TRUE(f.GetFileTime(low, high));
  EXPECT_EQ(low, 0x0201u);
  EXPECT_EQ(high, 0u);
}

TEST(FrameContentGetters, GuidAndFileTimeRoundTrip) {
  TCofferFrame f;
  TGUID guid;
  guid.D1 = 0xDEADBEEF;
  guid.D2 = 0x0102;
  guid.D3 = 0xF0E0;
  guid.D4 = {1, 2, 3, 4, 5, 6, 7, 8};
  f.SetGUID(guid);
  EXPECT_EQ(f.GetGUID(), guid);
  // A low half with all bits set would spill into the high half if the two were joined with sign
  // extension.
  f.SetFileTime(0xFFFFFFFF, 0x01D9ABCD);
  uint32_t low = 0, high = 0;
  EXPECT_TRUE(f.GetFileTime(low, high));
  EXPECT_EQ(low, 0xFFFFFFFFu);
  EXPECT_EQ(high, 0x01D9ABCDu);
}

// ---- Date-times ------------------------------------------------------------------------

TEST(DateTime, CalendarAnchors) {
  // Day 0 is 1899-12-30, which makes 1900-01-01 day 2. The whole part of a value counts days and
  // the fraction is the time of day, so noon on day 45351 is 45351.5.
  EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  EXPECT_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
  EXPECT_EQ(EncodeDateTime(2024, 2, 29, 12, 0, 0, 0), 45351.5);
  EXPECT_EQ(EncodeDateTime(1, 1, 1, 0, 0, 0, 0), -693593.0);
  // Before day 0 the time of day counts away from zero.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // Invalid components raise instead of rolling over: 2023 has no 29 February, the calendar stops
  // at year 9999, and hour 24 is not taken as midnight of the next day.
  EXPECT_THROW(EncodeDateTime(2023, 2, 29, 0, 0, 0, 0), Exception);
  EXPECT_THROW(EncodeDateTime(10000, 1, 1, 0, 0, 0, 0), Exception);
  EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24, 0, 0, 0), Exception);
}

// Each case goes through the text form, the split into components and the frame, all from one
// encoded value, so a failure shows which of the three conversions lost something.
TEST(DateTime, RoundTripsThroughTheFrame) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    const char* text;
  };
  // The rows cover the first and the last day of the calendar, dates before day 0, a leap day in a
  // century year, a single millisecond, and small numbers that need zero padding, such as year 5
  // written as 0005.
  const Case cases[] = {
      {2024, 2, 29, 13, 5, 9, 7, "2024-02-29T13:05:09.007"},
      {5, 6, 7, 8, 9, 10, 11, "0005-06-07T08:09:10.011"},
      {1, 1, 1, 0, 0, 0, 0, "0001-01-01T00:00:00.000"},
      {9999, 12, 31, 23, 59, 59, 999, "9999-12-31T23:59:59.999"},
      {1899, 12, 29, 6, 0, 0, 0, "1899-12-29T06:00:00.000"},
      {1800, 1, 1, 12, 34, 56, 789, "1800-01-01T12:34:56.789"},
      {2000, 2, 29, 0, 0, 0, 1, "2000-02-29T00:00:00.001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TDateTime value = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    EXPECT_EQ(ToUtf8(EncodeDateTimeText(value)), c.text);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    // The vectors let one check print all seven components on failure. The extra parentheses are
    // needed because the preprocessor would otherwise split the macro's arguments at the commas
    // inside the braces.
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
              (std::vector<int>{c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));

    TCofferFrame f;
    ASSERT_EQ(f.SetDateTime(value), &f);
    // The size is the same for every date, because each field is padded to a fixed width.
    EXPECT_EQ(f.Stream->GetSize(), 25);
    // Exact equality of doubles holds only if reading the text builds the value by the same
    // arithmetic as EncodeDateTime.
    EXPECT_EQ(f.GetDateTime(), value);
  }
}

TEST(DateTime, RoundsToTheMillisecondAndCarriesIntoTheNextDay) {
  // 1e-10 of a day is about 8.6 microseconds, so the value lies in 2023-12-31 but rounds to the
  // following midnight. The date therefore has to be worked out after rounding; taking it first
  // would print the day before with a time of 24:00.
  const double justBeforeMidnight = EncodeDateTime(2024, 1, 1, 0, 0, 0, 0) - 1e-10;
  EXPECT_EQ(ToUtf8(EncodeDateTimeText(justBeforeMidnight)), "2024-01-01T00:00:00.000");
  // Below zero the fraction still counts forward within its day. Here day -1 (1899-12-29) has a
  // time just short of 24:00, which rounds up and carries into day 0.
  EXPECT_EQ(ToUtf8(EncodeDateTimeText(-1.9999999999)), "1899-12-30T00:00:00.000");
  // The whole part of -0.5 is day 0 and its fraction is half a day, so it names the same moment as
  // +0.5.
  EXPECT_EQ(ToUtf8(EncodeDateTimeText(-0.5)), "1899-12-30T12:00:00.000");
  // This adds 0.6 of a millisecond, which rounds up to .001 where truncation would give .000.
  const double halfMs = EncodeDateTime(2024, 1, 1, 10, 0, 0, 0) + 0.0006 / 86400.0;
  EXPECT_EQ(ToUtf8(EncodeDateTimeText(halfMs)), "2024-01-01T10:00:00.001");
}

TEST(DateTime, ValuesOutsideTheCalendarMakeTheSetterFail) {
  // The last entry starts inside the calendar but lies 0.9 ms after 23:59:59.999, so rounding
  // takes it to year 10000. A range check made only before rounding would let it through. The two
  // whole numbers are the days just outside either end, since 0001-01-01 is day -693593.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1e300,
                           -1e300,
                           -693594.0,  // 0000-12-31
                           2958466.0,  // 10000-01-01
                           EncodeDateTime(9999, 12, 31, 23, 59, 59, 999) + 0.9 / 86400000};
  for (const double v : values) {
    SCOPED_TRACE(v);
    EXPECT_THROW(EncodeDateTimeText(v), Exception);
    TCofferFrame f;
    // The frame first gets a one-byte integer, so the checks below can tell an untouched payload
    // and type from cleared ones. The text encoder raises on these values, whereas the setter
    // reports the failure by returning nullptr.
    f.SetInteger8(1);
    EXPECT_EQ(f.SetDateTime(v), nullptr);
    EXPECT_EQ(PayloadOf(f), TBytes{1});
    EXPECT_EQ(f.FrameType, cfftInteger8);
  }
}

// Each field that is missing, malformed or out of range takes its own default, from 2000-01-01
// 00:00:00.000, while the good fields are kept. No input here raises.
TEST(DateTime, DecodeFallsBackComponentByComponent) {
  struct Case {
    const char* text;
    int y, mo, d, h, mi, s, ms;
  };
  // In the first row the 30th does not exist in February 2023, so only the day falls back, to 1.
  // In the "abcd" row the year falls back to 2000, a leap year, so the 29th stands: the day is
  // judged against the year and month finally chosen. Other separators are accepted, but a blank
  // or a plus sign in place of a digit is not. A field cut short still counts, as "12:3" gives
  // minute 3.
  const Case cases[] = {
      {"2023-02-30T10:00:00.000", 2023, 2, 1, 10, 0, 0, 0},
      {"2024-02-29T10:00:00.000", 2024, 2, 29, 10, 0, 0, 0},
      {"2024-05-06", 2024, 5, 6, 0, 0, 0, 0},
      {"", 2000, 1, 1, 0, 0, 0, 0},
      {"0000-13-00T24:60:60.1x0", 2000, 1, 1, 0, 0, 0, 0},
      {"abcd-02-29T01:02:03.004", 2000, 2, 29, 1, 2, 3, 4},
      {"2024/12/31 23-59-58,997", 2024, 12, 31, 23, 59, 58, 997},
      {" 024-+1-01", 2000, 1, 1, 0, 0, 0, 0},
      {"2024-1", 2024, 1, 1, 0, 0, 0, 0},
      {"2024-03-31T12:3", 2024, 3, 31, 12, 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeDateTimeText(FromUtf8(c.text)),
              EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
  }
}

TEST(DateTime, ForeignPayloadsReadAsTheDefault) {
  TCofferFrame f;
  // The payload decides the answer and no error is raised: four integer bytes give the default
  // date, while a text that happens to hold a date, stored by SetText below, is read as one.
  f.SetInteger32(5);
  EXPECT_EQ(f.GetDateTime(), EncodeDateTime(2000, 1, 1, 0, 0, 0, 0));
  f.SetText(u"1999-12-31T23:59:59.999");
  EXPECT_EQ(f.GetDateTime(), EncodeDateTime(1999, 12, 31, 23, 59, 59, 999));
}

// ---- Bytes and streams -----------------------------------------------------------------

TEST(FrameContentBytes, SetBytesFromThePayloadItself) {
  TCofferFrame f;
  f.SetBytes(TBytes{1, 2, 3, 4});
  // This pointer leads into the payload's own buffer, so SetBytes must copy the two bytes before
  // it releases or overwrites that buffer.
  auto* memory = static_cast<const uint8_t*>(f.Stream->Memory());
  EXPECT_EQ(f.SetBytes(memory + 1, 2), &f);
  EXPECT_EQ(f.GetBytes(), (TBytes{2, 3}));
  EXPECT_EQ(f.SetBytes(nullptr, 1), nullptr);
  // 2^63 is one more than an int64_t can hold. The call must refuse on the size alone, before it
  // reads anything through the pointer, and keep the payload.
  EXPECT_EQ(f.SetBytes(memory, uint64_t{1} << 63), nullptr);
  EXPECT_EQ(f.GetBytes(), (TBytes{2, 3}));
}

TEST(FrameContentBytes, ASmallPayloadCostsItsSizeNotAPage) {
  // A container of a million 16-byte frames must not hold a 4 KiB block per frame.
  const struct {
    const char* name;
    std::function<void(TCofferFrame&)> set;
  } setters[] = {
      {"bytes", [](TCofferFrame& f) { f.SetBytes(TBytes(16, 7)); }},
      {"text", [](TCofferFrame& f) { f.SetText(u"sixteen units..."); }},
      {"integer", [](TCofferFrame& f) { f.SetInteger64(-5); }},
      {"GUID", [](TCofferFrame& f) { f.SetGUID(TGUID{}); }},
  };
  for (const auto& c : setters) {
    SCOPED_TRACE(c.name);
    TCofferFrame f;
    c.set(f);
    ASSERT_NE(f.Stream, nullptr);
    // The slack is bounded by 16 bytes: a 16-byte payload may reserve at most 32.
    EXPECT_LE(f.Stream->Capacity(), f.Stream->GetSize() + 16);
  }
}

TEST(FrameContentStreams, SetStreamMakesAWindowOverTheCallerStream) {
  TMemoryStream caller;
  Fill(caller, {1, 2, 3, 4, 5});
  TCofferFrame f;
  // The marker type makes it visible that SetStream stamps cfftBinary.
  f.FrameType = kUntouchedType;
  // With false the frame does not own the stream. The caller is a local object here, so the frame
  // must not delete it, and it has to outlive the window.
  EXPECT_EQ(f.SetStream(&caller, false), &f);
  EXPECT_TRUE(IsWindow(f));
  EXPECT_EQ(f.FrameType, cfftBinary);
  EXPECT_EQ(f.GetBytes(), (TBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(f.GetInteger16(), 0x0201);

  // A setter replaces the window by memory and leaves the caller's stream alone.
  EXPECT_EQ(f.SetInteger32(-1), &f);
  EXPECT_FALSE(IsWindow(f));
  EXPECT_EQ(ReadAll(caller), (TBytes{1, 2, 3, 4, 5}));

  EXPECT_EQ(f.SetStream(nullptr, false), nullptr);
  // A window over the frame's own stream would read from the very object it replaces, so the call
  // is refused like a null one, and the earlier payload of -1 stays.
  EXPECT_EQ(f.SetStream(f.Stream.get(), false), nullptr);
  EXPECT_EQ(f.GetInteger32(), -1);
}

TEST(FrameContentStreams, SetStreamTakesAnOwnedStream) {
  // Passing true hands the stream to the frame, which is why neither pointer is deleted here. The
  // second is freed when the frame leaves the inner block.
  auto* owned = new TMemoryStream;
  Fill(*owned, {7, 8});
  auto* second = new TMemoryStream;
  Fill(*second, {9});
  {
    TCofferFrame f;
    ASSERT_EQ(f.SetStream(owned, true), &f);
    // Replacing an owned source frees it (checked under the sanitizers' leak detector).
    ASSERT_EQ(f.SetStream(second, true), &f);
    EXPECT_EQ(f.GetBytes(), TBytes{9});
  }
}

TEST(FrameContentStreams, GetStreamIsAWindowThatOutlivesTheFramesWindowObject) {
  TCofferFrame f;
  f.SetBytes(TBytes{1, 2, 3});
  auto window = f.GetStream();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetPosition(), 0);
  EXPECT_EQ(ReadAll(*window), (TBytes{1, 2, 3}));

  TMemoryStream source;
  Fill(source, {'x', 4, 5, 6, 'y'});
  // The window starts at byte 1 and spans 3 bytes, so the 'x' and 'y' around it would show up if
  // the bounds were wrong.
  TCofferFrame v(&source, 1, 3, false);
  auto overVirtual = v.GetStream();
  ASSERT_NE(overVirtual, nullptr);
  // The stream handed out reads from the source itself and not through the frame's window, so it
  // still gives 4, 5, 6. The source still has to outlive it.
  v.SetText(u"replaced");  // the frame's own window object is gone now
  EXPECT_EQ(ReadAll(*overVirtual), (TBytes{4, 5, 6}));
}

TEST(FrameContentStreams, StreamFromAFile) {
  TempDir dir;
  const fs::path file = dir / "payload.bin";
  WriteFile(file, {1, 2, 3, 4});
  TCofferFrame f;
  f.FrameType = kUntouchedType;
  EXPECT_EQ(f.SetStreamVirtualFromFile(NameOf(file)), &f);
  EXPECT_TRUE(IsWindow(f));
  // Unlike SetStream, this call leaves the frame type alone.
  EXPECT_EQ(f.FrameType, kUntouchedType);
  EXPECT_EQ(f.GetBytes(), (TBytes{1, 2, 3, 4}));

  // A file that cannot be opened raises, and the frame keeps a usable empty payload.
  EXPECT_THROW(f.SetStreamVirtualFromFile(dir.Name("missing")), Exception);
  // The earlier window over payload.bin is gone after the failure, so a caller that catches the
  // exception can't count on the old content.
  ASSERT_NE(f.Stream.get(), nullptr);
  EXPECT_TRUE(f.Stream.IsEmpty());
  EXPECT_FALSE(IsWindow(f));
  EXPECT_TRUE(f.GetBytes().empty());
  EXPECT_EQ(f.SetText(u"ok"), &f);
  EXPECT_EQ(f.GetText(), u"ok");
  EXPECT_EQ(FileBytes(file), (TBytes{1, 2, 3, 4}));
}

TEST(FrameContentStreams, SettersOnAVirtualPayloadLeaveTheSourceUntouched) {
  const TBytes original = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  const std::vector<std::function<TCofferFrame*(TCofferFrame&)>> setters = {
      [](TCofferFrame& f) { return f.SetInteger64(-1); },
      [](TCofferFrame& f) { return f.SetBytes(TBytes{1}); },
      [](TCofferFrame& f) { return f.SetDateTime(1.5); },
      [](TCofferFrame& f) {
        return f.SetGEOB(u"m", u"n", u"d", TBytes{1, 2});
      },
      [](TCofferFrame& f) { return f.SetText(u"t"); },
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    SCOPED_TRACE(i);
    TMemoryStream source;
    Fill(source, original);
    // The window covers the six bytes 'c' to 'h'. Comparing the whole source afterwards catches a
    // write inside the window as well as one beyond it.
    TCofferFrame f(&source, 2, 6, false);
    EXPECT_EQ(setters[i](f), &f);
    EXPECT_FALSE(IsWindow(f));
    EXPECT_EQ(ReadAll(source), original);
  }
}

// ---- Encapsulated objects --------------------------------------------------------------

class FrameGEOB : public ::testing::Test {
 protected:
  TempDir dir;
  // The strings start with a recognisable value, so a getter that fails to set or clear one of
  // them is noticed.
  String mime = u"stale", name = u"stale", description = u"stale";
};

TEST_F(FrameGEOB, ReadsTheExampleBack) {
  TCofferFrame f;
  // The bytes are put in directly and not through SetGEOB, so reading is checked against the fixed
  // layout and not merely against the writer.
  SetRawPayload(f, kGEOBExample);
  EXPECT_EQ(f.GetGEOB(mime, name, description), (TBytes{0x41, 0x42}));
  EXPECT_EQ(mime, u"text/plain");
  EXPECT_EQ(name, u"a.txt");
  EXPECT_EQ(description, u"d");

  auto object = f.GetGEOBStream(mime, name, description);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ReadAll(*object), (TBytes{0x41, 0x42}));
  EXPECT_EQ(mime, u"text/plain");

  const fs::path out = dir / "out.txt";
  EXPECT_EQ(f.GetGEOBToFile(NameOf(out), mime, name, description), &f);
  EXPECT_EQ(FileBytes(out), (TBytes{0x41, 0x42}));
  EXPECT_EQ(description, u"d");
  EXPECT_EQ(f.Stream->GetPosition(), 0);
}

TEST_F(FrameGEOB, WithoutObjectBytes) {
  TCofferFrame f;
  SetRawPayload(f, kGEOBHeaderOnly);
  EXPECT_TRUE(f.GetGEOB(mime, name, description).empty());
  EXPECT_EQ(name, u"a.txt");
  // A complete header with no object is valid but has nothing to stream, hence nullptr. The file
  // form below reports success for it and yet creates no file.
  EXPECT_EQ(f.GetGEOBStream(mime, name, description), nullptr);
  const fs::path out = dir / "none.txt";
  EXPECT_EQ(f.GetGEOBToFile(NameOf(out), mime, name, description), &f);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(FrameGEOB, EmptyShortAndUnwritable) {
  TCofferFrame f;
  const fs::path out = dir / "empty.txt";
  EXPECT_TRUE(f.GetGEOB(mime, name, description).empty());
  // With no header to read, the output strings are cleared and don't keep the caller's values. The
  // file form then returns nullptr, unlike the case of a header without an object.
  EXPECT_EQ(mime, u"");
  EXPECT_EQ(f.GetGEOBStream(mime, name, description), nullptr);
  EXPECT_EQ(f.GetGEOBToFile(NameOf(out), mime, name, description), nullptr);
  EXPECT_FALSE(fs::exists(out));

  // Cut inside the file name: the strings read so far, no object.
  SetRawPayload(f, TBytes(kGEOBExample.begin(), kGEOBExample.begin() + 15));
  // Fifteen bytes are the first byte, the 11 of the MIME string, then 61 00 2E. Only the unit for
  // 'a' is whole; the lone 2E is dropped and the description comes out empty.
  EXPECT_TRUE(f.GetGEOB(mime, name, description).empty());
  EXPECT_EQ(mime, u"text/plain");
  EXPECT_EQ(name, u"a");
  EXPECT_EQ(description, u"");

  SetRawPayload(f, kGEOBExample);
  EXPECT_EQ(f.GetGEOBToFile(dir.Name("no/such/dir/x"), mime, name, description), nullptr);
}

TEST_F(FrameGEOB, FromStreamsAndFiles) {
  TMemoryStream object;
  Fill(object, {0x41, 0x42});  // position at the end: the copy starts from 0 anyway
  TCofferFrame f;
  // The object may come from a stream or, further down, from a file name given as the last
  // argument or the first. All three forms must build the same 30 bytes.
  EXPECT_EQ(f.SetGEOB(u"text/plain", u"a.txt", u"d", object), &f);
  EXPECT_EQ(PayloadOf(f), kGEOBExample);
  EXPECT_EQ(f.FrameType, cfftBinaryGEOB);

  const fs::path file = dir / "object.bin";
  WriteFile(file, {0x41, 0x42});
  TCofferFrame g;
  EXPECT_EQ(g.SetGEOB(u"text/plain", u"a.txt", u"d", NameOf(file)), &g);
  EXPECT_EQ(PayloadOf(g), kGEOBExample);
  TCofferFrame h;
  EXPECT_EQ(h.SetGEOBFromFile(NameOf(file), u"text/plain", u"a.txt", u"d"), &h);
  EXPECT_EQ(PayloadOf(h), kGEOBExample);

  // A missing file: nil from SetGEOB, an error from SetGEOBFromFile; the frame unchanged.
  const String missing = dir.Name("missing.bin");
  h.FrameType = kUntouchedType;
  EXPECT_EQ(h.SetGEOB(u"m", u"n", u"d", missing), nullptr);
  EXPECT_THROW(h.SetGEOBFromFile(missing, u"m", u"n", u"d"), Exception);
  EXPECT_EQ(PayloadOf(h), kGEOBExample);
  EXPECT_EQ(h.FrameType, kUntouchedType);
}

TEST_F(FrameGEOB, ObjectReadThroughTheFramesOwnPayload) {
  TCofferFrame f;
  f.SetBytes(TBytes{0x41, 0x42});
  auto own = f.GetStream();
  // The object stream reads the payload that this call replaces, so the new payload has to be
  // complete before the old one is let go.
  EXPECT_EQ(f.SetGEOB(u"text/plain", u"a.txt", u"d", *own), &f);
  EXPECT_EQ(PayloadOf(f), kGEOBExample);
}

TEST_F(FrameGEOB, ByReferenceKeepsOnlyTheHeaderInMemory) {
  TMemoryStream object;
  Fill(object, {0x41, 0x42});
  TCofferFrame f;
  EXPECT_EQ(f.SetGEOBStream(u"text/plain", u"a.txt", u"d", &object), &f);
  // The frame keeps only a pointer to the object. The caller owns it and must keep it alive as
  // long as the frame refers to it.
  EXPECT_EQ(f.SourceGEOBStream(), &object);
  EXPECT_EQ(f.FrameType, cfftBinaryGEOB);
  EXPECT_EQ(PayloadOf(f), kGEOBHeaderOnly);
  EXPECT_TRUE(f.GetGEOB(mime, name, description).empty());
  EXPECT_EQ(name, u"a.txt");

  // Any later payload forgets the reference, so it is not written after that payload.
  f.SetText(u"t");
  EXPECT_EQ(f.SourceGEOBStream(), nullptr);
  // The reference is set again so that SetStream, too, is shown to drop it, even when it is given
  // the same stream.
  f.SetGEOBStream(u"m", u"n", u"d", &object);
  f.SetStream(&object, false);
  EXPECT_EQ(f.SourceGEOBStream(), nullptr);
}

TEST_F(FrameGEOB, ObjectWindowOverAVirtualPayload) {
  TMemoryStream source;
  TBytes bytes = {'z', 'z'};
  bytes.insert(bytes.end(), kGEOBExample.begin(), kGEOBExample.end());
  bytes.push_back('!');  // after the window: not part of the object
  Fill(source, bytes);
  // The source holds 2 + 30 + 1 bytes. The frame covers bytes 2 to 31, and the object is bytes 30
  // and 31 of the source, so the stream over it must end before the '!'.
  TCofferFrame f(&source, 2, static_cast<int64_t>(kGEOBExample.size()), false);
  auto object = f.GetGEOBStream(mime, name, description);
  ASSERT_NE(object, nullptr);
  f.SetText(u"replaced");
  EXPECT_EQ(ReadAll(*object), (TBytes{0x41, 0x42}));
}

TEST_F(FrameGEOB, NeverOverwritesTheFileThePayloadReads) {
  const fs::path file = dir / "container.bin";
  WriteFile(file, kGEOBExample);
  TCofferFrame f;
  ASSERT_EQ(f.SetStreamVirtualFromFile(NameOf(file)), &f);
  // Replacing this file would destroy the bytes still being read, so the call is refused. The same
  // payload then goes to another file without trouble, so it is the target that is rejected.
  EXPECT_EQ(f.GetGEOBToFile(NameOf(file), mime, name, description), nullptr);
  EXPECT_EQ(FileBytes(file), kGEOBExample);
  const fs::path other = dir / "other.bin";
  EXPECT_EQ(f.GetGEOBToFile(NameOf(other), mime, name, description), &f);
  EXPECT_EQ(FileBytes(other), (TBytes{0x41, 0x42}));
}

// Whatever fails, an existing file stays whole: the object is written aside and put in
// place only once complete.
TEST_F(FrameGEOB, AFailedWriteLeavesTheOldFileWhole) {
  TBytes payload = kGEOBHeaderOnly;
  const TBytes object = Pattern(200000, 3);  // several copy blocks
  payload.insert(payload.end(), object.begin(), object.end());
  const fs::path saved = dir / "holder.cofr";
  {
    TCoffer holder(u"EXMP");
    SetRawPayload(*holder.AddFrame(u"G"), payload);
    ASSERT_EQ(holder.SaveToFile(NameOf(saved)), cfrSuccess);
  }
  const fs::path target = dir / "target.bin";
  const std::string old = "old content!\n";  // 13 bytes
  struct Case {
    const char* name;
    int64_t readFailsAt;             // in the payload; -1: it reads whole
    bool sourceReleased;             // the frame of an opened container that was closed
    std::optional<TFileCall> fault;  // in the file system of the frame's container
  };
  // 28 header bytes plus 70000 puts the failure well inside the object, after the strings have
  // been read and while the copy is under way.
  const int64_t inObject = static_cast<int64_t>(kGEOBHeaderOnly.size()) + 70000;
  const Case cases[] = {
      {"object read fails midway", inObject, false, {}},
      {"source released", -1, true, {}},
      {"write fails", -1, false, TFileCall::Write},
      {"rename fails", -1, false, TFileCall::Rename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is rewritten for each case, so damage done by one can't be mistaken for damage
    // done by the next.
    WriteFile(target, old);
    TrickleStream source(payload, 4096, c.readFailsAt);
    TCofferFrame window(&source, 0, static_cast<int64_t>(payload.size()), false);
    TCoffer opened;
    // The read-failure case uses this window; the other cases point f at a frame inside a
    // container.
    TCofferFrame* f = &window;
    if (c.sourceReleased) {
      ASSERT_EQ(opened.OpenFile(NameOf(saved)), cfrSuccess);
      f = opened.Frame(0);
      // f is used after this, so Close has to leave the frame object alive while the source behind
      // it is gone.
      opened.Close();
    }
    TCoffer box;
    auto files = std::make_shared<TFaultyFileSystem>();
    if (c.fault) {
      box.FileSystem = files;
      SetRawPayload(*box.AddFrame(u"G"), payload);
      f = box.Frame(0);
      // The fault is armed last, after the payload has been set, so no setup step can use it up.
      // The Injected check below then proves that the export really met it.
      files->FailCall(*c.fault, 1);
    }
    TCofferFrame* result = f->GetGEOBToFile(NameOf(target), mime, name, description);
    EXPECT_EQ(files->Injected(), c.fault.has_value());
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(FileText(target) == old);  // (not printed: it may be large)
    // The unfinished copy must be removed too: no name containing ".tmp" may remain beside the
    // target.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // And with nothing failing the object arrives whole.
  TrickleStream source(payload, 4096);
  TCofferFrame window(&source, 0, static_cast<int64_t>(payload.size()), false);
  EXPECT_EQ(window.GetGEOBToFile(NameOf(target), mime, name, description), &window);
  EXPECT_EQ(FileBytes(target), object);
}

}  // namespace
}  // namespace coffer
