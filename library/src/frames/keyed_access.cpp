// SPDX-License-Identifier: MIT
// Content operations applied to a frame of a list chosen by index or by ID (a path).
//
// By index: the frame at that position (std::out_of_range outside the list). By ID: getters
// resolve the path with FindFrame and answer defaults when it is missing; setters resolve it
// with FrameExistsOrAdd and return the frame whatever its own setter answered.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coffer/CofferFrames.h"
#include "coffer/platform/files.h"
#include "coffer/platform/stream.h"
#include "src/storage/file_system_of.h"
#include "src/storage/name_index.h"

namespace coffer {

namespace {

// The frame at index; a missing entry counts as out of range, like a bad index.
TCofferFrame& At(const TCofferFramesBase& list, int64_t index) {
  TCofferFrame* frame = list.Frame(index);
  // Turning null into an exception here lets the by-index methods chain straight onto the result
  // without a test of their own.
  if (!frame) throw std::out_of_range("No frame at index " + std::to_string(index) + ".");
  return *frame;
}

// One overload per output type. A getter with an output of another type needs its own overload,
// placed ahead of the template that calls it.
void ClearOutput(String& text) { text.clear(); }
void ClearOutput(TLanguageID& language) { language = {}; }
// Clears the arguments from left to right; with an empty pack it does nothing, which is what
// getters without outputs rely on.
template <class... Outputs>
void ClearOutputs(Outputs&... outputs) {
  (ClearOutput(outputs), ...);
}

// A by-ID getter: the frame's answer, or Fallback with the outputs cleared.
template <class Result, class Get, class... Outputs>
Result GetByID(const TCofferFramesBase& list, const String& id, Result fallback, Get get,
               Outputs&... outputs) {
  // The lookup finishes before anything is cleared, so id may be the same string as one of the
  // outputs. On a hit the outputs are left entirely to get; the clearing below serves the missing
  // path alone.
  if (TCofferFrame* frame = list.FindFrame(id)) return get(*frame);
  ClearOutputs(outputs...);
  return fallback;
}

// Compares without regard to the case of a to z, and exactly for other characters: "Cover" equals
// "COVER", while "é" and "É" differ. No locale is involved, so the answer is the same on any
// machine.
bool SameTextASCII(std::u16string_view a, std::u16string_view b) {
  // Equal lengths are also what keeps b[i] in range in the loop, which is bounded by the size of
  // a.
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) -> char16_t { return c >= u'a' && c <= u'z' ? c - 32 : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Index of the first frame (any group) whose ID is fixedID and that match accepts; -1. Only
// the frames of that name are visited.
template <class Match>
int64_t FindByKey(TCofferFramesBase& list, std::u16string_view fixedID, Match match) {
  // Has to precede the search: the position found is later used as an index into what GetFrames
  // returns, so both must refer to the same set of frames. The cast selects the const overload.
  if (list.IsFilter) (void)std::as_const(list).GetFrames();  // forgets the frames that are gone
  // The search hands out const frames, but the matchers call getters that are not const, hence the
  // cast. The adapter is a named local, so it and the matcher it refers to live until the search
  // is over.
  const auto accept = [&match](const TCofferFrame& f) {
    return match(const_cast<TCofferFrame&>(f));
  };
  // Matchers may write the caller's outputs when they accept a frame, because the search result is
  // that first accepted frame. A matcher that rejects must leave them alone.
  return detail::NameIndexAccess::First(list, fixedID, detail::FrameTest::Of(accept));
}

// The frame a by-description setter writes: the one found, or a new one with fixedID.
TCofferFrame* FoundOrAdded(TCofferFramesBase& list, int64_t index, std::u16string_view fixedID) {
  // The index must come from a search of this same list with no frame added or removed in between,
  // or it would point at another frame. Index 3 gives the fourth frame; -1 adds one, which has no
  // description until the caller's setter writes it.
  return index >= 0 ? std::as_const(list).GetFrames()[static_cast<size_t>(index)]
                    : list.AddFrame(String(fixedID));
}

// Each of these IDs serves both the search and the adding of a new frame. Were the two to differ,
// a by-description setter would not find the frame it had added and would add another on the next
// call.
constexpr std::u16string_view kCommentID = u"Comment";
constexpr std::u16string_view kTXXXID = u"TXXX";
constexpr std::u16string_view kUFIDID = u"UFID";
constexpr std::u16string_view kWXXXID = u"WXXX";

}  // namespace

// Strips the parentheses around a parameter list. They let a list with commas travel as a single
// macro argument: (const void* Data, uint64_t DataSize) arrives whole and is then pasted as two
// parameters.
#define COFFER_UNPAREN(...) __VA_ARGS__

// A getter without outputs: Name(index) and Name(id), Fallback for a missing path.
#define COFFER_KEYED_GETTER(Type, Name, Fallback)                                             \
  Type TCofferFramesBase::Name(int64_t FrameIndex) { return At(*this, FrameIndex).Name(); }   \
  Type TCofferFramesBase::Name(const String& FrameID) {                                       \
    return GetByID<Type>(*this, FrameID, Fallback, [](TCofferFrame& f) { return f.Name(); }); \
  }

// A setter: Name(index, Params) and Name(id, Params), both applying the frame's Call.
#define COFFER_KEYED_SETTER(Name, Params, Call)                                         \
  TCofferFrame* TCofferFramesBase::Name(int64_t FrameIndex, COFFER_UNPAREN Params) {    \
    return At(*this, FrameIndex).Call;                                                  \
  }                                                                                     \
  TCofferFrame* TCofferFramesBase::Name(const String& FrameID, COFFER_UNPAREN Params) { \
    TCofferFrame* frame = FrameExistsOrAdd(FrameID);                                    \
    frame->Call;                                                                        \
    return frame;                                                                       \
  }

// ---- Text family --------------------------------------------------------------------------

COFFER_KEYED_GETTER(String, GetText, String())
COFFER_KEYED_GETTER(String, GetURL, String())
COFFER_KEYED_SETTER(SetText, (const String& Text), SetText(Text))
COFFER_KEYED_SETTER(SetTextUTF8, (const String& Text), SetTextUTF8(Text))
COFFER_KEYED_SETTER(SetTextANSI, (const String& Text), SetTextANSI(Text))
COFFER_KEYED_SETTER(SetURL, (const String& URL), SetURL(URL))

String TCofferFramesBase::GetTextInformation(int64_t FrameIndex, String& Description) {
  // Clearing comes before the index check, so Description is already empty when At throws and no
  // text from an earlier call survives.
  ClearOutputs(Description);
  return At(*this, FrameIndex).GetTextInformation(Description);
}
String TCofferFramesBase::GetTextInformation(const String& FrameID, String& Description) {
  // Description goes in twice: the lambda fills it when the frame exists, and the trailing
  // argument lets GetByID clear it when the path is missing. Without the second, a miss would
  // leave the caller's old text in place.
  return GetByID(
      *this, FrameID, String(), [&](TCofferFrame& f) { return f.GetTextInformation(Description); },
      Description);
}
// The names in the parameter list must match those used in the call, since the macro pastes both
// into one function. The by-ID form adds a missing frame before the setter runs, so the frame
// stays in the list even if the setter then fails.
COFFER_KEYED_SETTER(SetTextInformation, (const String& Description, const String& Text),
                    SetTextInformation(Description, Text))
COFFER_KEYED_SETTER(SetTextInformationUTF8, (const String& Description, const String& Text),
                    SetTextInformationUTF8(Description, Text))

String TCofferFramesBase::GetTextInformationLan(int64_t FrameIndex, TLanguageID& LanguageID,
                                                String& Description) {
  // Both outputs are reset before At can throw, so language and description never come from
  // different calls.
  ClearOutputs(LanguageID, Description);
  return At(*this, FrameIndex).GetTextInformationLan(LanguageID, Description);
}
String TCofferFramesBase::GetTextInformationLan(const String& FrameID, TLanguageID& LanguageID,
                                                String& Description) {
  // A missing path gives empty text, a default language and an empty description. Empty text alone
  // therefore does not tell a missing frame from one whose text is empty.
  return GetByID(
      *this, FrameID, String(),
      [&](TCofferFrame& f) { return f.GetTextInformationLan(LanguageID, Description); }, LanguageID,
      Description);
}
String TCofferFramesBase::GetComment(int64_t FrameIndex, TLanguageID& LanguageID,
                                     String& Description) {
  // The frame's ID is not checked: this reads any frame laid out as language, description and
  // text, and throws for a bad index just as the method it calls does.
  return GetTextInformationLan(FrameIndex, LanguageID, Description);
}
String TCofferFramesBase::GetComment(const String& FrameID, TLanguageID& LanguageID,
                                     String& Description) {
  return GetTextInformationLan(FrameID, LanguageID, Description);
}
// The order here is description, language, text. SetComment below takes the text first and the
// description last, then reorders them for the same frame call. Both are strings, so a mix-up
// would compile and store them swapped.
COFFER_KEYED_SETTER(SetTextInformationLan,
                    (const String& Description, const TLanguageID& LanguageID, const String& Text),
                    SetTextInformationLan(Description, LanguageID, Text))
COFFER_KEYED_SETTER(SetTextInformationLanUTF8,
                    (const String& Description, const TLanguageID& LanguageID, const String& Text),
                    SetTextInformationLanUTF8(Description, LanguageID, Text))
COFFER_KEYED_SETTER(SetComment,
                    (const String& Comment, const TLanguageID& LanguageID,
                     const String& Description),
                    SetTextInformationLan(Description, LanguageID, Comment))

String TCofferFramesBase::GetUserDefinedURLLink(int64_t FrameIndex, String& Description) {
  // A bad index throws before Description is touched, so the caller's string keeps its value in
  // that case.
  return At(*this, FrameIndex).GetUserDefinedURLLink(Description);
}
String TCofferFramesBase::GetUserDefinedURLLink(const String& FrameID, String& Description) {
  return GetByID(
      *this, FrameID, String(),
      [&](TCofferFrame& f) { return f.GetUserDefinedURLLink(Description); }, Description);
}
// The URL comes first and the description second, the reverse of SetTextInformation. With two
// string parameters the compiler cannot catch a swap.
COFFER_KEYED_SETTER(SetUserDefinedURLLink, (const String& URL, const String& Description),
                    SetUserDefinedURLLink(URL, Description))
COFFER_KEYED_SETTER(SetUserDefinedURLLinkUTF8, (const String& URL, const String& Description),
                    SetUserDefinedURLLinkUTF8(URL, Description))

String TCofferFramesBase::GetUFID(int64_t FrameIndex, String& OwnerIdentifier) {
  // Resets the owner ahead of the index check, so it is empty if At throws.
  ClearOutputs(OwnerIdentifier);
  return At(*this, FrameIndex).GetUFID(OwnerIdentifier);
}
String TCofferFramesBase::GetUFID(const String& FrameID, String& OwnerIdentifier) {
  return GetByID(
      *this, FrameID, String(), [&](TCofferFrame& f) { return f.GetUFID(OwnerIdentifier); },
      OwnerIdentifier);
}
// Same lookup and clearing as the by-index GetUFID, but the identifier comes back as raw bytes,
// for identifiers that are not text.
TBytes TCofferFramesBase::GetUFIDBytes(int64_t FrameIndex, String& OwnerIdentifier) {
  ClearOutputs(OwnerIdentifier);
  return At(*this, FrameIndex).GetUFIDBytes(OwnerIdentifier);
}
COFFER_KEYED_SETTER(SetUFID, (const String& OwnerIdentifier, const String& Identifier),
                    SetUFID(OwnerIdentifier, Identifier))

TCofferFrame* TCofferFramesBase::SetTXXX(int64_t FrameIndex, const String& Description,
                                         const String& Text) {
  // Unlike the other by-index setters, which throw, this one answers nullptr for an index outside
  // the list. The test also has to come before the cast below, where -1 would become a huge
  // position.
  if (FrameIndex < 0 || FrameIndex >= FrameCount()) return nullptr;
  TCofferFrame* frame = std::as_const(*this).GetFrames()[static_cast<size_t>(FrameIndex)];
  // A null entry gives nullptr too, so a caller cannot tell it from a bad index or from a null
  // answer of the frame's own setter.
  return frame ? frame->SetTXXX(Description, Text) : nullptr;
}

// ---- Dates, bytes, streams ------------------------------------------------------------------

COFFER_KEYED_GETTER(TDateTime, GetDateTime, 0.0)
COFFER_KEYED_SETTER(SetDateTime, (TDateTime DateTime), SetDateTime(DateTime))

COFFER_KEYED_GETTER(TBytes, GetBytes, TBytes())
COFFER_KEYED_SETTER(SetBytes, (const TBytes& Bytes), SetBytes(Bytes))
COFFER_KEYED_SETTER(SetBytes, (const void* Data, uint64_t DataSize), SetBytes(Data, DataSize))

COFFER_KEYED_GETTER(std::unique_ptr<TStream>, GetStream, nullptr)
// The caller keeps DataStream.
COFFER_KEYED_SETTER(SetStream, (TStream * DataStream), SetStream(DataStream, false))

// ---- Encapsulated objects --------------------------------------------------------------------

TBytes TCofferFramesBase::GetGEOB(int64_t FrameIndex, String& MIMEType,
                                  String& EncapsulatedObjectFilename, String& ContentDescription) {
  // All three outputs are emptied before the index is checked, so an exception leaves no names
  // from a previous object behind.
  ClearOutputs(MIMEType, EncapsulatedObjectFilename, ContentDescription);
  return At(*this, FrameIndex).GetGEOB(MIMEType, EncapsulatedObjectFilename, ContentDescription);
}
TBytes TCofferFramesBase::GetGEOB(const String& FrameID, String& MIMEType,
                                  String& EncapsulatedObjectFilename, String& ContentDescription) {
  return GetByID(
      *this, FrameID, TBytes(),
      [&](TCofferFrame& f) {
        // Runs for a frame that was found; otherwise the three trailing arguments are what GetByID
        // clears, and the object comes back empty.
        return f.GetGEOB(MIMEType, EncapsulatedObjectFilename, ContentDescription);
      },
      MIMEType, EncapsulatedObjectFilename, ContentDescription);
}
COFFER_KEYED_SETTER(SetGEOB,
                    (const String& MIMEType, const String& EncapsulatedObjectFilename,
                     const String& ContentDescription, const TBytes& EncapsulatedObject),
                    SetGEOB(MIMEType, EncapsulatedObjectFilename, ContentDescription,
                            EncapsulatedObject))

std::unique_ptr<TStream> TCofferFramesBase::GetGEOBStream(int64_t FrameIndex, String& MIMEType,
                                                          String& EncapsulatedObjectFilename,
                                                          String& ContentDescription) {
  // Here the index is checked before any output is touched, so the three strings keep their values
  // when At throws. The returned stream belongs to the caller.
  return At(*this, FrameIndex)
      .GetGEOBStream(MIMEType, EncapsulatedObjectFilename, ContentDescription);
}
std::unique_ptr<TStream> TCofferFramesBase::GetGEOBStream(const String& FrameID, String& MIMEType,
                                                          String& EncapsulatedObjectFilename,
                                                          String& ContentDescription) {
  // The fallback is spelled as an empty unique_ptr because GetByID deduces its result type from
  // it; a bare nullptr would deduce the wrong type. A missing path gives a null stream, which the
  // caller must test before reading.
  return GetByID(
      *this, FrameID, std::unique_ptr<TStream>(),
      [&](TCofferFrame& f) {
        return f.GetGEOBStream(MIMEType, EncapsulatedObjectFilename, ContentDescription);
      },
      MIMEType, EncapsulatedObjectFilename, ContentDescription);
}
COFFER_KEYED_SETTER(SetGEOBStream,
                    (const String& MIMEType, const String& EncapsulatedObjectFilenameDescription,
                     const String& ContentDescription, TStream* EncapsulatedObject),
                    SetGEOBStream(MIMEType, EncapsulatedObjectFilenameDescription,
                                  ContentDescription, EncapsulatedObject))

TCofferFrame* TCofferFramesBase::GetGEOBToFile(int64_t FrameIndex, const String& FileName,
                                               String& MIMEType,
                                               String& EncapsulatedObjectFilenameDescription,
                                               String& ContentDescription) {
  return At(*this, FrameIndex)
      .GetGEOBToFile(FileName, MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
}
TCofferFrame* TCofferFramesBase::GetGEOBToFile(const String& FrameID, const String& FileName,
                                               String& MIMEType,
                                               String& EncapsulatedObjectFilenameDescription,
                                               String& ContentDescription) {
  // The result type is named because nullptr alone cannot supply it. With a missing path the
  // lambda does not run, so nullptr is returned and no file is written.
  return GetByID<TCofferFrame*>(
      *this, FrameID, nullptr,
      [&](TCofferFrame& f) {
        return f.GetGEOBToFile(FileName, MIMEType, EncapsulatedObjectFilenameDescription,
                               ContentDescription);
      },
      MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
}

TCofferFrame* TCofferFramesBase::SetGEOBFromFile(int64_t FrameIndex, const String& MIMEType,
                                                 const String& EncapsulatedObjectFilename,
                                                 const String& ContentDescription,
                                                 const String& FileName) {
  TFileSystem& files = FileSystemOf(*this);
  // Tested before the index: a name that is not a regular file gives nullptr even when the index
  // is bad. The exception for a bad index needs a regular file to get this far.
  if (files.Stat(FileName) != TFileKind::kRegular) return nullptr;
  // Resolving the frame ahead of the open means a bad index throws without the file having been
  // opened.
  TCofferFrame& frame = At(*this, FrameIndex);
  // The file's content goes straight from the file into the payload.
  const std::unique_ptr<TFileStream> file = files.Open(FileName, fmOpenRead | fmShareDenyWrite);
  // The stream is lent by reference and stays owned here, so the file is closed when this method
  // returns, after the payload has been set.
  return frame.SetGEOB(MIMEType, EncapsulatedObjectFilename, ContentDescription, *file);
}
TCofferFrame* TCofferFramesBase::SetGEOBFromFile(const String& FrameID, const String& MIMEType,
                                                 const String& EncapsulatedObjectFilename,
                                                 const String& ContentDescription,
                                                 const String& FileName) {
  // The frame is found or added before the file is looked at. A wrong file name can therefore
  // still leave a new frame in the list, and the returned pointer is no proof that the content was
  // stored.
  TCofferFrame* frame = FrameExistsOrAdd(FrameID);
  // FileName moves from last place to first in the frame's own method. All four arguments are
  // strings, so the order must be kept by hand.
  frame->SetGEOBFromFile(FileName, MIMEType, EncapsulatedObjectFilename, ContentDescription);
  return frame;
}

// ---- Identifiers and file times --------------------------------------------------------------

COFFER_KEYED_GETTER(TGUID, GetGUID, TGUID())
COFFER_KEYED_SETTER(SetGUID, (const TGUID& GUID), SetGUID(GUID))

bool TCofferFramesBase::GetFileTime(int64_t FrameIndex, uint32_t& FileTimeLow,
                                    uint32_t& FileTimeHigh) {
  return At(*this, FrameIndex).GetFileTime(FileTimeLow, FileTimeHigh);
}
// A missing frame leaves the outputs as they were, as an empty payload does.
bool TCofferFramesBase::GetFileTime(const String& FrameID, uint32_t& FileTimeLow,
                                    uint32_t& FileTimeHigh) {
  TCofferFrame* frame = FindFrame(FrameID);
  // The null test short-circuits, so false stands both for a missing frame and for a frame that
  // answers false itself.
  return frame && frame->GetFileTime(FileTimeLow, FileTimeHigh);
}
// Low half first, then high, as in GetFileTime. Both are uint32_t, so swapped arguments would
// compile.
COFFER_KEYED_SETTER(SetFileTime, (uint32_t FileTimeLow, uint32_t FileTimeHigh),
                    SetFileTime(FileTimeLow, FileTimeHigh))

// ---- Numbers ------------------------------------------------------------------------------

COFFER_KEYED_GETTER(int8_t, GetInteger8, 0)
COFFER_KEYED_GETTER(uint8_t, GetIntegerU8, 0)
COFFER_KEYED_GETTER(int16_t, GetInteger16, 0)
COFFER_KEYED_GETTER(uint16_t, GetIntegerU16, 0)
COFFER_KEYED_GETTER(int32_t, GetInteger32, 0)
COFFER_KEYED_GETTER(uint32_t, GetIntegerU32, 0)
COFFER_KEYED_GETTER(int64_t, GetInteger64, 0)
COFFER_KEYED_GETTER(uint64_t, GetIntegerU64, 0)
COFFER_KEYED_GETTER(int64_t, GetInteger, 0)
COFFER_KEYED_GETTER(uint64_t, GetIntegerU, 0)
COFFER_KEYED_SETTER(SetInteger8, (int8_t Value), SetInteger8(Value))
COFFER_KEYED_SETTER(SetIntegerU8, (uint8_t Value), SetIntegerU8(Value))
COFFER_KEYED_SETTER(SetInteger16, (int16_t Value), SetInteger16(Value))
COFFER_KEYED_SETTER(SetIntegerU16, (uint16_t Value), SetIntegerU16(Value))
COFFER_KEYED_SETTER(SetInteger32, (int32_t Value), SetInteger32(Value))
COFFER_KEYED_SETTER(SetIntegerU32, (uint32_t Value), SetIntegerU32(Value))
COFFER_KEYED_SETTER(SetInteger64, (int64_t Value), SetInteger64(Value))
COFFER_KEYED_SETTER(SetIntegerU64, (uint64_t Value), SetIntegerU64(Value))

COFFER_KEYED_GETTER(float, GetFloat32, 0.0f)
COFFER_KEYED_GETTER(double, GetFloat64, 0.0)
COFFER_KEYED_GETTER(double, GetFloat, 0.0)
COFFER_KEYED_SETTER(SetFloat32, (float Value), SetFloat32(Value))
COFFER_KEYED_SETTER(SetFloat64, (double Value), SetFloat64(Value))

#undef COFFER_KEYED_SETTER
#undef COFFER_KEYED_GETTER
#undef COFFER_UNPAREN

// ---- Search and maintenance by description ---------------------------------------------------
// The searches look at every frame of the list with the fixed ID, whatever its group. Keys
// are copied first, since a caller may pass the same string as key and output.

int64_t TCofferFramesBase::FindTextInformationFrame(const String& FrameID,
                                                    const String& Description) {
  // The ID comes from the caller, and the description must match exactly, case included, unlike
  // the comment, TXXX and UFID searches below. The text is read and discarded; the answer is the
  // position, or -1.
  return FindByKey(*this, FrameID, [&](TCofferFrame& f) {
    // Declared inside the matcher so that each frame starts with an empty description and cannot
    // match on one left by the frame before it.
    String description;
    f.GetTextInformation(description);
    return description == Description;
  });
}

int64_t TCofferFramesBase::FindCommentByDescription(const String& Description,
                                                    TLanguageID& LanguageID, String& Comment) {
  // The copy must stay above the clearing. With one string s = "Mix" passed as both Description
  // and Comment, key keeps "Mix", s is emptied, and s then receives the comment of the matching
  // frame.
  const String key = Description;
  ClearOutputs(LanguageID, Comment);
  return FindByKey(*this, kCommentID, [&](TCofferFrame& f) {
    // Frames are read into locals and moved to the outputs on a match, so a search that ends with
    // -1 leaves both outputs cleared rather than holding the last frame looked at.
    TLanguageID language;
    String description;
    String comment = f.GetComment(language, description);
    // Language is no part of the key: the first comment with this description wins, whatever its
    // language. An empty key finds the first comment whose description is empty.
    if (!SameTextASCII(description, key)) return false;
    LanguageID = language;
    Comment = std::move(comment);
    return true;
  });
}

TCofferFrame* TCofferFramesBase::SetCommentByDescription(const String& Description,
                                                         const TLanguageID& LanguageID,
                                                         const String& Comment) {
  // These two exist to satisfy the search's signature; the setter needs nothing but the index.
  TLanguageID foundLanguage;
  String foundComment;
  int64_t index = FindCommentByDescription(Description, foundLanguage, foundComment);
  // Because the search ignores language, setting an English "Notes" overwrites an existing German
  // "Notes", language included. The description is written again too, so its stored case follows
  // the latest call. The result is what the frame's setter answers.
  return FoundOrAdded(*this, index, kCommentID)->SetComment(Comment, LanguageID, Description);
}

// Returns the position of the first TXXX frame whose description matches without regard to ASCII
// case, and puts its text in Text. On -1 Text is empty.
int64_t TCofferFramesBase::FindTXXXByDescription(const String& Description, String& Text) {
  const String key = Description;
  ClearOutputs(Text);
  return FindByKey(*this, kTXXXID, [&](TCofferFrame& f) {
    String description;
    String text = f.GetTextInformation(description);
    if (!SameTextASCII(description, key)) return false;
    // Happens after the comparison, so the text of a rejected frame does not reach the caller.
    Text = std::move(text);
    return true;
  });
}

TCofferFrame* TCofferFramesBase::SetTXXXByDescription(const String& Description,
                                                      const String& Text) {
  String found;
  int64_t index = FindTXXXByDescription(Description, found);
  // The index is used at once, before anything can change the list. When it is -1, the new frame
  // gets its description from this SetTXXX, which is how the next call finds it instead of adding
  // a second one.
  return FoundOrAdded(*this, index, kTXXXID)->SetTXXX(Description, Text);
}

int64_t TCofferFramesBase::FindUFIDByOwnerIdentifier(const String& OwnerIdentifier,
                                                     String& Identifier) {
  // Taken before the clearing, so a caller may pass one string as both owner and identifier.
  const String key = OwnerIdentifier;
  ClearOutputs(Identifier);
  return FindByKey(*this, kUFIDID, [&](TCofferFrame& f) {
    String owner;
    String identifier = f.GetUFID(owner);
    if (!SameTextASCII(owner, key)) return false;
    Identifier = std::move(identifier);
    return true;
  });
}

TCofferFrame* TCofferFramesBase::SetUFIDByOwnerIdentifier(const String& OwnerIdentifier,
                                                          const String& Identifier) {
  String found;
  int64_t index = FindUFIDByOwnerIdentifier(OwnerIdentifier, found);
  // An existing frame has both fields rewritten, so the owner's stored spelling becomes the one
  // passed here.
  return FoundOrAdded(*this, index, kUFIDID)->SetUFID(OwnerIdentifier, Identifier);
}

int64_t TCofferFramesBase::FindUserDefinedURLLinkByDescription(const String& Description,
                                                               String& URL) {
  // URL is not cleared in this search: it is written on a match alone, so after -1 it still holds
  // what the caller passed in.
  const String key = Description;
  return FindByKey(*this, kWXXXID, [&](TCofferFrame& f) {
    String description;
    String url = f.GetUserDefinedURLLink(description);
    // An exact comparison, where the comment, TXXX and UFID searches ignore ASCII case: "Home"
    // does not find "home".
    if (description != key) return false;
    URL = std::move(url);
    return true;
  });
}

TCofferFrame* TCofferFramesBase::SetUserDefinedURLLinkByDescription(const String& Description,
                                                                    const String& URL) {
  String found;
  // Since the match is exact, setting "home" while a "Home" link exists gives -1, and a second
  // WXXX frame is added beside the first.
  int64_t index = FindUserDefinedURLLinkByDescription(Description, found);
  // The frame's setter takes the URL first, the reverse of this method's own parameters, so the
  // two strings trade places here.
  return FoundOrAdded(*this, index, kWXXXID)->SetUserDefinedURLLink(URL, Description);
}

}  // namespace coffer
