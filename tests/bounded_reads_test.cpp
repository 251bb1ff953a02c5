// SPDX-License-Identifier: MIT
// Reading values by parts, pieces and excerpts, and inflating within one limit or to disk: what
// lets a program show and transform values larger than its memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/platform/temporary.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using test::MessageOf;
using test::PayloadOf;
using ::testing::HasSubstr;

// The parts GetTextPartsInPieces hands out, each joined from its pieces.
std::vector<String> PartsOf(TCofferFrame& frame, int64_t* end = nullptr) {
  // Pieces are appended to the string of their part number, so a text delivered in many calls
  // still ends as one entry. A part without text must be announced too, by a call with an empty
  // piece: the empty comment case expects three empty strings and would otherwise get a shorter
  // vector.
  std::vector<String> parts;
  const int64_t at = frame.GetTextPartsInPieces([&](int part, std::u16string_view piece) {
    EXPECT_LE(part, static_cast<int>(parts.size())) << "parts come in order";
    if (part == static_cast<int>(parts.size())) parts.emplace_back();
    parts[static_cast<size_t>(part)] += piece;
  });
  if (end != nullptr) *end = at;
  return parts;
}

TEST(TextParts, EveryTextKindInTheOrderStored) {
  // The pair is two UTF-16 units, so u"ab" plus the pair is four units long. With excerpts limited
  // to three units the cut would fall between the two halves, which is the case the excerpt loop
  // below works out by hand.
  const String pair = u"\U0001F600";  // a surrogate pair: never cut in two
  const struct {
    const char* name;
    std::function<void(TCofferFrame&)> set;
    std::vector<String> parts;
  } cases[] = {
      {"text", [&](TCofferFrame& f) { f.SetText(u"ab" + pair); }, {u"ab" + pair}},
      {"UTF-8 URL",
       [](TCofferFrame& f) {
         f.SetTextUTF8(u"x");
         f.FrameType = cfftURL;
       },
       {u"x"}},
      {"two strings",  // joined as GetText joins them
       [](TCofferFrame& f) {
         // The length 4 is given because the literal holds a zero byte, at which a plain
         // conversion would stop. The bytes are the encoding byte 3, then "d", a terminator and
         // "t": two strings in one text frame, expected back as one part with CR LF between them.
         test::SetRawPayload(f, test::Ascii(std::string("\3d\0t", 4)));
         f.FrameType = cfftText;
       },
       {u"d\r\nt"}},
      {"information",
       [](TCofferFrame& f) { f.SetTextInformationUTF8(u"", u"text"); },
       {u"", u"text"}},
      {"comment",
       [](TCofferFrame& f) {
         f.SetComment(u"words", TLanguageID{'e', 'n', 0}, u"about");
       },
       {u"en", u"about", u"words"}},
      {"link",
       [](TCofferFrame& f) { f.SetUserDefinedURLLink(u"http://a", u"home"); },
       {u"home", u"http://a"}},
      {"identifier",
       [](TCofferFrame& f) { f.SetUFID(u"owner", u"I\u0100D"); },
       {u"owner", u"ID"}},  // as GetUFID: low bytes, zeros dropped
      {"empty comment",
       [](TCofferFrame& f) {
         f.SetBytes(TBytes{});
         f.FrameType = cfftTextWithDescriptionAndLangugageID;
       },
       {u"", u"", u""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCofferFrame frame;
    c.set(frame);
    EXPECT_EQ(PartsOf(frame), c.parts);
    // Excerpts keep two units of each, a pair whole or not at all.
    const std::vector<TTextExcerpt> excerpts = frame.GetTextExcerpts(3);
    ASSERT_EQ(excerpts.size(), c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      String head = c.parts[i].substr(0, 3);
      // For "ab" and the pair, the first three units are a, b and a high surrogate. The surrogate
      // is dropped, so the expected head is "ab", while Length still counts all four units and
      // Whole is false.
      if (head.size() == 3 && head[2] >= 0xD800 && head[2] <= 0xDBFF) head.pop_back();
      EXPECT_EQ(excerpts[i].Head, head);
      EXPECT_EQ(excerpts[i].Length, static_cast<int64_t>(c.parts[i].size()));
      EXPECT_EQ(excerpts[i].Whole(), c.parts[i].size() <= 3);
    }
  }

  TCofferFrame other;
  other.SetInteger32(5);
  // A frame that holds an integer has no text parts: the result is -1, which no end position can
  // be, the callback is not called at all, and the excerpts below come back as an empty list
  // instead of an error.
  EXPECT_EQ(other.GetTextPartsInPieces([](int, std::u16string_view) { FAIL(); }), -1);
  EXPECT_TRUE(other.GetTextExcerpts(10).empty());
}

TEST(TextParts, AnEmbeddedFilesHeaderEndsWhereItsObjectStarts) {
  TCofferFrame frame;
  frame.SetGEOB(u"text/plain", u"a.txt", u"notes", TBytes{1, 2, 3});
  int64_t end = 0;
  EXPECT_EQ(PartsOf(frame, &end), (std::vector<String>{u"text/plain", u"a.txt", u"notes"}));
  // The object is the three bytes given to SetGEOB and is stored last, so the header ends three
  // bytes before the end of the payload. The excerpts below must report the same end although they
  // keep two units of each part: a cut name is still read to its terminator, which is also how its
  // full length of 5 is known.
  EXPECT_EQ(end, frame.StoredSize() - 3);
  const std::vector<TTextExcerpt> header = frame.GetTextExcerpts(2, &end);
  EXPECT_EQ(header[1].Head, u"a.");
  EXPECT_EQ(header[1].Length, 5);
  EXPECT_EQ(end, frame.StoredSize() - 3);
}

TEST(TextParts, ALongTextComesInBoundedPieces) {
  TCofferFrame frame;
  frame.SetTextUTF8(String(1 << 20, u'x'));
  int64_t total = 0;
  size_t largest = 0;
  frame.GetTextPartsInPieces([&](int, std::u16string_view piece) {
    total += static_cast<int64_t>(piece.size());
    largest = std::max(largest, piece.size());
  });
  EXPECT_EQ(total, 1 << 20);
  // The limit is 65536 UTF-16 units for one piece, so this text of 1048576 units needs at least 16
  // calls. The total above shows that none of it is lost between them.
  EXPECT_LE(largest, size_t{64} << 10);
  const std::vector<TTextExcerpt> cut = frame.GetTextExcerpts(10);
  EXPECT_EQ(cut[0].Head, String(10, u'x'));
  EXPECT_EQ(cut[0].Length, 1 << 20);

  // The caller's error passes through, and no further piece is asked for.
  int calls = 0;
  EXPECT_EQ(MessageOf([&] {
              frame.GetTextPartsInPieces([&](int, std::u16string_view) {
                ++calls;
                throw Exception("stop");
              });
            }),
            "stop");
  EXPECT_EQ(calls, 1);
}

// Frames whose payloads inflate to n bytes each.
TCofferFrame* AddCompressed(TCofferFramesBase& list, const String& id, size_t n) {
  TCofferFrame* f = list.AddFrame(id);
  // A run of one byte value deflates to a small fraction of n, so what meets the limit in these
  // tests is the inflated size, not the stored one.
  f->SetBytes(TBytes(n, 'q'));
  EXPECT_TRUE(f->Compress());
  return f;
}

TEST(InflateBudget, OneBudgetBoundsSeveralFramesTogether) {
  TCoffer coffer(u"EXMP");
  coffer.MaxInflateSize = 1000;
  TCofferFrame* a = AddCompressed(coffer, u"A", 600);
  TCofferFrame* b = AddCompressed(coffer, u"B", 600);
  int64_t budget = coffer.MaxInflateSize;
  // The budget goes in by reference and is charged with what was inflated: 1000 - 600 leaves 400.
  // The second frame needs 600, so it must fail, leave the budget at 400 and keep its packed
  // payload. The message names the container's limit of 1000, not the 400 still left.
  ASSERT_TRUE(a->DeCompress(budget));
  EXPECT_EQ(budget, 400);
  const TBytes packed = PayloadOf(*b);
  EXPECT_THAT(MessageOf([&] { b->DeCompress(budget); }), HasSubstr("1000 bytes in all"));
  EXPECT_EQ(budget, 400);
  EXPECT_TRUE(b->Compressed);
  EXPECT_EQ(PayloadOf(*b), packed);
  ASSERT_TRUE(b->DeCompress());  // alone, the whole limit

  // DeCompressAllFrames is one operation: the second frame is past the limit.
  TCoffer all(u"EXMP");
  all.MaxInflateSize = 1000;
  AddCompressed(all, u"A", 600);
  // The second frame sits below P, one level deeper than the first, so the shared budget is shown
  // to span the tree and not just one list of frames. The first frame was inflated before the
  // limit was met and stays inflated.
  TCofferFrame* second = AddCompressed(*all.AddFrame(u"P"), u"B", 600);
  EXPECT_THAT(MessageOf([&] { all.DeCompressAllFrames(); }), HasSubstr("1000 bytes in all"));
  EXPECT_FALSE(all.Frame(0)->Compressed);
  EXPECT_TRUE(second->Compressed);
}

TEST(InflateBudget, InflatingToTemporaryFilesKeepsThePayloadOnDisk) {
  const TBytes plain = test::Pattern(300000, 7);
  TCoffer coffer(u"EXMP");
  coffer.InflateToTemporaryFiles = true;
  TCofferFrame* f = coffer.AddFrame(u"A");
  f->SetBytes(plain);
  ASSERT_TRUE(f->Compress());
  ASSERT_TRUE(f->DeCompress());
  EXPECT_FALSE(f->Compressed);
  // The payload is expected to be a window onto a stream instead of bytes held in memory. Reading,
  // saving, compressing and inflating it again must all work from that window.
  EXPECT_TRUE(test::IsWindow(*f));
  EXPECT_EQ(PayloadOf(*f), plain);

  // A save copies it; a later transform reads it like any payload.
  TMemoryStream saved;
  ASSERT_EQ(coffer.SaveToStream(saved), cfrSuccess);
  saved.SetPosition(0);
  TCoffer back;
  ASSERT_EQ(back.LoadFromStream(saved), cfrSuccess);
  EXPECT_EQ(PayloadOf(*back.Frame(0)), plain);
  ASSERT_TRUE(f->Compress());
  ASSERT_TRUE(f->DeCompress());
  EXPECT_EQ(PayloadOf(*f), plain);
}

TEST(TemporaryFile, IsEmptyReadableWritableAndNamedNowhere) {
  TTemporaryFileStream file;
  EXPECT_EQ(file.GetSize(), 0);
  file.WriteBuffer("abc", 3);
  file.SetPosition(1);
  char two[2];
  EXPECT_EQ(file.Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "bc");
  TTemporaryFileStream other;  // files of their own
  EXPECT_EQ(other.GetSize(), 0);
}

}  // namespace
}  // namespace coffer
