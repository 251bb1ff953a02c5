// SPDX-License-Identifier: MIT
// Core vocabulary: result-code messages, sub-format IDs, GUID text, frame-error sets, the
// CRC settings object, frame type names and the version.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "coffer/CofferContainer.h"
#include "coffer/CofferTypes.h"
#include "coffer/FrameKind.h"
#include "coffer/Version.h"

namespace coffer {
namespace {

TEST(ResultCodes, EveryCodeHasItsMessage) {
  // The table is indexed by the code, so its order is the order of the code values. The misspelt
  // words belong to the expected text and must match the library letter by letter.
  const char16_t* kExpected[] = {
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
  // cfrNotCoffer must stay the last code: the 16 entries cover 0 to 15. A new code needs its own
  // entry here, or this loop reads past the table.
  for (int code = 0; code <= cfrNotCoffer; ++code)
    EXPECT_EQ(ResultCodeToText(code), kExpected[code]) << code;
  // 16 is the first value after the known codes. 0x80004005 has its top bit set and becomes
  // negative as an int, so negative values must get the fallback text too.
  for (int code : {16, -1, INT_MIN, INT_MAX, static_cast<int>(0x80004005u)})
    EXPECT_EQ(ResultCodeToText(code),
              u"Unknown error occured, try to look-up the HResult error code.")
        << code;
}

TEST(SubFormatIDs, TakeTheLowByteOfEachCharacter) {
  EXPECT_EQ(TIDToCFFID(TID{u'E', u'X', u'M', u'P'}), (TCFFID{0x45, 0x58, 0x4D, 0x50}));
  // Just the low eight bits survive: 0x0141 becomes 0x41 and 0xFF20 becomes 0x20. Different
  // characters can therefore give the same ID.
  EXPECT_EQ(TIDToCFFID(TID{u'\u0141', u'\0', u'\u00FF', u'\uFF20'}),
            (TCFFID{0x41, 0x00, 0xFF, 0x20}));

  struct Case {
    // A std::u16string carries its length, so a NUL inside the text counts as a character. The
    // last case passes the length 2 explicitly, because a bare literal would end at the NUL.
    std::u16string text;
    TCFFID expected;
  };
  const Case cases[] = {
      {u"AB", {'A', 'B', ' ', ' '}},       {u"ABCDEF", {'A', 'B', 'C', 'D'}},
      {u"", {' ', ' ', ' ', ' '}},         {u"EXMP", {'E', 'X', 'M', 'P'}},
      {u"\u0141x", {0x41, 'x', ' ', ' '}}, {std::u16string(u"a\0", 2), {'a', 0, ' ', ' '}},
  };
  // Short text is padded with spaces to four characters and longer text is cut after the fourth.
  for (const Case& c : cases) EXPECT_EQ(StrToCFFID(c.text), c.expected);
  // Four spaces are the wildcard. Because of the padding, an empty string gives the same ID.
  EXPECT_EQ(StrToCFFID(u"    "), kMatchAnySubFormat);
}

TEST(FrameErrors, SetIsABitPerOrdinal) {
  // 0x09 has bits 0 and 3 set, so these two errors have the ordinals 0 and 3. Changing the order
  // of the enum would change these masks.
  EXPECT_EQ(FrameErrorBit(CofferfeInvalidFrameID) | FrameErrorBit(CofferfeNoContent), 0x09);
  // 0x20 is 1 shifted left by 5.
  EXPECT_EQ(FrameErrorBit(CofferfeSizeSpecifiedToLarge), 0x20);
}

TEST(GUIDs, TextAndByteLayout) {
  TGUID g;
  g.D1 = 0x61D25D59;
  g.D2 = 0x9E0C;
  g.D3 = 0x488E;
  g.D4 = {0xB6, 0xAE, 0xC0, 0x85, 0xCF, 0x93, 0x0B, 0x8D};
  EXPECT_EQ(GUIDToString(g), u"{61D25D59-9E0C-488E-B6AE-C085CF930B8D}");

  auto bytes = g.ToBytes();
  // The first three fields are stored with the low byte first, so 0x61D25D59 becomes 59 5D D2 61,
  // while the eight bytes of D4 keep their order. The text form shows all fields with the high
  // digit first.
  const uint8_t kStored[16] = {0x59, 0x5D, 0xD2, 0x61, 0x0C, 0x9E, 0x8E, 0x48,
                               0xB6, 0xAE, 0xC0, 0x85, 0xCF, 0x93, 0x0B, 0x8D};
  EXPECT_EQ(std::memcmp(bytes.data(), kStored, 16), 0);
  EXPECT_EQ(TGUID::FromBytes(kStored), g);

  // The parser takes either letter case and does without braces if both are absent. GUIDToString
  // writes just the first form, upper case with braces.
  for (const char16_t* text :
       {u"{61D25D59-9E0C-488E-B6AE-C085CF930B8D}", u"{61d25d59-9e0c-488e-b6ae-c085cf930b8d}",
        u"61D25D59-9E0C-488E-B6AE-C085CF930B8D"}) {
    TGUID parsed;
    EXPECT_TRUE(StringToGUID(text, parsed)) << ToUtf8(text);
    EXPECT_EQ(parsed, g);
  }
  EXPECT_EQ(GUIDToString(TGUID{}), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(GUIDs, MalformedTextIsRejectedAndLeavesTheOutput) {
  // The last two entries have the right length. One has a blank in place of a hex digit and the
  // other a hyphen one place too late, so checking the length alone is not enough.
  for (const char16_t* text : {
           u"",
           u"{}",
           u"{61D25D59-9E0C-488E-B6AE-C085CF930B8D",    // one brace
           u"61D25D59-9E0C-488E-B6AE-C085CF930B8D}",    // the other
           u"(61D25D59-9E0C-488E-B6AE-C085CF930B8D)",   // not braces
           u"{61D25D59-9E0C-488E-B6AE-C085CF930B8}",    // short
           u"{61D25D59-9E0C-488E-B6AE-C085CF930B8DD}",  // long
           u"{61D25D59+9E0C-488E-B6AE-C085CF930B8D}",   // separator
           u"{61D25D5G-9E0C-488E-B6AE-C085CF930B8D}",   // not hex
           u"{61D25D59-9E0C-488E-B6A -C085CF930B8D}",
           u"{61D25D59-9E0C-488EB-6AE-C085CF930B8D}",
       }) {
    TGUID out;
    // 42 is a marker: if the parser stored the first group before finding a later error, D1 would
    // no longer be 42.
    out.D1 = 42;
    EXPECT_FALSE(StringToGUID(text, out)) << ToUtf8(text);
    EXPECT_EQ(out.D1, 42u);
  }
}

TEST(CRCSettings, AssignCopiesEverythingAndClearRestoresDefaults) {
  TCofferCRC a;
  a.WriteCRC = true;
  a.CRCStatusScan = cfcrcssValidate;
  a.OnCRCError = cfcrceaAbortLoading;
  TCofferCRC b;
  b.Assign(a);
  EXPECT_TRUE(b.WriteCRC);
  EXPECT_EQ(b.CRCStatusScan, cfcrcssValidate);
  EXPECT_EQ(b.OnCRCError, cfcrceaAbortLoading);
  // Neither object has taken part in a load or save, so these three lines compare values that no
  // CRC run has changed.
  EXPECT_EQ(b.CRCPresent(), a.CRCPresent());
  EXPECT_EQ(b.CRCStatus(), a.CRCStatus());
  EXPECT_EQ(b.CRC32Value(), a.CRC32Value());

  // Clear resets the settings and the results alike: the three fields set above as well as the
  // presence, status and value of the CRC.
  b.Clear();
  EXPECT_FALSE(b.WriteCRC);
  EXPECT_EQ(b.CRCStatusScan, kDefaultCRCStatusScan);
  EXPECT_EQ(b.OnCRCError, kDefaultCRCErrorAction);
  EXPECT_FALSE(b.CRCPresent());
  EXPECT_EQ(b.CRCStatus(), cfcrcsUnknown);
  EXPECT_EQ(b.CRC32Value(), 0u);
}

TEST(FrameTypes, NamesAsSpeltAndCustomAboveTheLast) {
  EXPECT_STREQ(FrameTypeName(cfftUnknown), "cfftUnknown");
  EXPECT_STREQ(FrameTypeName(cfftTextWithDescriptionAndLangugageID),
               "cfftTextWithDescriptionAndLangugageID");
  EXPECT_STREQ(FrameTypeName(cfftBinaryGEOB), "cfftBinaryGEOB");
  EXPECT_STREQ(FrameTypeName(cfftFileTime), "cfftFileTime");
  // 22 is already a custom type, so this line has to change when a named type takes that number.
  EXPECT_STREQ(FrameTypeName(22), "custom type");
  EXPECT_STREQ(FrameTypeName(255), "custom type");
}

// The facts of each kind agree with what the setters store: its family, its fixed width.
TEST(FrameTypes, KindFactsMatchWhatTheSettersStore) {
  // The table below keeps the pointers the setters return while more frames are added, so adding a
  // frame must not move the earlier ones. The container has to outlive the table.
  TCoffer box(u"EXMP");
  const struct {
    TCofferFrame* frame;
    TFrameFamily family;
    int64_t bytes;  // the payload a fixed-width kind must have
  } cases[] = {
      {box.SetText(u"t", u"x"), TFrameFamily::kText, 0},
      {box.SetURL(u"u", u"x"), TFrameFamily::kText, 0},
      {box.SetInteger8(u"i8", -1), TFrameFamily::kInteger, 1},
      {box.SetIntegerU8(u"u8", 1), TFrameFamily::kInteger, 1},
      {box.SetInteger16(u"i16", -1), TFrameFamily::kInteger, 2},
      {box.SetIntegerU16(u"u16", 1), TFrameFamily::kInteger, 2},
      {box.SetInteger32(u"i32", -1), TFrameFamily::kInteger, 4},
      {box.SetIntegerU32(u"u32", 1), TFrameFamily::kInteger, 4},
      {box.SetInteger64(u"i64", -1), TFrameFamily::kInteger, 8},
      {box.SetIntegerU64(u"u64", 1), TFrameFamily::kInteger, 8},
      {box.SetFloat32(u"f32", 1), TFrameFamily::kFloat, 0},
      {box.SetDateTime(u"d", 1), TFrameFamily::kDateTime, 0},
      {box.SetGUID(u"g", TGUID{}), TFrameFamily::kGUID, 16},
      {box.SetFileTime(u"ft", 1, 2), TFrameFamily::kFileTime, 8},
      {box.SetBytes(u"b", "ab", 2), TFrameFamily::kBytes, 0},
  };
  for (const auto& c : cases) {
    // The loop reads through the pointer right away, so a setter that returned null must end the
    // test here.
    ASSERT_NE(c.frame, nullptr);
    const TFrameKind kind = FrameKind(c.frame->FrameType);
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(kind.family, c.family);
    EXPECT_EQ(kind.width, c.bytes);
    // A width of 0 means that the kind has no fixed size. Text, float, date and bytes frames are
    // listed that way, and their payload size is not compared.
    if (kind.width != 0) {
      EXPECT_EQ(c.frame->Stream.Size(), kind.width);
    }
    EXPECT_STREQ(kind.name, FrameTypeName(c.frame->FrameType));
  }
  // The table has one entry for each type from 0 to kLastFrameType, hence the added 1.
  EXPECT_EQ(FrameKinds().size(), static_cast<size_t>(kLastFrameType + 1));
  EXPECT_TRUE(FrameKind(cfftInteger8).isSigned);
  EXPECT_FALSE(FrameKind(cfftIntegerU8).isSigned);
  // An unknown type still gives a usable result: it keeps its number, belongs to no family and has
  // the title custom.
  const TFrameKind custom = FrameKind(200);
  EXPECT_EQ(custom.type, 200);
  EXPECT_EQ(custom.family, TFrameFamily::kNone);
  EXPECT_STREQ(custom.title, "custom");
}

TEST(Version, TheLibraryReportsTheVersionOfItsHeaders) {
  EXPECT_STREQ(Version(), COFFER_VERSION_STRING);
  // The number macros and the string macro are defined separately, so this catches a release in
  // which only one of them was changed.
  EXPECT_EQ(Version(), std::to_string(COFFER_VERSION_MAJOR) + "." +
                           std::to_string(COFFER_VERSION_MINOR) + "." +
                           std::to_string(COFFER_VERSION_PATCH));
  // COFFER_VERSION_NUMBER gives minor and patch two decimal digits each.
  static_assert(COFFER_VERSION_MINOR < 100 && COFFER_VERSION_PATCH < 100);
  // Integer division drops the four digits of minor and patch: version 1.2.3 would be 10203, and
  // 10203 / 10000 is 1. A minor of 100 would spill into the major part.
  static_assert(COFFER_VERSION_NUMBER / 10000 == COFFER_VERSION_MAJOR);
}

}  // namespace
}  // namespace coffer
