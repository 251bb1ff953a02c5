// SPDX-License-Identifier: MIT
// Text-family content of a frame: stored layouts, reading back, and reading payloads that
// were not written by these setters (short, malformed, foreign).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferFrames.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// Each row gives a setter, the exact payload and the frame type it must leave. The first byte
// names the encoding: 0x00 for one byte per character, 0x01 for UTF-16, 0x03 for UTF-8. A string
// ends with a zero as wide as its unit. SetText, SetURL and SetTXXX put the mark FF FE before
// their UTF-16 strings, while SetTextInformation, SetComment and SetUserDefinedURLLink write 0x01
// with no mark, so their bytes are little-endian by convention alone.
TEST(FrameTextSetters, StoreTheirLayoutsAndStampTheType) {
  // Worked rows: U+1F600 is the pair D83D DE00, stored low byte first as 3D D8 00 DE. SetComment
  // and SetUserDefinedURLLink take the description last but store it first. SetUFID has no
  // encoding byte and keeps the low byte of each character, so U+0141 becomes 41 and U+2142
  // becomes 42, with one zero between owner and identifier.
  const std::vector<SetterCase> cases = {
      {"SetText",
       [](TCofferFrame& f) { return f.SetText(u"ab"); },
       {0x01, 0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0},
       cfftText},
      {"SetText empty",
       [](TCofferFrame& f) { return f.SetText(u""); },
       {0x01, 0xFF, 0xFE, 0, 0},
       cfftText},
      {"SetText non-BMP",
       [](TCofferFrame& f) { return f.SetText(u"\U0001F600"); },
       {0x01, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0, 0},
       cfftText},
      {"SetTextUTF8",
       [](TCofferFrame& f) { return f.SetTextUTF8(u"a\u00E9"); },
       {0x03, 'a', 0xC3, 0xA9, 0},
       cfftText},
      {"SetTextUTF8 empty",
       [](TCofferFrame& f) { return f.SetTextUTF8(u""); },
       {0x03, 0},
       cfftText},
      {"SetTextANSI",
       [](TCofferFrame& f) { return f.SetTextANSI(u"a\u00E9"); },
       {0x00, 'a', 0xE9, 0},
       cfftText},
      {"SetTextANSI empty",
       [](TCofferFrame& f) { return f.SetTextANSI(u""); },
       {0x00, 0},
       cfftText},
      {"SetURL",
       [](TCofferFrame& f) { return f.SetURL(u"u"); },
       {0x01, 0xFF, 0xFE, 'u', 0, 0, 0},
       cfftURL},
      {"SetTextInformation",
       [](TCofferFrame& f) { return f.SetTextInformation(u"d", u"t"); },
       {0x01, 'd', 0, 0, 0, 0x01, 't', 0, 0, 0},
       cfftTextWithDescription},
      {"SetTextInformationUTF8",
       [](TCofferFrame& f) { return f.SetTextInformationUTF8(u"d", u"\u00E9"); },
       {0x03, 'd', 0, 0x03, 0xC3, 0xA9, 0},
       cfftTextWithDescription},
      {"SetTextInformationLan",
       [](TCofferFrame& f) { return f.SetTextInformationLan(u"d", kEng, u"t"); },
       {'e', 'n', 'g', 0x01, 'd', 0, 0, 0, 0x01, 't', 0, 0, 0},
       cfftTextWithDescriptionAndLangugageID},
      {"SetTextInformationLanUTF8",
       [](TCofferFrame& f) { return f.SetTextInformationLanUTF8(u"d", kEng, u"t"); },
       {'e', 'n', 'g', 0x03, 'd', 0, 0x03, 't', 0},
       cfftTextWithDescriptionAndLangugageID},
      {"SetComment",
       [](TCofferFrame& f) { return f.SetComment(u"c", kEng, u"d"); },
       {'e', 'n', 'g', 0x01, 'd', 0, 0, 0, 0x01, 'c', 0, 0, 0},
       cfftTextWithDescriptionAndLangugageID},
      {"SetUserDefinedURLLink",
       [](TCofferFrame& f) { return f.SetUserDefinedURLLink(u"u", u"d"); },
       {0x01, 'd', 0, 0, 0, 0x01, 'u', 0, 0, 0},
       cfftUserDefinedURL},
      {"SetUserDefinedURLLinkUTF8 ASCII URL: no encoding byte before it",
       [](TCofferFrame& f) { return f.SetUserDefinedURLLinkUTF8(u"h://x", u"d"); },
       {0x03, 'd', 0, 'h', ':', '/', '/', 'x', 0},
       cfftUserDefinedURL},
      {"SetTXXX keeps the frame type",
       [](TCofferFrame& f) { return f.SetTXXX(u"d", u"t"); },
       {0x01, 0xFF, 0xFE, 'd', 0, 0, 0, 0x01, 0xFF, 0xFE, 't', 0, 0, 0},
       kUntouchedType},
      {"SetUFID",
       [](TCofferFrame& f) { return f.SetUFID(u"owner", u"ID1"); },
       {0x6F, 0x77, 0x6E, 0x65, 0x72, 0x00, 0x49, 0x44, 0x31},
       cfftTextUFID},
      {"SetUFID keeps low bytes",
       [](TCofferFrame& f) { return f.SetUFID(u"\u0141", u"\u2142"); },
       {0x41, 0x00, 0x42},
       cfftTextUFID},
  };
  ExpectSetterCases(cases);
}

// One frame serves every setter in turn, so each call must replace the whole payload: bytes left
// from a longer earlier value would show up in the next read.
TEST(FrameTextSetters, ReadBackThroughTheirGetters) {
  // The last text needs two, three and four bytes per character in UTF-8 and a surrogate pair in
  // UTF-16. The empty one leaves nothing but terminators to parse.
  const String texts[] = {u"", u"plain", u"\u00E9t\u00E9 \u4E2D\u6587 \U0001F600"};
  for (const String& t : texts) {
    SCOPED_TRACE(ToUtf8(t));
    TCofferFrame f;
    // The outputs start with values that no setter here writes, so a getter that forgets to assign
    // them fails the comparison.
    String description = u"stale";
    TLanguageID language{1, 2, 3};

    f.SetText(t);
    EXPECT_EQ(f.GetText(), t);
    // No getter is told the encoding: GetText must take it from the payload's first byte, here
    // 0x03 where the call before left 0x01.
    f.SetTextUTF8(t);
    EXPECT_EQ(f.GetText(), t);
    f.SetURL(t);
    EXPECT_EQ(f.GetURL(), t);

    // With an empty t this is a description without text; the UTF-8 call below turns it round, an
    // empty description before a text. The second string must be found in both.
    f.SetTextInformation(u"desc " + t, t);
    EXPECT_EQ(f.GetTextInformation(description), t);
    EXPECT_EQ(description, u"desc " + t);
    f.SetTextInformationUTF8(t, u"x" + t);
    EXPECT_EQ(f.GetTextInformation(description), u"x" + t);
    EXPECT_EQ(description, t);

    f.SetTextInformationLan(u"d", kEng, t);
    EXPECT_EQ(f.GetTextInformationLan(language, description), t);
    EXPECT_EQ(language, kEng);
    EXPECT_EQ(description, u"d");
    f.SetTextInformationLanUTF8(t, TLanguageID{'d', 'e', 'u'}, u"y");
    EXPECT_EQ(f.GetTextInformationLan(language, description), u"y");
    // The extra parentheses are needed: the preprocessor does not group by braces and would split
    // the list at its commas into further macro arguments.
    EXPECT_EQ(language, (TLanguageID{'d', 'e', 'u'}));
    EXPECT_EQ(description, t);

    f.SetComment(t, kEng, u"about");
    EXPECT_EQ(f.GetComment(language, description), t);
    EXPECT_EQ(description, u"about");

    f.SetUserDefinedURLLink(t, u"link");
    EXPECT_EQ(f.GetUserDefinedURLLink(description), t);
    EXPECT_EQ(description, u"link");
    // A URL that is not plain ASCII gets its own encoding byte and survives too.
    f.SetUserDefinedURLLinkUTF8(t, u"link " + t);
    EXPECT_EQ(f.GetUserDefinedURLLink(description), t);
    EXPECT_EQ(description, u"link " + t);

    // SetTXXX is read by the getter of SetTextInformation, as both store encoding, description,
    // encoding, text. The getter must drop the mark in front of each string.
    f.SetTXXX(u"key " + t, t);
    EXPECT_EQ(f.GetTextInformation(description), t);
    EXPECT_EQ(description, u"key " + t);
  }
}

// An ASCII URL is stored without an encoding byte of its own, so a leading character 2 could be
// taken for the code of UTF-16BE and the 'x' for half a unit. The URL must come back whole all the
// same.
TEST(FrameTextSetters, UserDefinedURLLinkUTF8StartingWithAnEncodingCodeSurvives) {
  TCofferFrame f;
  String description;
  f.SetUserDefinedURLLinkUTF8(u"\x02x", u"d");
  EXPECT_EQ(f.GetUserDefinedURLLink(description), u"\x02x");
  f.SetUserDefinedURLLinkUTF8(u"", u"d");
  // An empty URL is a lone zero after the description. Taken as a terminator or as encoding 0 with
  // nothing behind it, it reads as empty text.
  EXPECT_EQ(PayloadOf(f), (TBytes{0x03, 'd', 0, 0}));
  EXPECT_EQ(f.GetUserDefinedURLLink(description), u"");
  EXPECT_EQ(description, u"d");
}

// The setter writes the system code page under code 0, which is read as ISO-8859-1, so a round
// trip is expected just for characters with the same byte in both, such as E9 and FF.
TEST(FrameTextSetters, AnsiReadsBackForCharactersSharedWithLatin1) {
  TCofferFrame f;
  f.SetTextANSI(u"caf\u00E9 \u00FF");
  EXPECT_EQ(f.GetText(), u"caf\u00E9 \u00FF");
  // A character the code page cannot hold does not come back.
  f.SetTextANSI(u"\u4E2D");
  EXPECT_NE(f.GetText(), u"\u4E2D");
}

TEST(FrameTextSetters, EmbeddedNulSplitsTheTextIntoLines) {
  TCofferFrame f;
  // The length 3 is required, since a String built from the bare literal would end at the embedded
  // zero. Stored, that zero looks like a terminator, so two strings are read and joined with a
  // line break.
  f.SetText(String(u"a\0b", 3));
  EXPECT_EQ(f.GetText(), u"a\r\nb");
}

// A payload given byte for byte, encoding byte included, and the text GetText must make of it.
struct ReadCase {
  const char* name;
  TBytes payload;
  String text;
};

TEST(FrameTextGetters, GetTextOfForeignAndMalformedPayloads) {
  // Strings are joined by CR LF and the last terminator adds none: 05 00 00 00 has no encoding
  // code, so it is the string "\x05" and two empty ones, hence two breaks. A byte order mark holds
  // for its own string, after which UTF-16 under code 1 is little-endian again. A final odd byte
  // is half a unit and is dropped, whatever its value.
  const std::vector<ReadCase> cases = {
      {"empty", {}, u""},
      {"two UTF-8 strings", {0x03, 'a', 0, 'b', 0}, u"a\r\nb"},
      {"no terminator", {0x03, 'a', 'b'}, u"ab"},
      {"encoding byte only", {0x03}, u""},
      {"first byte above 3 is text", {0x41, 0x42, 0x00}, u"AB"},
      {"first byte 4", {0x04}, u"\x04"},
      {"big-endian mark, then little-endian again",
       {0x01, 0xFE, 0xFF, 0x00, 'a', 0, 0, 'b', 0, 0, 0},
       u"a\r\nb"},
      {"each string its own mark",
       {0x01, 0xFE, 0xFF, 0x00, 'a', 0, 0, 0xFF, 0xFE, 'b', 0, 0, 0},
       u"a\r\nb"},
      {"UTF-16 without mark", {0x01, 'a', 0, 0, 0}, u"a"},
      {"UTF-16BE", {0x02, 0x00, 'a', 0x00, 'b', 0, 0}, u"ab"},
      {"odd trailing byte dropped", {0x01, 'a', 0, 'b'}, u"a"},
      {"odd trailing zero byte ends the string", {0x01, 'a', 0, 0}, u"a"},
      {"invalid UTF-8", {0x03, 0xFF, 'a', 0}, u"\uFFFDa"},
      {"ISO-8859-1", {0x00, 0xE9, 0xFF, 0}, u"\u00E9\u00FF"},
      {"an integer payload", {0x05, 0x00, 0x00, 0x00}, u"\x05\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCofferFrame f;
    SetRawPayload(f, c.payload);
    // The stream is left at its end first, so a getter that read from the current position would
    // find nothing. It must rewind before reading, and again afterwards.
    if (!c.payload.empty()) f.Stream->SetPosition(static_cast<int64_t>(c.payload.size()));
    EXPECT_EQ(f.GetText(), c.text);
    EXPECT_EQ(f.Stream->GetPosition(), 0);
  }
}

// The bytes 00 D8 are the high surrogate D800, and 'a' cannot complete the pair. The unit passes
// through as it is, unlike invalid UTF-8, which becomes U+FFFD.
TEST(FrameTextGetters, LoneSurrogateIsKept) {
  TCofferFrame f;
  SetRawPayload(f, {0x01, 0xFF, 0xFE, 0x00, 0xD8, 'a', 0, 0, 0});
  const String expected{char16_t(0xD800), u'a'};
  EXPECT_EQ(f.GetText(), expected);
}

TEST(FrameTextGetters, ShortPayloadsClearTheOutputsAndKeepWhatWasRead) {
  TCofferFrame f;
  String description = u"stale";
  TLanguageID language{7, 7, 7};

  // The frame has no payload yet, and the outputs must still be overwritten rather than keep the
  // caller's old values.
  EXPECT_EQ(f.GetTextInformationLan(language, description), u"");
  EXPECT_EQ(language, (TLanguageID{0, 0, 0}));
  EXPECT_EQ(description, u"");

  // Two of the three language bytes are present: they are kept, the third reads as zero, and both
  // strings are empty.
  SetRawPayload(f, {'e', 'n'});
  description = u"stale";
  EXPECT_EQ(f.GetComment(language, description), u"");
  EXPECT_EQ(language, (TLanguageID{'e', 'n', 0}));
  EXPECT_EQ(description, u"");

  // The payload ends right after the description, where the second encoding byte would stand. The
  // description is kept and the missing text is empty.
  SetRawPayload(f, {0x01, 'd', 0, 0, 0});
  description = u"stale";
  EXPECT_EQ(f.GetTextInformation(description), u"");
  EXPECT_EQ(description, u"d");

  SetRawPayload(f, {0x03, 'd', 0});
  EXPECT_EQ(f.GetUserDefinedURLLink(description), u"");
  EXPECT_EQ(description, u"d");

  String owner = u"stale";
  SetRawPayload(f, {});
  EXPECT_TRUE(f.GetUFIDBytes(owner).empty());
  EXPECT_EQ(owner, u"");
}

TEST(FrameTextGetters, UniqueFileIdentifier) {
  TCofferFrame f;
  String owner;
  f.SetUFID(u"owner", u"ID1");
  EXPECT_EQ(f.GetUFID(owner), u"ID1");
  EXPECT_EQ(owner, u"owner");

  // Zero bytes stay in the bytes but are left out of the text.
  SetRawPayload(f, {'o', 0, 'A', 0, 'B'});
  // The split is at the first zero alone; later zeros belong to the identifier.
  EXPECT_EQ(f.GetUFIDBytes(owner), (TBytes{'A', 0, 'B'}));
  EXPECT_EQ(f.GetUFID(owner), u"AB");
  EXPECT_EQ(owner, u"o");

  // No terminator: everything is the owner.
  SetRawPayload(f, {'a', 'b', 'c'});
  EXPECT_TRUE(f.GetUFIDBytes(owner).empty());
  EXPECT_EQ(owner, u"abc");
  EXPECT_EQ(f.Stream->GetPosition(), 0);
}

TEST(FrameTextSetters, OnAVirtualPayloadLeaveTheSourceUntouched) {
  const TBytes sourceBytes = {'X', 'X', 0x03, 'a', 'b', 'c', 'd', 0};
  TMemoryStream source;
  source.WriteBuffer(sourceBytes.data(), static_cast<int64_t>(sourceBytes.size()));
  // Offset 2 and length 3 select 03 'a' 'b'. The source is declared before the frame and so is
  // destroyed after it, which a window needs.
  TCofferFrame f(&source, 2, 3, false);
  ASSERT_TRUE(IsWindow(f));
  // The window ends after "ab": the bytes that follow it are not part of the text.
  EXPECT_EQ(f.GetText(), u"ab");

  // The setter returns the frame itself and gives it a payload of its own in place of the window.
  EXPECT_EQ(f.SetTextInformation(u"d", u"t"), &f);
  EXPECT_FALSE(IsWindow(f));
  String description;
  EXPECT_EQ(f.GetTextInformation(description), u"t");
  EXPECT_EQ(description, u"d");

  // The new payload is ten bytes, more than the three of the window and the eight of the source.
  // Writing through the window would alter or lengthen the source, so both its bytes and its size
  // are compared.
  TBytes after(sourceBytes.size());
  source.SetPosition(0);
  source.ReadBuffer(after.data(), static_cast<int64_t>(after.size()));
  EXPECT_EQ(after, sourceBytes);
  EXPECT_EQ(source.GetSize(), static_cast<int64_t>(sourceBytes.size()));
}

// Long strings without a terminator and very many short strings must parse in one pass,
// whether the payload is in memory or a window onto another stream.
TEST(FrameTextGetters, LongPayloadsParseInOnePass) {
  // Eight MiB of letters make one string that just the payload's end closes. Searching it again
  // from the start for each block, or copying the remainder for each short string below, would
  // make the time grow with the square of the length.
  const int64_t n = 8 << 20;
  TBytes letters(static_cast<size_t>(n) + 1, 'a');
  letters[0] = 0x03;
  TBytes zeros(static_cast<size_t>(1 << 20) + 1, 0);
  zeros[0] = 0x03;

  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "in memory");
    TMemoryStream source;
    auto frameOver = [&](const TBytes& bytes) {
      if (!window) {
        auto f = std::make_unique<TCofferFrame>();
        SetRawPayload(*f, bytes);
        return f;
      }
      // All window frames share this source, so refilling it changes what an earlier frame sees.
      // Each frame is therefore read before the next call.
      source.Clear();
      source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      return std::make_unique<TCofferFrame>(&source, 0, static_cast<int64_t>(bytes.size()), false);
    };
    auto f = frameOver(letters);
    const String text = f->GetText();
    EXPECT_EQ(static_cast<int64_t>(text.size()), n);
    EXPECT_EQ(text.back(), u'a');

    f = frameOver(zeros);
    // The 1,048,576 zeros after the encoding byte end as many empty strings, with 1,048,575 breaks
    // of two characters between them: 2,097,150 in all.
    EXPECT_EQ(f->GetText().size(), 2 * (zeros.size() - 2));
  }
}

// Payloads whose strings run over the 1 MiB blocks that GetTextInPieces reads, with a
// character across each block boundary.
std::vector<TBytes> PayloadsAcrossBlocks() {
  // This must match the block size used by GetTextInPieces, or the characters placed below no
  // longer fall on its boundaries.
  const size_t block = 1 << 20;
  // Builds head, `fill` letters, the character to be split, then tail. With unit 2 each letter
  // gets a zero byte behind it, which is little-endian UTF-16.
  auto with = [](TBytes head, size_t fill, size_t unit, TBytes across, TBytes tail) {
    for (size_t i = 0; i < fill; ++i) {
      head.push_back('a');
      if (unit == 2) head.push_back(0);
    }
    head.insert(head.end(), across.begin(), across.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // `from` steps over the encoding byte and any mark, 1 or 3 bytes, so that the pairs swapped are
  // whole units.
  auto swapped = [](TBytes bytes, size_t from) {  // 'a' 00 -> 00 'a' after `from`
    for (size_t i = from; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
  };
  // Counted after the encoding byte and any mark, the first row has block - 1 letters, so E2 is
  // the last byte of the first MiB and 82 AC open the next. In UTF-16, block / 2 - 1 letters take
  // block - 2 bytes, leaving room for 3D D8 but not for 00 DE.
  return {
      with({0x03}, block - 1, 1, {0xE2, 0x82, 0xAC}, {'b', 0, 'c', 0}),  // UTF-8 euro sign
      with({0x03}, block - 2, 1, {0xF0, 0x9F, 0x98, 0x80}, {}),          // 4 bytes, no end
      with({0x03}, block - 1, 1, {0xE2, 0x82, 'x'}, {0}),                // broken sequence
      with({0x01, 0xFF, 0xFE}, block / 2 - 1, 2, {0x3D, 0xD8, 0x00, 0xDE}, {0, 0, 'b', 0}),
      swapped(with({0x02}, block / 2 - 1, 2, {0x3D, 0xD8, 0x00, 0xDE}, {0, 0}), 1),
      swapped(with({0x01, 0xFE, 0xFF}, block / 2 - 1, 2, {0x3D, 0xD8, 0x00, 0xDE}, {}), 3),
      with({0x01}, block / 2 - 1, 2, {0x3D, 0xD8, 'x', 0}, {0}),  // lone high, odd end
      with({0x00}, 2 * block + 5, 1, {0xE9}, {0, 0, 'z'}),        // ISO-8859-1
  };
}

TEST(FrameTextGetters, InPiecesTheTextIsGetTextsAndNoCharacterIsSplit) {
  std::vector<TBytes> payloads = PayloadsAcrossBlocks();
  for (const TBytes& small : std::vector<TBytes>{{0x03, 'a', 0, 'b', 0},
                                                 {0x01, 0xFE, 0xFF, 0x00, 'a', 0, 0, 'b', 0, 0},
                                                 {0x41, 0x42, 0x00},
                                                 {0x01, 'a', 0, 0},
                                                 {0x03}}) {
    payloads.push_back(small);
  }
  TMemoryStream source;
  for (size_t i = 0; i < payloads.size(); ++i) {
    for (const bool window : {false, true}) {
      SCOPED_TRACE(std::to_string(i) + (window ? " window" : " in memory"));
      const TBytes& bytes = payloads[i];
      std::unique_ptr<TCofferFrame> f;
      if (window) {
        source.Clear();
        source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        f = std::make_unique<TCofferFrame>(&source, 0, static_cast<int64_t>(bytes.size()), false);
      } else {
        f = std::make_unique<TCofferFrame>();
        SetRawPayload(*f, bytes);
      }
      std::vector<String> pieces;
      // The piece is a view, so it is copied within the call and nothing here depends on how long
      // its characters stay valid.
      f->GetTextInPieces([&pieces](std::u16string_view piece) { pieces.emplace_back(piece); });
      String joined;
      for (size_t k = 0; k < pieces.size(); ++k) {
        joined += pieces[k];
        // Written as k + 1 < size, as size() - 1 would wrap round for no pieces. Empty pieces are
        // passed over because back() and front() need a character.
        if (k + 1 < pieces.size() && !pieces[k].empty() && !pieces[k + 1].empty()) {
          const bool high = pieces[k].back() >= 0xD800 && pieces[k].back() <= 0xDBFF;
          const bool low = pieces[k + 1].front() >= 0xDC00 && pieces[k + 1].front() <= 0xDFFF;
          EXPECT_FALSE(high && low) << "a surrogate pair split after piece " << k;
        }
      }
      // Compared inside EXPECT_TRUE so that a failure prints the length and not megabytes of text.
      EXPECT_TRUE(joined == f->GetText()) << joined.size() << " characters";
      // The long payloads must arrive in several pieces, which shows that the boundaries were
      // really crossed; short ones may come in any number.
      if (bytes.size() > (1u << 20)) {
        EXPECT_GT(pieces.size(), 1u);
      }
      EXPECT_EQ(f->Stream->GetPosition(), 0);
    }
  }
}

TEST(FrameTextGetters, AnErrorOfThePieceReachesTheCaller) {
  TCofferFrame f;
  // Some text is needed for the callback to be called at all; what it throws must then pass
  // through GetTextInPieces with its message unchanged.
  f.SetText(u"a");
  EXPECT_EQ(MessageOf([&] {
              f.GetTextInPieces([](std::u16string_view) { throw Exception("stdout is gone"); });
            }),
            "stdout is gone");
}

}  // namespace
}  // namespace coffer
