// SPDX-License-Identifier: MIT
// Text conversion: malformed input, surrogates, the ANSI code page and upper case.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "coffer/platform/text.h"

namespace coffer {
namespace {

// Checks conversions between UTF-8, UTF-16, Latin-1 and the ANSI code page, then upper-casing and
// the shortening of long text for messages. Most tests run a table of inputs against expected
// results. Malformed text does not raise: the UTF-8 conversions put in U+FFFD, the ANSI one a
// question mark, and raw UTF-16 bytes keep their lone surrogates. Strings are UTF-16, so a
// character beyond the BMP takes two code units, which is what the surrogate cases depend on. The
// ANSI tests expect Windows-1252 and are built only outside Windows.
TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  // Some literals are split before b, c or d because a hex escape would swallow those letters as
  // further digits.
  const struct {
    const char* name;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"ascii and valid forms", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"a\u00E9\u20AC\U0001F600"},
      {"lone continuation bytes", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"bytes that never occur", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong two-byte NUL", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong three-byte slash", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated four-byte before ASCII",
       "\xF0\x9F\x98"
       "b",
       u"\uFFFDb"},
      {"lead followed by lead", "\xE2\xC3\xA9", u"\uFFFD\u00E9"},
      // The Unicode Standard's own example of maximal subparts.
      {"mixed",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"embedded NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  // The number of replacements depends on how far a sequence was valid. E2 82 is a good start cut
  // short and gives one; in ED A0 80 the A0 may not follow ED, so each of the three bytes fails
  // alone.
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8ToUTF16(c.bytes), c.text) << c.name;
    // The overload with pointer and length must agree, also for the text with an embedded NUL,
    // where a search for a terminator would stop early.
    EXPECT_EQ(UTF8ToUTF16(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text)
        << c.name;
  }
}

TEST(Utf8, LoneSurrogatesBecomeReplacementsWhenEncoding) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, 0xD83D), "\xEF\xBF\xBD"},
      {std::u16string(1, 0xDE00), "\xEF\xBF\xBD"},
      {std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {u"\u00E9\u0800\uFFFF", "\xC3\xA9\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF16ToUTF8(c.text), c.bytes);
  const std::u16string sample = u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600";
  EXPECT_EQ(FromUtf8(ToUtf8(sample)), sample);
}

TEST(Utf16Bytes, OddTrailingByteIsDroppedAndSurrogatesKept) {
  // Seven bytes make three code units and leave 7F over. The pair 00 D8 is read low byte first as
  // D800 and stays, although it has no partner.
  const uint8_t le[] = {'A', 0, 0x00, 0xD8, 'B', 0, 0x7F};
  EXPECT_EQ(UTF16LEBytesToString(le, sizeof le), (std::u16string{u'A', 0xD800, u'B'}));
  const uint8_t be[] = {0, 'A', 0xDC, 0x00, 0x20, 0xAC, 0x01};
  EXPECT_EQ(UTF16BEBytesToString(be, sizeof be), (std::u16string{u'A', 0xDC00, 0x20AC}));
  EXPECT_EQ(UTF16LEBytesToString(le, 1), u"");
}

TEST(Latin1, EveryByteIsItsOwnCharacter) {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  const String text = Latin1ToUTF16(bytes.data(), bytes.size());
  ASSERT_EQ(text.size(), 256u);
  // Bytes 80 to 9F stay control characters here, unlike in the ANSI conversion, where 80 becomes
  // the euro sign.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(text[i], i);
}

#ifndef _WIN32
TEST(Ansi, Windows1252RoundTripsEveryByte) {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  const String text = ANSIToUTF16(bytes.data(), bytes.size());
  EXPECT_EQ(text[0x80], 0x20AC);
  EXPECT_EQ(text[0x81], 0x0081);  // undefined in the code page: the C1 control
  EXPECT_EQ(text[0x8A], 0x0160);
  EXPECT_EQ(text[0x9F], 0x0178);
  EXPECT_EQ(text[0xE9], 0x00E9);
  // The round trip works only because undefined bytes such as 81 keep a character of their own; a
  // shared replacement would lose which byte it was.
  EXPECT_EQ(UTF16ToANSI(text), bytes);
}

TEST(Ansi, UnrepresentableCharactersBecomeQuestionMarks) {
  // The euro sign has the byte 80 in this code page; the next two characters have none.
  EXPECT_EQ(UTF16ToANSI(u"\u20AC\u0100\u65E5x"), (TBytes{0x80, '?', '?', 'x'}));
  // One mark per character, also for a surrogate pair; a lone surrogate is one too.
  EXPECT_EQ(UTF16ToANSI(u"\U0001F600"), (TBytes{'?'}));
  EXPECT_EQ(UTF16ToANSI(std::u16string(1, 0xD800)), (TBytes{'?'}));
  EXPECT_EQ(UTF16ToANSI(u""), TBytes{});
}
#endif

TEST(UpperCase, FullMappingOfEveryScript) {
  // Upper case can be longer than its input: U+00DF becomes two characters and U+0390 three, so
  // the mapping cannot work in place. U+10428 is a surrogate pair and has to be mapped as one
  // character, while lone surrogates pass unchanged.
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"john", u"JOHN"},
      {u"stra\u00DFe", u"STRASSE"},
      {u"\u03B1\u03B2\u03B3 \u03C2\u03C3", u"\u0391\u0392\u0393 \u03A3\u03A3"},  // Greek
      {u"\u043F\u0440\u0438\u0432\u0435\u0442", u"\u041F\u0420\u0418\u0412\u0415\u0422"},
      {u"\u0101\u0103\u017E\u00FF", u"\u0100\u0102\u017D\u0178"},  // alternating blocks
      {u"\u0131i", u"II"},                                         // dotless i, plain i
      {u"\uFB01", u"FI"},                                          // ligature
      {u"\u0390", u"\u0399\u0308\u0301"},                          // three characters
      {u"\U00010428", u"\U00010400"},                              // beyond the BMP
      {u"123 \u65E5 ABC", u"123 \u65E5 ABC"},                      // nothing to change
      {std::u16string{u'a', 0xD800, u'b', 0xDC00}, std::u16string{u'A', 0xD800, u'B', 0xDC00}},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeUpperCase(c.in), c.out) << ToUtf8(c.in);
}

TEST(UpperCase, DoesNotDependOnTheLocale) {
  // The plain i is the telling letter, because Turkish rules would give it a dotted capital.
  const std::u16string text = u"istanbul \u0131\u00E9\u00DF";
  const std::u16string expected = UnicodeUpperCase(text);
  // The name is copied into a string because later setlocale calls may overwrite the buffer the
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"tr_TR.UTF-8", "de_DE.UTF-8", "C.UTF-8", "C"}) {
    // A null result means the locale is not installed and nothing was changed, so it is skipped.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    EXPECT_EQ(UnicodeUpperCase(text), expected) << locale;
  }
  // The locale belongs to the whole process, so leaving it changed would affect the tests that run
  // afterwards.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(expected, u"ISTANBUL I\u00C9SS");
}

// ---- Text in messages ------------------------------------------------------------------

TEST(MessageText, LongTextKeepsItsEndsAndLength) {
  EXPECT_EQ(ShortenForMessage(u"short", 8), u"short");
  EXPECT_EQ(ShortenForMessage(u"exactly8", 8), u"exactly8");
  // The limit of 4 is shared between the ends, two characters each, and the note with the full
  // length comes on top of it. Text of exactly the limit is left whole.
  EXPECT_EQ(ShortenForMessage(u"abcdefghij", 4), u"ab... (10 characters) ...ij");
  EXPECT_EQ(QuotedFileName(u"a\u00E9"), "\"a\xC3\xA9\"");
  // The middle alone is 10 << 20 = 10485760 characters, so the bound of 400 below shows that the
  // message does not grow with the name.
  const String huge = u"C:\\" + String(10 << 20, u'x') + u"\\name.cofr";
  const std::string quoted = QuotedFileName(huge);
  EXPECT_LT(quoted.size(), 400u);
  EXPECT_EQ(quoted.substr(0, 4), "\"C:\\");
  EXPECT_EQ(quoted.substr(quoted.size() - 11), "\\name.cofr\"");
  EXPECT_NE(quoted.find("(" + std::to_string(huge.size()) + " characters)"), std::string::npos);
}

TEST(MessageText, SurrogatePairsAreNotCut) {
  // U+1F600 is the pair D83D DE00; each cut falls on one in turn.
  const String pairs = u"\U0001F600\U0001F600\U0001F600\U0001F600";  // 8 code units
  // Each limit from 1 to 7 is below the 8 code units, so the text is shortened every time, at odd
  // and even places.
  for (size_t keep = 1; keep < 8; ++keep) {
    const String shortened = ShortenForMessage(pairs, keep);
    // A cut pair would leave a lone surrogate, which UTF16ToUTF8 turns into EF BF BD; finding no
    // such bytes proves that the pairs stayed whole.
    EXPECT_EQ(UTF16ToUTF8(shortened).find("\xEF\xBF\xBD"), std::string::npos)
        << "keep " << keep << " split a pair";
  }
}

}  // namespace
}  // namespace coffer
