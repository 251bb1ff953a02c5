// SPDX-License-Identifier: MIT
// Keyed access: content operations on a frame chosen by index or by path, and the searches
// by description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "coffer/CofferFrames.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// A setter given a path walks it level by level and adds what is missing. For "Track->Number" it
// makes Track as a bare parent with a 0-byte payload, puts Number under it and writes the 4 bytes
// there. The returned frame is the last one of the path.
TEST(KeyedByID, SetterCreatesThePathAndReusesIt) {
  TCofferFramesBase list;
  TCofferFrame* number = list.SetInteger32(u"Track->Number", 7);
  ASSERT_NE(number, nullptr);
  ASSERT_EQ(list.FrameCount(), 1);
  TCofferFrame* track = list.Frame(0);
  EXPECT_EQ(track->ID, u"Track");
  EXPECT_EQ(track->Stream->GetSize(), 0);
  ASSERT_EQ(track->FrameCount(), 1);
  EXPECT_EQ(track->Frame(0), number);
  EXPECT_EQ(number->Stream->GetSize(), 4);
  EXPECT_EQ(number->FrameType, cfftInteger32);
  EXPECT_EQ(list.GetInteger32(u"Track->Number"), 7);

  // The second write must find the frame made above: the same pointer comes back and both counts
  // stay at 1, so a repeated path never grows the tree here.
  EXPECT_EQ(list.SetInteger32(u"Track->Number", -9), number);
  EXPECT_EQ(list.FrameCount(), 1);
  EXPECT_EQ(track->FrameCount(), 1);
  EXPECT_EQ(list.GetInteger32(u"Track->Number"), -9);
  // int64_t{0} picks the overload by index. It reads the top-level frame, whose empty payload
  // answers 0 instead of raising.
  EXPECT_EQ(list.GetInteger(int64_t{0}), 0) << "Track itself has no payload";
}

// The path form makes the frame first and writes second, so a refused write still leaves S in the
// list. A non-null result therefore says that the frame exists, not that its payload was set.
TEST(KeyedByID, SetterReturnsTheFrameWhateverItsSetterAnswered) {
  TCofferFramesBase list;
  TCofferFrame* frame = list.SetStream(u"S", nullptr);  // the frame's SetStream refuses nullptr
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(list.FindFrame(u"S"), frame);
  // Index 0 is valid here because S was added above, so nullptr can only come from the refused
  // stream. A bad index would raise instead.
  EXPECT_EQ(list.SetStream(int64_t{0}, nullptr), nullptr) << "by index the answer passes through";
}

TEST(KeyedByID, GettersOfAMissingPathAnswerDefaultsAndCreateNothing) {
  TCofferFramesBase list;
  list.AddFrame(u"A");
  // The outputs start with values no default would give, so each check below shows that the getter
  // really cleared them. They are refilled before the next getter for the same reason.
  String s1 = u"x", s2 = u"y", s3 = u"z";
  TLanguageID lang = kEng;

  EXPECT_EQ(list.GetText(u"Missing"), u"");
  // Here the first level exists and only the second is missing. The last check of the test
  // confirms that A gained no child from this lookup.
  EXPECT_EQ(list.GetURL(u"A->Missing"), u"");
  EXPECT_EQ(list.GetDateTime(u"Missing"), 0.0);
  EXPECT_TRUE(list.GetBytes(u"Missing").empty());
  EXPECT_EQ(list.GetStream(u"Missing"), nullptr);
  EXPECT_TRUE(list.GetGUID(u"Missing").IsZero());
  EXPECT_EQ(list.GetInteger8(u"Missing"), 0);
  EXPECT_EQ(list.GetIntegerU64(u"Missing"), 0u);
  EXPECT_EQ(list.GetInteger(u"Missing"), 0);
  EXPECT_EQ(list.GetIntegerU(u"Missing"), 0u);
  EXPECT_EQ(list.GetFloat32(u"Missing"), 0.0f);
  EXPECT_EQ(list.GetFloat(u"Missing"), 0.0);

  EXPECT_EQ(list.GetTextInformation(u"Missing", s1), u"");
  EXPECT_EQ(s1, u"");
  s1 = u"x";
  EXPECT_EQ(list.GetTextInformationLan(u"Missing", lang, s1), u"");
  EXPECT_EQ(lang, (TLanguageID{0, 0, 0}));
  EXPECT_EQ(s1, u"");
  s1 = u"x";
  lang = kEng;
  EXPECT_EQ(list.GetComment(u"Missing", lang, s1), u"");
  EXPECT_EQ(lang, (TLanguageID{0, 0, 0}));
  EXPECT_EQ(s1, u"");
  s1 = u"x";
  EXPECT_EQ(list.GetUserDefinedURLLink(u"Missing", s1), u"");
  EXPECT_EQ(s1, u"");
  s1 = u"x";
  EXPECT_EQ(list.GetUFID(u"Missing", s1), u"");
  EXPECT_EQ(s1, u"");
  s1 = u"x";
  EXPECT_TRUE(list.GetGEOB(u"Missing", s1, s2, s3).empty());
  // The joined string is empty only if all three outputs were cleared.
  EXPECT_EQ(s1 + s2 + s3, u"");
  s1 = u"x", s2 = u"y", s3 = u"z";
  EXPECT_EQ(list.GetGEOBStream(u"Missing", s1, s2, s3), nullptr);
  EXPECT_EQ(s1 + s2 + s3, u"");
  s1 = u"x", s2 = u"y", s3 = u"z";
  EXPECT_EQ(list.GetGEOBToFile(u"Missing", u"never-written.bin", s1, s2, s3), nullptr);
  EXPECT_EQ(s1 + s2 + s3, u"");

  // GetFileTime reports a miss through its result and leaves both halves untouched, unlike the
  // string getters above. Callers must test the result before they use the values.
  uint32_t low = 11, high = 22;
  EXPECT_FALSE(list.GetFileTime(u"Missing", low, high));
  EXPECT_EQ(low, 11u);
  EXPECT_EQ(high, 22u);

  EXPECT_EQ(list.FrameCount(), 1);
  EXPECT_EQ(list.Frame(0)->FrameCount(), 0);
}

// The two cases give different values: a missing frame answers 0.0, while a frame with no bytes
// decodes to midnight on 1 January 2000. A caller that tests for 0.0 detects only the missing
// frame.
TEST(KeyedByID, MissingDateIsZeroButAnEmptyPayloadIsTheYear2000) {
  TCofferFramesBase list;
  list.AddFrame(u"Empty");
  EXPECT_EQ(list.GetDateTime(u"Missing"), 0.0);
  EXPECT_EQ(list.GetDateTime(u"Empty"), EncodeDateTime(2000, 1, 1, 0, 0, 0, 0));
}

// All the setters share the parent T. The first call creates it and the others add a child each,
// so T ends with nine children in the order of the calls.
TEST(KeyedByID, EveryFamilyRoundTripsThroughAPath) {
  TCofferFramesBase list;
  list.SetText(u"T->Text", u"plain");
  list.SetTextInformationUTF8(u"T->Info", u"desc", u"text");
  list.SetComment(u"T->Comment", u"comment", kDeu, u"about");
  list.SetUserDefinedURLLink(u"T->Link", u"http://x", u"site");
  list.SetUFID(u"T->UFID", u"owner", u"ID1");
  list.SetGUID(u"T->GUID", TGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
  list.SetFileTime(u"T->Time", 5, 6);
  list.SetGEOB(u"T->Obj", u"text/plain", u"a.txt", u"d", TBytes{0x41, 0x42});
  list.SetFloat64(u"T->F", 2.5);

  String d1, d2, d3;
  TLanguageID lang{};
  EXPECT_EQ(list.GetText(u"T->Text"), u"plain");
  EXPECT_EQ(list.GetTextInformation(u"T->Info", d1), u"text");
  EXPECT_EQ(d1, u"desc");
  EXPECT_EQ(list.GetComment(u"T->Comment", lang, d1), u"comment");
  EXPECT_EQ(d1, u"about");
  EXPECT_EQ(lang, kDeu);
  EXPECT_EQ(list.GetUserDefinedURLLink(u"T->Link", d1), u"http://x");
  EXPECT_EQ(d1, u"site");
  EXPECT_EQ(list.GetUFID(u"T->UFID", d1), u"ID1");
  EXPECT_EQ(d1, u"owner");
  // The last of the eight D4 bytes is checked, which shows that the array came back to its end.
  EXPECT_EQ(list.GetGUID(u"T->GUID").D4[7], 11);
  uint32_t low = 0, high = 0;
  EXPECT_TRUE(list.GetFileTime(u"T->Time", low, high));
  // The weights tell the halves apart: 5 + 6 * 10 is 65, while swapped halves would give 6 + 5 *
  // 10 = 56.
  EXPECT_EQ(low + high * 10, 65u);
  EXPECT_EQ(list.GetGEOB(u"T->Obj", d1, d2, d3), (TBytes{0x41, 0x42}));
  EXPECT_EQ(d1 + d2 + d3, u"text/plaina.txtd");
  // GetFloat names no width, yet it reads what SetFloat64 stored. 2.5 has an exact binary form, so
  // plain equality holds.
  EXPECT_EQ(list.GetFloat(u"T->F"), 2.5);
  EXPECT_EQ(list.Frame(0)->FrameCount(), 9);

  // The keyed forms reach a frame's own sub-frames.
  TCofferFrame* t = list.Frame(0);
  // A path is relative to the frame it is asked on, so T is not repeated. Text was the first child
  // added and is also found at index 0.
  EXPECT_EQ(t->GetText(u"Text"), u"plain");
  EXPECT_EQ(t->GetText(int64_t{0}), u"plain");
}

// The stream is a local variable, so a list that took ownership would end up freeing stack memory.
// The inner scope destroys the list first, and the size check afterwards shows that the stream
// still holds its 3 bytes.
TEST(KeyedByID, CallerKeepsAStreamGivenToSetStream) {
  TMemoryStream data;  // outlives the list, and is freed by this test only
  data.WriteBuffer("abc", 3);
  {
    TCofferFramesBase list;
    TCofferFrame* frame = list.SetStream(u"S", &data);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->FrameType, cfftBinary);
    EXPECT_EQ(list.GetBytes(u"S"), (TBytes{'a', 'b', 'c'}));
  }
  EXPECT_EQ(data.GetSize(), 3);
}

// AddFrameVirtual stores "X->Y" as one literal ID, which a keyed lookup cannot reach because it
// looks for Y under X. SetText then builds that second structure beside it, and the top level goes
// from one frame to two.
TEST(KeyedByID, PathIsRejectedOnlyWhereIDsAreAdded) {
  TCofferFramesBase list;
  list.AddFrameVirtual(u"X->Y");
  EXPECT_EQ(list.GetText(u"X->Y"), u"") << "a path is always split";
  EXPECT_NE(list.SetText(u"X->Y", u"t"), nullptr);
  EXPECT_EQ(list.GetText(u"X->Y"), u"t");
  EXPECT_EQ(list.FrameCount(), 2);
}

// ---- By index -------------------------------------------------------------------------------

TEST(KeyedByIndex, BadIndexRaisesExceptForSetTXXX) {
  TCofferFramesBase list;
  list.SetText(u"A", u"a");
  // The list holds one frame, so 1 is the first index past the end and -1 lies before the start.
  // Both bounds are tried.
  for (int64_t bad : {int64_t{1}, int64_t{-1}}) {
    EXPECT_THROW(list.GetText(bad), std::out_of_range);
    EXPECT_THROW(list.SetText(bad, u"x"), std::out_of_range);
    EXPECT_THROW(list.SetInteger8(bad, 1), std::out_of_range);
    EXPECT_THROW(list.GetFloat(bad), std::out_of_range);
    EXPECT_THROW(list.SetBytes(bad, "ab", 2), std::out_of_range);
    EXPECT_EQ(list.SetTXXX(bad, u"d", u"t"), nullptr);
  }
  EXPECT_EQ(list.FrameCount(), 1);
  EXPECT_EQ(list.GetText(int64_t{0}), u"a");
  // The frame was written by SetText before. The new payload reads back as description and text,
  // although the frame type recorded earlier stays as it was.
  EXPECT_EQ(list.SetTXXX(0, u"d", u"t"), list.Frame(0));
  String description;
  EXPECT_EQ(list.GetTextInformation(int64_t{0}, description), u"t");
  EXPECT_EQ(description, u"d");
  EXPECT_EQ(list.Frame(0)->FrameType, cfftText) << "SetTXXX keeps the frame type";
}

// When an index is bad, the state of the output arguments depends on the getter. Code that catches
// the exception must not assume that they were cleared or that they were kept.
TEST(KeyedByIndex, OnlySomeGettersClearTheirOutputsBeforeTheIndexCheck) {
  TCofferFramesBase list;
  const int64_t bad = 3;
  String s1 = u"x", s2 = u"y", s3 = u"z";
  TLanguageID lang = kEng;
  // The lambda restores all outputs between the calls. Without it, a later check could pass on a
  // string that an earlier getter had cleared.
  auto reset = [&] {
    s1 = u"x", s2 = u"y", s3 = u"z";
    lang = kEng;
  };

  EXPECT_THROW(list.GetTextInformation(bad, s1), std::out_of_range);
  EXPECT_EQ(s1, u"");
  reset();
  EXPECT_THROW(list.GetTextInformationLan(bad, lang, s1), std::out_of_range);
  EXPECT_EQ(s1, u"");
  EXPECT_EQ(lang, (TLanguageID{0, 0, 0}));
  reset();
  EXPECT_THROW(list.GetComment(bad, lang, s1), std::out_of_range);
  EXPECT_EQ(s1, u"");
  EXPECT_EQ(lang, (TLanguageID{0, 0, 0}));
  reset();
  EXPECT_THROW(list.GetUFID(bad, s1), std::out_of_range);
  EXPECT_EQ(s1, u"");
  reset();
  EXPECT_THROW(list.GetUFIDBytes(bad, s1), std::out_of_range);
  EXPECT_EQ(s1, u"");
  reset();
  EXPECT_THROW(list.GetGEOB(bad, s1, s2, s3), std::out_of_range);
  EXPECT_EQ(s1 + s2 + s3, u"");

  // These leave their outputs alone.
  reset();
  EXPECT_THROW(list.GetUserDefinedURLLink(bad, s1), std::out_of_range);
  EXPECT_THROW(list.GetGEOBStream(bad, s1, s2, s3), std::out_of_range);
  EXPECT_THROW(list.GetGEOBToFile(bad, u"f", s1, s2, s3), std::out_of_range);
  // No reset is needed between the three calls: "xyz" survives only if none of them touched an
  // output.
  EXPECT_EQ(s1 + s2 + s3, u"xyz");
  uint32_t low = 1, high = 2;
  EXPECT_THROW(list.GetFileTime(bad, low, high), std::out_of_range);
  EXPECT_EQ(low + high, 3u);
}

// ---- Encapsulated objects from files ---------------------------------------------------------

class KeyedFileTest : public TempFileTest {
 protected:
  // Every test starts with a file of two bytes, so a payload read from it must be exactly {'A',
  // 'B'}. The tests pass name_ to the list to reach this file.
  void SetUp() override { WriteFile(path_, "AB"); }
};

TEST_F(KeyedFileTest, SetGEOBFromFileByIndexAndByID) {
  TCofferFramesBase list;
  const String missing = name_ + u".missing";
  // The list is empty, so index 5 is wrong and the file is missing as well. The nullptr shows
  // which of the two checks comes first; with an existing file the same index raises.
  EXPECT_EQ(list.SetGEOBFromFile(int64_t{5}, u"m", u"f", u"d", missing), nullptr)
      << "a missing file is answered before the index is looked at";
  EXPECT_THROW(list.SetGEOBFromFile(int64_t{5}, u"m", u"f", u"d", name_), std::out_of_range);

  list.AddFrame(u"G");
  EXPECT_EQ(list.SetGEOBFromFile(int64_t{0}, u"text/plain", u"a.txt", u"d", name_), list.Frame(0));
  String m, f, d;
  EXPECT_EQ(list.GetGEOB(int64_t{0}, m, f, d), (TBytes{'A', 'B'}));
  // The separators show that each value landed in its own output, which a plain joined string
  // could not prove.
  EXPECT_EQ(m + u"|" + f + u"|" + d, u"text/plain|a.txt|d");

  TCofferFrame* byID = list.SetGEOBFromFile(u"H->G", u"m", u"f", u"d", name_);
  ASSERT_NE(byID, nullptr);
  EXPECT_EQ(list.GetGEOB(u"H->G", m, f, d), (TBytes{'A', 'B'}));

  // By path, a missing file raises, where the index form answers nullptr. The frame New is left
  // behind, so a caller that catches the exception still has it in the list.
  EXPECT_THROW(list.SetGEOBFromFile(u"New", u"m", u"f", u"d", missing), Exception);
  EXPECT_NE(list.FindFrame(u"New"), nullptr) << "the frame was created before the file failed";
}

// ---- Searches by description --------------------------------------------------------------------

TEST(KeyedSearch, CommentDescriptionIgnoresASCIICaseOnly) {
  TCofferFramesBase list;
  // This frame carries the wanted description under another ID. It holds index 0, which is why the
  // comment frame is found at 1 below.
  list.AddFrame(u"Other")->SetComment(u"not me", kEng, u"Lyrics");  // wrong ID
  TCofferFrame* first = list.SetCommentByDescription(u"Lyrics", kEng, u"la la");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ID, u"Comment");
  EXPECT_EQ(list.SetCommentByDescription(u"LYRICS", kDeu, u"na na"), first);
  EXPECT_EQ(list.FrameCount(), 2);

  TLanguageID lang{};
  String description;
  EXPECT_EQ(first->GetComment(lang, description), u"na na");
  EXPECT_EQ(description, u"LYRICS") << "the stored key takes the argument's case";

  String comment;
  EXPECT_EQ(list.FindCommentByDescription(u"lyrics", lang, comment), 1);
  EXPECT_EQ(comment, u"na na");
  EXPECT_EQ(lang, kDeu);

  // Letters outside ASCII compare exactly.
  list.SetCommentByDescription(u"\u00C9t\u00E9", kEng, u"summer");
  // Both accented letters differ in case from the stored description, so nothing matches and the
  // outputs are cleared. In the last search only the ASCII t differs, and the frame is found at
  // index 2.
  EXPECT_EQ(list.FindCommentByDescription(u"\u00E9T\u00C9", lang, comment), -1);
  EXPECT_EQ(comment, u"");
  EXPECT_EQ(lang, (TLanguageID{0, 0, 0}));
  EXPECT_EQ(list.FindCommentByDescription(u"\u00C9T\u00E9", lang, comment), 2);
}

// Two rules differ from the comment search: "Home" and "home" are separate entries, and a miss
// keeps the caller's URL. Only the -1 tells the caller that the URL is not a result.
TEST(KeyedSearch, UserURLDescriptionIsCaseSensitiveAndMissLeavesTheURL) {
  TCofferFramesBase list;
  TCofferFrame* home = list.SetUserDefinedURLLinkByDescription(u"Home", u"http://a");
  TCofferFrame* lower = list.SetUserDefinedURLLinkByDescription(u"home", u"http://b");
  ASSERT_NE(home, nullptr);
  EXPECT_NE(home, lower);
  EXPECT_EQ(list.FrameCount(), 2);
  EXPECT_EQ(list.SetUserDefinedURLLinkByDescription(u"Home", u"http://c"), home);

  String url = u"kept";
  EXPECT_EQ(list.FindUserDefinedURLLinkByDescription(u"HOME", url), -1);
  EXPECT_EQ(url, u"kept");
  EXPECT_EQ(list.FindUserDefinedURLLinkByDescription(u"home", url), 1);
  EXPECT_EQ(url, u"http://b");
}

TEST(KeyedSearch, SearchesIgnoreGroupsAndNewFramesTakeTheContext) {
  TCofferFramesBase list;
  TCofferFrame* old = list.SetTXXXByDescription(u"Mood", u"calm");
  list.SetGroupingContext(3);
  // The context is 3 and the existing frame is in group 0, yet it is found and updated without
  // changing its group. Only a frame that has to be added takes the context.
  EXPECT_EQ(list.SetTXXXByDescription(u"mood", u"busy"), old);
  EXPECT_EQ(old->GroupIdentifier(), 0);
  TCofferFrame* added = list.SetTXXXByDescription(u"Tempo", u"fast");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GroupIdentifier(), 3);
  EXPECT_EQ(added->ID, u"TXXX");

  String text = u"stale";
  EXPECT_EQ(list.FindTXXXByDescription(u"Missing", text), -1);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(list.FindTXXXByDescription(u"MOOD", text), 0);
  EXPECT_EQ(text, u"busy");

  // The output must not be cleared before the key has been used, or this search would look for an
  // empty description and miss the frame at index 1.
  String same = u"tempo";  // one string as key and output
  EXPECT_EQ(list.FindTXXXByDescription(same, same), 1);
  EXPECT_EQ(same, u"fast");
}

TEST(KeyedSearch, UFIDByOwnerAndTextInformationByExactDescription) {
  TCofferFramesBase list;
  TCofferFrame* ufid = list.SetUFIDByOwnerIdentifier(u"http://owner", u"ID1");
  EXPECT_EQ(list.SetUFIDByOwnerIdentifier(u"HTTP://OWNER", u"ID2"), ufid);
  String identifier = u"stale";
  EXPECT_EQ(list.FindUFIDByOwnerIdentifier(u"http://Owner", identifier), 0);
  EXPECT_EQ(identifier, u"ID2");
  EXPECT_EQ(list.FindUFIDByOwnerIdentifier(u"other", identifier), -1);
  EXPECT_EQ(identifier, u"");

  // The Info frames are added under context 8 and searched under context 0, so a search that
  // filtered by group would miss them. The UFID frame holds index 0, which puts them at 1 and 2.
  list.SetGroupingContext(8);
  list.AddFrame(u"Info")->SetTextInformation(u"Key", u"v1");
  list.AddFrame(u"Info")->SetTextInformation(u"key", u"v2");
  list.SetGroupingContext(0);
  EXPECT_EQ(list.FindTextInformationFrame(u"Info", u"key"), 2);
  EXPECT_EQ(list.FindTextInformationFrame(u"Info", u"KEY"), -1);
  EXPECT_EQ(list.FindTextInformationFrame(u"info", u"Key"), -1);
  // The sub-frame makes the path resolvable and its description matches, so -1 can only mean that
  // the whole text was compared as one ID.
  list.Frame(1)->FrameExistsOrAdd(u"Sub")->SetTextInformation(u"Key", u"v3");
  EXPECT_EQ(list.FindTextInformationFrame(u"Info->Sub", u"Key"), -1) << "no path splitting";
}

}  // namespace
}  // namespace coffer
