// SPDX-License-Identifier: MIT
// The typed read of a frame's value over every kind, after a save and a load or open; its
// bound on large values; the text forms of dates and file times.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "coffer/Coffer.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using test::TempDir;

// Checks that a value put into a frame comes back with the same type and content from
// ReadFrameValue. Each result is flattened by Show into one line of text, so a test compares type
// and content in one step. A table of setters and expected lines is run three times: on fresh
// frames, after a save and load, and after a save and open. Further tests cover sealed payloads,
// the bound on large values, and the conversions between date text, calendar values, stored date
// numbers and file times.
std::string U8(const TTextExcerpt& excerpt) {
  // A cut excerpt carries its full length after the head: 100 characters kept out of 1048576 show
  // as those 100 followed by "+1048576".
  return UTF16ToUTF8(excerpt.Head) + (excerpt.Whole() ? "" : "+" + std::to_string(excerpt.Length));
}

// One line naming the alternative and its content, so that a case states both at once.
std::string Show(const TFrameValue& value) {
  // The lambda is instantiated for each alternative, and if constexpr drops the branches that do
  // not match, so a field such as v.Parts is compiled only for the type that has it. Matching the
  // exact type means a read that returns the right number in the wrong width still fails.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "none";
        } else if constexpr (std::is_same_v<T, int8_t>) {
          // std::to_string takes the small integer types as int, so -128 prints as a number;
          // streaming an int8_t would print a character.
          return "i8 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          return "u8 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, int16_t>) {
          return "i16 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, uint16_t>) {
          return "u16 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          return "i32 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          return "u32 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return "i64 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          return "u64 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, float>) {
          // std::to_string writes six decimals, which is why 1.5 is expected as "1.500000".
          return "f32 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return "f64 " + std::to_string(v);
        } else if constexpr (std::is_same_v<T, TFrameText>) {
          // Parts are printed in the order they are stored, so the expected lines also pin that
          // order, for example description before text.
          std::string text = "text";
          for (const TTextPart& part : v.Parts)
            text += std::string(" ") + part.Name + "=" + U8(part.Value);
          return text;
        } else if constexpr (std::is_same_v<T, TCalendarDateTime>) {
          return "date " + DateTimeText(v);
        } else if constexpr (std::is_same_v<T, TFileTimeValue>) {
          // The file-time case sets low word 0x89ABCDEF and high word 0x01234567, which join to
          // 0x0123456789ABCDEF, or 81985529216486895.
          return "filetime " + std::to_string(v.Ticks());
        } else if constexpr (std::is_same_v<T, TGUID>) {
          return "guid " + UTF16ToUTF8(GUIDToString(v));
        } else if constexpr (std::is_same_v<T, TFrameBytes>) {
          // Size is the length of the whole payload while Head() is the part at hand, so the
          // number may exceed the count of bytes listed after it.
          std::string text = "bytes " + std::to_string(v.Size) + ":";
          for (uint8_t b : v.Head()) text += " " + std::to_string(b);
          return text;
        } else if constexpr (std::is_same_v<T, TEmbeddedFile>) {
          return "file " + U8(v.MIMEType) + " " + U8(v.FileName) + " " + U8(v.Description) + " " +
                 std::to_string(v.Size);
        } else {
          // An alternative added to TFrameValue without a branch above stops the build here
          // instead of being printed as a sealed value.
          static_assert(std::is_same_v<T, TSealedValue>);
          return std::string("sealed") + (v.Compressed ? " compressed" : "") +
                 (v.Encrypted ? " encrypted" : "") + " " + std::to_string(v.Size);
        }
      },
      value);
}

// One row of the table: set writes a value into the frame it is given and returns that frame, and
// expected is the line Show must give for it.
struct KindCase {
  const char* name;
  std::function<TCofferFrame*(TCofferFrame&)> set;
  std::string expected;
};

// All sixteen bytes differ, so any swap of bytes between setting, storing and printing changes the
// text. EXPECT_TRUE is used because the ASSERT macros return void and would not compile in a
// function that returns a value.
TGUID SomeGUID() {
  TGUID guid;
  EXPECT_TRUE(StringToGUID(u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}", guid));
  return guid;
}

// Built once and shared, and the order matters: after a save, frame i is compared with row i. The
// "integer by size" row stores -300 in 16 bits under the general integer kind and expects "i64
// -300", so the reader must take the width from the payload and extend the sign.
const std::vector<KindCase>& KindCases() {
  static const std::vector<KindCase> cases = {
      {"unknown",
       [](TCofferFrame& f) {
         // The setter runs, its frame's kind is overwritten, and the comma operator then yields &f
         // as the result. The two payload bytes are there to show that "none" follows from the
         // kind and not from an empty frame.
         return f.SetBytes(TBytes{1, 2})->FrameType = cfftUnknown, &f;
       },
       "none"},
      {"text", [](TCofferFrame& f) { return f.SetText(u"h\u00e9llo"); }, "text text=h\u00e9llo"},
      {"text utf8", [](TCofferFrame& f) { return f.SetTextUTF8(u"\u20ac"); }, "text text=\u20ac"},
      {"described", [](TCofferFrame& f) { return f.SetTextInformation(u"d", u"t"); },
       "text description=d text=t"},
      {"language",
       [](TCofferFrame& f) {
         // The zero in the middle of the language code must be left out of the text, so {'e', 0,
         // 'g'} reads as "eg".
         return f.SetTextInformationLan(u"d", TLanguageID{'e', 0, 'g'}, u"t");
       },
       "text language=eg description=d text=t"},
      {"ufid", [](TCofferFrame& f) { return f.SetUFID(u"owner", u"id"); },
       "text owner=owner identifier=id"},
      {"url", [](TCofferFrame& f) { return f.SetURL(u"http://x/"); }, "text url=http://x/"},
      {"described url",
       [](TCofferFrame& f) { return f.SetUserDefinedURLLink(u"http://y/", u"why"); },
       "text description=why url=http://y/"},
      {"integer by size",
       [](TCofferFrame& f) { return f.SetInteger16(-300)->FrameType = cfftInteger, &f; },
       "i64 -300"},
      {"float32", [](TCofferFrame& f) { return f.SetFloat32(1.5f); }, "f32 1.500000"},
      {"float64", [](TCofferFrame& f) { return f.SetFloat64(-2.25); }, "f64 -2.250000"},
      {"date-time",
       [](TCofferFrame& f) { return f.SetDateTime(EncodeDateTime(2024, 2, 29, 13, 45, 30, 7)); },
       "date 2024-02-29T13:45:30.007"},
      {"embedded file",
       [](TCofferFrame& f) {
         // Only the data's size, 3, appears in the expected line; the three bytes themselves are
         // not compared here.
         return f.SetGEOB(u"text/plain", u"a.txt", u"about", TBytes{1, 2, 3});
       },
       "file text/plain a.txt about 3"},
      {"bytes",
       [](TCofferFrame& f) {
         // The zero must not end the value early, and 255 must not turn negative on its way to the
         // text.
         return f.SetBytes(TBytes{0, 255, 7});
       },
       "bytes 3: 0 255 7"},
      {"int8", [](TCofferFrame& f) { return f.SetInteger8(-128); }, "i8 -128"},
      {"uint8", [](TCofferFrame& f) { return f.SetIntegerU8(255); }, "u8 255"},
      {"int16", [](TCofferFrame& f) { return f.SetInteger16(-32768); }, "i16 -32768"},
      {"uint16", [](TCofferFrame& f) { return f.SetIntegerU16(65535); }, "u16 65535"},
      {"int32", [](TCofferFrame& f) { return f.SetInteger32(INT32_MIN); }, "i32 -2147483648"},
      {"uint32", [](TCofferFrame& f) { return f.SetIntegerU32(UINT32_MAX); }, "u32 4294967295"},
      {"int64", [](TCofferFrame& f) { return f.SetInteger64(INT64_MIN); },
       "i64 -9223372036854775808"},
      {"uint64", [](TCofferFrame& f) { return f.SetIntegerU64(UINT64_MAX); },
       "u64 18446744073709551615"},
      {"guid", [](TCofferFrame& f) { return f.SetGUID(SomeGUID()); },
       "guid {0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}"},
      {"file time", [](TCofferFrame& f) { return f.SetFileTime(0x89ABCDEF, 0x01234567); },
       "filetime 81985529216486895"},
      {"custom kind",
       [](TCofferFrame& f) {
         // A kind number of 200 still yields its payload as bytes, unlike cfftUnknown, which
         // yields no value at all.
         return f.SetBytes(TBytes{9, 8})->FrameType = 200, &f;
       },
       "bytes 2: 9 8"},
  };
  return cases;
}

TEST(FrameValue, EveryKindReadsBackAsItsTypedValue) {
  TempDir dir;
  const String file = dir.Name("kinds.cofr");
  // Gathers the kinds that the setters really produced, for the check on coverage after the block.
  std::set<int> kinds;
  {
    TCoffer box(u"TEST");
    for (const KindCase& c : KindCases()) {
      // The count is taken before the frame is added, so the names run K0, K1, K2 and stay
      // distinct.
      TCofferFrame& frame = *box.AddFrame(u"K" + UTF8ToUTF16(std::to_string(box.FrameCount())));
      ASSERT_NE(c.set(frame), nullptr) << c.name;
      kinds.insert(frame.FrameType);
      EXPECT_EQ(Show(ReadFrameValue(frame, 1024)), c.expected) << c.name << " before saving";
    }
    // The container that wrote the file is destroyed at the end of this block, before the file is
    // read again.
    ASSERT_EQ(box.SaveToFile(file), cfrSuccess);
  }
  // A kind numbered up to kLastFrameType that has no row in the table fails here, so a new kind
  // needs a new row.
  for (int type = 0; type <= kLastFrameType; ++type) EXPECT_TRUE(kinds.count(type)) << type;

  // Loaded, payloads are in memory; opened, they are windows onto the file.
  for (bool open : {false, true}) {
    TCoffer box;
    ASSERT_EQ(open ? box.OpenFile(file) : box.LoadFromFile(file), cfrSuccess);
    // Must stop the test on a mismatch, because the loop below indexes frames by the table's size.
    ASSERT_EQ(box.FrameCount(), static_cast<int64_t>(KindCases().size()));
    for (size_t i = 0; i < KindCases().size(); ++i) {
      const KindCase& c = KindCases()[i];
      EXPECT_EQ(Show(ReadFrameValue(*box.Frame(static_cast<int64_t>(i)), 1024)), c.expected)
          << c.name << (open ? " opened" : " loaded");
    }
  }
}

// A sealed payload is reported by its flags and its stored size, with no attempt to read a value
// from it.
TEST(FrameValue, CompressedOrEncryptedPayloadsAreNotDecoded) {
  TCoffer box(u"TEST");
  TCofferCryptXOR xorCrypt;
  xorCrypt.SetKey(u"key");
  // A thousand equal characters shrink under compression, so CompressIfSmaller has to choose the
  // compressed form.
  TCofferFrame& compressed = *box.AddFrame(u"C")->SetText(String(1000, u'a'));
  ASSERT_EQ(compressed.CompressIfSmaller(), TCompressResult::kCompressed);
  TCofferFrame& encrypted = *box.AddFrame(u"E")->SetInteger32(7);
  ASSERT_EQ(encrypted.Encrypt(&xorCrypt), kCryptOK);
  TCofferFrame& both = *box.AddFrame(u"B")->SetText(String(1000, u'b'));
  ASSERT_EQ(both.CompressIfSmaller(), TCompressResult::kCompressed);
  // Encryption comes after compression, since encrypted bytes would hardly shrink. Both flags must
  // then be reported together.
  ASSERT_EQ(both.Encrypt(&xorCrypt), kCryptOK);
  EXPECT_EQ(Show(ReadFrameValue(compressed, 16)),
            "sealed compressed " + std::to_string(compressed.StoredSize()));
  EXPECT_EQ(Show(ReadFrameValue(encrypted, 16)),
            "sealed encrypted " + std::to_string(encrypted.StoredSize()));
  EXPECT_EQ(Show(ReadFrameValue(both, 16)),
            "sealed compressed encrypted " + std::to_string(both.StoredSize()));
}

// The bound limits what is copied out of a value, while the reported lengths remain the true ones.
TEST(FrameValue, LargeValuesAreReadNoFurtherThanTheBound) {
  constexpr int64_t kBound = 100;
  constexpr size_t kBig = 1 << 20;
  TempDir dir;
  const String file = dir.Name("big.cofr");
  const TBytes blob = test::Pattern(kBig, 3);
  {
    TCoffer box(u"TEST");
    // Both parts exceed the bound, which applies to each part separately: 100 characters of the
    // description and 100 of the text are expected, not 100 in total.
    box.SetTextInformation(u"Text", String(kBig, u'd'), String(kBig, u't'));
    box.SetBytes(u"Blob", blob);
    box.SetGEOB(u"File", u"application/x", String(kBig, u'n'), u"", TBytes(5000, 1));
    ASSERT_EQ(box.SaveToFile(file), cfrSuccess);
  }
  const std::string bigText = "+" + std::to_string(kBig);
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "opened" : "loaded");
    TCoffer box;
    ASSERT_EQ(open ? box.OpenFile(file) : box.LoadFromFile(file), cfrSuccess);
    EXPECT_EQ(Show(ReadFrameValue(*box.FindFrame(u"Text"), kBound)),
              "text description=" + std::string(kBound, 'd') + bigText +
                  " text=" + std::string(kBound, 't') + bigText);

    // std::get throws if the value holds another alternative, so a wrong kind fails the test here.
    const auto text = std::get<TFrameText>(ReadFrameValue(*box.FindFrame(u"Text"), kBound));
    ASSERT_NE(text.Part("text"), nullptr);
    EXPECT_EQ(text.Part("text")->Head, String(kBound, u't'));
    // Asking for a part that this kind of text does not have gives null.
    EXPECT_EQ(text.Part("url"), nullptr);

    // This name hides the path string declared above for the rest of the loop body; the path has
    // already been used by then.
    const auto file = std::get<TEmbeddedFile>(ReadFrameValue(*box.FindFrame(u"File"), kBound));
    EXPECT_EQ(file.FileName.Head.size(), static_cast<size_t>(kBound));
    EXPECT_EQ(file.FileName.Length, static_cast<int64_t>(kBig));
    // The data's size is given in full although 5000 is above the bound of 100.
    EXPECT_EQ(file.Size, 5000);

    TCofferFrame& blobFrame = *box.FindFrame(u"Blob");
    const auto bytes = std::get<TFrameBytes>(ReadFrameValue(blobFrame, kBound));
    EXPECT_EQ(bytes.Size, static_cast<int64_t>(kBig));
    if (open) {  // a window: a copy of the bound, the rest left to stream
      EXPECT_EQ(bytes.View.data(), nullptr);
      EXPECT_EQ(TBytes(bytes.Head().begin(), bytes.Head().end()),
                TBytes(blob.begin(), blob.begin() + kBound));
      EXPECT_FALSE(bytes.Whole());
    } else {  // in memory: viewed where it lies, nothing copied
      EXPECT_EQ(bytes.View.data(), blobFrame.Stream.Bytes());
      EXPECT_TRUE(bytes.Copy.empty());
      // The bound does not shorten a view: all 1048576 bytes are visible, since pointing at them
      // costs no copy. The view refers to the frame's own memory, so the frame has to outlive it.
      EXPECT_TRUE(bytes.Whole());
    }
  }
}

// ---- Text forms of dates and file times ------------------------------------------------------

TEST(DateText, ValidTextReadsAsItsCalendarValue) {
  // The fraction counts as decimal digits and not as a number of milliseconds: ".5" is 500, ".05"
  // is 50 and ".007" is 7.
  const struct {
    const char* text;
    TCalendarDateTime expected;
  } cases[] = {
      {"2024-02-29", {2024, 2, 29, 0, 0, 0, 0}},
      {"2024-02-29T13:45:30", {2024, 2, 29, 13, 45, 30, 0}},
      {"2024-02-29 13:45:30", {2024, 2, 29, 13, 45, 30, 0}},
      {"2024-02-29T13:45:30.5", {2024, 2, 29, 13, 45, 30, 500}},
      {"2024-02-29T13:45:30.05", {2024, 2, 29, 13, 45, 30, 50}},
      {"2024-02-29T13:45:30.007", {2024, 2, 29, 13, 45, 30, 7}},
      {"0001-01-01T00:00:00.000", {1, 1, 1, 0, 0, 0, 0}},
      {"9999-12-31T23:59:59.999", {9999, 12, 31, 23, 59, 59, 999}},
      {"2000-02-29", {2000, 2, 29, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<TCalendarDateTime> parsed = ParseDateTimeText(c.text);
    // Ends the test before an empty optional is dereferenced below.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
    // Through the stored number and back: the calendar value and its stored text agree.
    const TDateTime stored = DateTimeFromCalendar(*parsed);
    EXPECT_EQ(CalendarFromDateTime(stored), c.expected);
    EXPECT_EQ(DateTimeText(c.expected), UTF16ToUTF8(EncodeDateTimeText(stored)));
  }
  // The seconds form puts a space in place of the T and drops the 7 milliseconds.
  EXPECT_EQ(DateTimeText({2024, 2, 29, 13, 45, 30, 7}, TDateTextForm::kSeconds),
            "2024-02-29 13:45:30");
}

TEST(DateText, InvalidTextIsRefused) {
  // The first entries break the written form, such as a missing digit, a wrong separator or a
  // fourth decimal. The later ones are well formed but name a day or time that does not exist.
  for (const char* text : {
           "",
           "2024",
           "2024-02",
           "2024-2-29",
           "24-02-29",
           "2024/02/29",
           "2024-02-29T",
           "2024-02-29T13:45",
           "2024-02-29T13:45:30.",
           "2024-02-29T13:45:30.1234",
           "2024-02-29X13:45:30",
           "2024-02-29T13-45-30",
           "2024-02-29T13:45:30Z",
           "2024-02-29 ",
           "+024-02-29",
           "2024-02-2a",
           "2024-02-29T1a:45:30",
           "0000-01-01",  // no year 0
           "2023-02-29",  // not a leap year
           "1900-02-29",  // a century that is not one either
           "2024-04-31",
           "2024-00-10",
           "2024-13-01",
           "2024-01-00",
           "2024-01-32",
           "2024-01-01T24:00:00",
           "2024-01-01T23:60:00",
           "2024-01-01T23:59:60",
       }) {
    // The quotes make the empty text and a trailing space visible in a failure message.
    EXPECT_FALSE(ParseDateTimeText(text).has_value()) << '"' << text << '"';
  }
  // NaN compares false with everything, so a check that only asks whether a value is too small or
  // too large would let it through.
  EXPECT_THROW(CalendarFromDateTime(std::numeric_limits<double>::quiet_NaN()), Exception);
  EXPECT_THROW(CalendarFromDateTime(1e12), Exception);
  // The same impossible day that is refused as text gives an exception when passed as a calendar
  // value.
  EXPECT_THROW(DateTimeFromCalendar({2023, 2, 29, 0, 0, 0, 0}), Exception);
}

// Ticks are units of 100 nanoseconds counted from the start of 1601. The 2001 row is 400 Gregorian
// years of 146097 days, times 86400 seconds, which makes 12622780800 seconds.
TEST(DateText, FileTimesAreShownInUTCOverTheirWholeRange) {
  const struct {
    uint64_t ticks;
    const char* text;
    // Held apart from the text, which stops at seconds. Parts of a millisecond are cut off:
    // UINT64_MAX ticks end in .9551615 seconds, giving 955.
    int millisecond;
  } cases[] = {
      {0, "1601-01-01 00:00:00 UTC", 0},
      {9999, "1601-01-01 00:00:00 UTC", 0},  // below a millisecond
      {12622780800ull * 10000000ull, "2001-01-01 00:00:00 UTC", 0},
      // 2024-02-29 23:59:59.999 and the next millisecond.
      {133537247999990000ull, "2024-02-29 23:59:59 UTC", 999},
      {133537248000000000ull, "2024-03-01 00:00:00 UTC", 0},
      {UINT64_MAX, "60056-05-28 05:36:10 UTC", 955},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The low 32 bits come first and the high 32 second; Ticks() has to join them back to the same
    // number.
    const TFileTimeValue value{static_cast<uint32_t>(c.ticks),
                               static_cast<uint32_t>(c.ticks >> 32)};
    EXPECT_EQ(value.Ticks(), c.ticks);
    EXPECT_EQ(FileTimeText(value), c.text);
    EXPECT_EQ(CalendarFromFileTime(value).Millisecond, c.millisecond);
  }
}

}  // namespace
}  // namespace coffer
