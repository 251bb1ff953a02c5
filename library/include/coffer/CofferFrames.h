// SPDX-License-Identifier: MIT
// Frame lists and frames: the tree of named, typed frames inside a container.
//
// TCofferFramesBase is an ordered list of frames. The container (TCoffer) and every frame
// (TCofferFrame) derive from it: a frame's list holds its sub-frames. Frames belong to the
// list that created them; query results (ICofferFilter) refer to frames without owning
// them. Paths join frame IDs with "->" ("Album->Track->Title").
//
// Lifetimes. A TCofferFrame* stays valid until its frame is freed: by DeleteFrame or
// DeleteAllFrames on its list or a list above it, by Clear, Assign or AssignFrames of such a
// list, by a load or an open of its container (which first clears it), and by the
// container's destruction. Adding, sorting in place or changing content of other frames
// leaves it valid; indices (Frame(i)) move with inserts, deletions and sorts. Where frames
// must be held across such calls, keep a TFrameHandle (FrameHandle.h), which answers nullptr
// once the frame is gone. A window from GetStream and a query result (ICofferFilter) never
// dangle: they report a frame that is gone, as said where they are declared.
//
// Error channels: a bad index raises std::out_of_range; misuse raises coffer::Exception;
// content setters return the frame or nullptr and are noexcept (but AddFrameFromFile,
// SetStreamVirtualFromFile and SetGEOBFromFile, which raise when the file cannot be opened);
// content getters raise nothing but std::bad_alloc (below) and answer empty or zero values
// for empty or short payloads; record readers answer a Boolean and let only std::bad_alloc
// through; WriteAllFrames answers a TCofferResult; transforms answer a Boolean, encryption a
// TCofferCryptResult.
//
// Out of memory is never an empty value: the content getters (the text family, GetBytes,
// GetGEOB, GetGEOBStream, GetGEOBToFile, GetStream, the number, date, GUID and file-time
// getters, and their keyed forms), CalculateCRC32, CRC32Valid, Compress, DeCompress,
// DeCompressToStream, CompressAllFrames and DeCompressAllFrames let std::bad_alloc through,
// the frame left as it was. The setters answer nullptr for it, as for any other failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "coffer/CofferExport.h"

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferTypes.h"
#include "coffer/FrameHandle.h"
#include "coffer/FrameName.h"
#include "coffer/VirtualMemoryStream.h"

namespace coffer {

class TCoffer;
class TCofferFrame;
class TCofferFramesBase;
class TCofferCryptBase;
namespace detail {
struct FrameArena;
struct WindowSource;
struct FrameAccess;
FrameArena* ArenaOf(const TCofferFramesBase& List);
}  // namespace detail

// The deepest nesting a load or an open reads unless the container's MaxFrameDepth says
// otherwise. The writer and every tree walk of the library take any depth without
// recursing, so this guards nothing but memory, which grows with the frames a file holds
// whatever their depth: it is generous.
inline constexpr int kMaxFrameDepth = 1000000;

// The most bytes a payload may inflate to in memory, unless the container's MaxInflateSize
// says otherwise: 1 GiB.
inline constexpr int64_t kDefaultMaxInflateSize = int64_t{1} << 30;

// A non-empty ID without NUL characters and without a CR LF pair.
COFFER_EXPORT bool IsValidFrameID(std::u16string_view FrameID);
inline bool IsValidFrameID(const String& FrameID) {
  return IsValidFrameID(std::u16string_view(FrameID));
}
inline bool IsValidFrameID(const char16_t* FrameID) {
  return IsValidFrameID(std::u16string_view(FrameID));
}
inline bool IsValidFrameID(const TFrameName& FrameID) { return IsValidFrameID(FrameID.view()); }
// A "->" path whose every step is a valid frame ID ("A->B"; not "", "A->" or "->B").
COFFER_EXPORT bool IsValidFramePath(const String& FramePath);

// Text of the 23-character date-time layout "YYYY-MM-DDTHH:MM:SS.mmm" and back.
COFFER_EXPORT String EncodeDateTimeText(TDateTime DateTime);
COFFER_EXPORT TDateTime DecodeDateTimeText(const String& Text);
// Calendar helpers shared by the tools built on the library.
COFFER_EXPORT TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute,
                                       int second, int millisecond);
COFFER_EXPORT void DecodeDateTime(TDateTime DateTime, int& year, int& month, int& day, int& hour,
                                  int& minute, int& second, int& millisecond);

// A string of a value read with a bound (TCofferFrame::GetTextExcerpts): its first code
// units and its whole length, so that a value of any size can be shown in part.
struct TTextExcerpt {
  String Head;         // at most the bound asked for, never ending in half a surrogate pair
  int64_t Length = 0;  // the whole string's length in UTF-16 code units
  bool Whole() const { return static_cast<int64_t>(Head.size()) == Length; }
};

// A counted reference to a frame list that a query created. The list refers to frames owned
// elsewhere and is freed with the last reference. It may outlive them: a frame of the result
// that is gone (deleted, its list cleared or reloaded, its container destroyed) reads as
// nullptr in GetFrames(), and Frame() of its position raises coffer::Exception. Frames that
// belong to no container are not watched.
class COFFER_EXPORT ICofferFilter {
 public:
  ICofferFilter() = default;
  // Takes the list as a query result and starts watching its frames.
  explicit ICofferFilter(std::shared_ptr<TCofferFramesBase> list);

  TCofferFramesBase* operator->() const { return FList.get(); }
  TCofferFramesBase& operator*() const { return *FList; }
  TCofferFramesBase* get() const { return FList.get(); }
  explicit operator bool() const { return static_cast<bool>(FList); }
  long use_count() const { return FList.use_count(); }

 private:
  std::shared_ptr<TCofferFramesBase> FList;
};

// The payload of a frame (TCofferFrame::Stream). It reads like a pointer to the payload's
// stream: ->, *, get(), reset(), release() and a test for a payload. A small in-memory
// payload is held in place, and the window of an opened container's frame as its range;
// either becomes a stream object only when it is used as a stream (any of the pointer
// forms). The library's own readers and writers go through Size(), Bytes() and the other
// members below, so a container of many small frames holds no stream objects. A payload
// assigned nothing (nullptr, reset(), release()) tests false; every other one, an empty
// in-place payload too, tests true.
class COFFER_EXPORT TFramePayload {
 public:
  static constexpr int64_t kInlineCapacity = 24;

  TFramePayload() = default;
  ~TFramePayload() { Drop(); }
  TFramePayload(const TFramePayload&) = delete;
  TFramePayload& operator=(const TFramePayload&) = delete;

  // Takes the stream over (nullptr leaves no payload).
  template <class T>
  TFramePayload& operator=(std::unique_ptr<T>&& stream) {
    reset(stream.release());
    return *this;
  }
  TFramePayload& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // The payload as a stream, made from the in-place bytes on first use.
  TMemoryStream* get() const;
  TMemoryStream* operator->() const { return get(); }
  TMemoryStream& operator*() const { return *get(); }
  explicit operator bool() const { return FKind != kNone; }
  bool operator==(std::nullptr_t) const { return FKind == kNone; }
  // Takes stream over (nullptr: no payload).
  void reset(TMemoryStream* stream = nullptr);
  // Hands the stream to the caller (made first if in place); no payload afterwards.
  TMemoryStream* release();

  // ---- Without making a stream ----
  // The payload's size (0 when there is none).
  int64_t Size() const;
  // The stream of a window or of a payload that has one already; nullptr for bytes held in
  // place. (A window held as its range gets its stream object here.)
  TMemoryStream* Existing() const {
    return FKind == kStream ? FStream : (FKind == kWindow ? get() : nullptr);
  }
  // True when the payload is a window onto another stream.
  bool IsWindow() const;
  // Makes the payload a window over Length bytes of Source's stream from Start, held as
  // its range until it is used as a stream.
  void SetWindow(detail::WindowSource* Source, int64_t Start, int64_t Length);
  // The bytes of an in-memory payload (in place or a memory stream); nullptr for a window
  // or when there are none.
  const uint8_t* Bytes() const;
  // Replaces the payload by a copy of Size bytes: in place when they fit, else a fresh
  // memory stream of exactly that capacity. Raises std::bad_alloc and leaves the payload
  // unchanged when memory runs out.
  void Assign(const void* Data, int64_t Size);
  // An empty in-memory payload in place (a window is dropped without touching its source).
  void Empty() {
    reset();
    FKind = kInline;
  }
  // Changes whenever the payload is replaced; making its stream on first use keeps it.
  uint32_t Version() const { return FVersion; }

 private:
  enum Kind : uint8_t { kNone, kInline, kStream, kWindow };
  struct Range {
    detail::WindowSource* source;
    int64_t start;
    int64_t length;
  };
  void Drop();
  void Forget();  // lets go of what is held without counting a new version

  union {
    TMemoryStream* FStream = nullptr;
    uint8_t FInline[kInlineCapacity];
    Range FWindow;
  };
  Kind FKind = kInline;
  uint8_t FInlineSize = 0;
  uint32_t FVersion = 0;
};

class COFFER_EXPORT TCofferFramesBase {
 public:
  TCofferFramesBase();
  virtual ~TCofferFramesBase();
  TCofferFramesBase(const TCofferFramesBase&) = delete;
  TCofferFramesBase& operator=(const TCofferFramesBase&) = delete;

  // ---- The list --------------------------------------------------------------------
  TCoffer* Root = nullptr;  // the container at the top of the tree; none for a filter
  bool IsFilter = false;    // a query result: refers to frames owned elsewhere

  int64_t FrameCount() const { return static_cast<int64_t>(Frames->size()); }
  // The frame at index; raises std::out_of_range outside 0..Count-1, and coffer::Exception
  // for a query result's frame that is gone.
  TCofferFrame* Frame(int64_t FrameIndex) const;
  // The list itself. A list that holds no frames yet shares one empty vector until it is
  // asked for a list it may change.
  std::vector<TCofferFrame*>& GetFrames();
  const std::vector<TCofferFrame*>& GetFrames() const {
    if (IsFilter) ForgetGoneFrames();
    return *Frames;
  }

  // An identity of this list that outlives it (see FrameHandle.h): for a frame, the frame;
  // for a container, its top-level list; for a query result or a list outside any
  // container, an empty handle.
  TFrameHandle Handle() const;

  // The group that lookups by ID match and that new frames of this list join: 0 unless set.
  int64_t GetGroupingContext() const;
  void SetGroupingContext(int64_t Value);

  // ---- Lifecycle and lookup ----------------------------------------------------------
  // Appends a frame with an empty ID in the list's grouping context.
  TCofferFrame* AddFrame();
  // Raises "Coffer frame name must not contain the "->" character pair." for a path.
  TCofferFrame* AddFrame(String FrameID);
  // Adds FrameID, then fills its payload from the file (a window onto the file when
  // _Virtual). A file that cannot be opened raises after the frame was added; the frame
  // keeps a usable empty payload.
  TCofferFrame* AddFrameFromFile(const String& FrameID, const String& FileName, bool _Virtual);
  // A virtual frame without a source yet (any ID accepted).
  TCofferFrame* AddFrameVirtual(String FrameID);
  // A virtual frame over StreamSize bytes of SourceStream from StartPosition; the frame
  // frees SourceStream when destroyed if OwnSourceStream.
  TCofferFrame* AddFrameVirtual(String FrameID, TStream* SourceStream, int64_t StartPosition,
                                int64_t StreamSize, bool OwnSourceStream);
  // Frees the frame and renumbers the others; in a filter only the reference goes.
  bool DeleteFrame(int64_t FrameIndex);
  // The frame FrameExists finds (an ID of this list, not a path); false when there is none.
  bool DeleteFrame(const String& FrameID);
  // Index of the first frame of this list whose ID is FrameID, compared exactly (letter case
  // included), in the grouping context; -1 if none. An ID, not a path: sub-frames are not
  // searched, and "A->B" is never found (FindFrame resolves paths).
  int64_t FrameExists(const String& FrameID) const;
  // How many frames of this list FrameExists could find.
  int64_t FrameTypeCount(const String& FrameID) const;
  // Resolves a "->" path; nullptr when a part is missing. Every level is looked up in this
  // list's grouping context, not in the context of the list it descends into.
  TCofferFrame* FindFrame(const String& FrameID) const;
  // Resolves a path, creating every missing part. Unlike FindFrame, each level is looked up
  // (and created) in its own list's grouping context; the difference is deliberate.
  TCofferFrame* FrameExistsOrAdd(const String& FrameID);
  void DeleteAllFrames();
  void ReIndexFrameList();
  // Deep copy of the given frames.
  void AssignFrames(const std::vector<TCofferFrame*>& CofferFrames);
  // Shares the given list object from now on (not copied, not owned). Its owner must outlive
  // the sharing: until this list is destroyed, adopts another list or StopSharingLists.
  // Frames added through it live in the shared list; when this list lets go of it they stay
  // there, passed to the container of the list's other frames (to none when it has none).
  void AssignFramesByReference(std::vector<TCofferFrame*>& CofferFrames);
  // Lets go of every shared list in this tree (this list's own and its frames'), leaving
  // each with its owner: the tree can then be freed whenever its owners are.
  void StopSharingLists() noexcept;
  TCofferFrameErrors CheckValidFrame(int64_t FrameIndex, uint8_t MajorVersion) const;

  // ---- Records (reading and writing) -------------------------------------------------
  // Reads one record at the stream's position and adds its frame with its sub-frames; false
  // when the record is damaged (the frames read before it stay). Stream and event-handler
  // errors are caught; std::bad_alloc passes through, so that running out of memory is
  // never taken for a damaged record.
  bool LoadFrame(TStream& Stream);
  // Writes the records of all frames, sub-frames included; 0, or 6 on a write error.
  TCofferResult WriteAllFrames(TStream& Stream) noexcept;
  int64_t FrameIDSize(int64_t FrameIndex) const;
  int64_t FullFrameSize(int64_t FrameIndex, bool& HaveSubFrames) const;
  int64_t SubFrameSize(int64_t FrameIndex) const;
  void SetWriteCRC32ForFrames(bool Write);

  // ---- Transforms over the whole tree ------------------------------------------------
  void CompressAllFrames();
  // Frames past the inflation limit stay compressed while the others are decompressed; the
  // first such error is raised at the end.
  void DeCompressAllFrames();
  void DeflashAllFrames();
  void EncryptAllFrames();
  void DecryptAllFrames();
  void EncryptAllFrames(TCofferCryptBase* Crypt);
  void DecryptAllFrames(TCofferCryptBase* Crypt);

  // ---- Queries -----------------------------------------------------------------------
  // Filters keep, in list order, the frames of this list itself (not deeper) whose ID is
  // ItemFrameName and whose key, the frame at the path FrameName below it (resolved as
  // FindFrame does), has a type the filter reads: cfftText for strings (not URLs), the signed
  // integer types and cfftInteger for FilterByInteger..., the unsigned ones and cfftInteger
  // for FilterByUInteger..., cfftFloat, cfftDateTime. Other frames are left out, never
  // converted. Equality is exact; FilterByStringContains ignores letter case and matches
  // nothing for an empty Value. A range excludes both ends: it keeps MinValue < value <
  // MaxValue, so (1900, 1960) keeps 1901 to 1959.
  //
  // Sorts order by the key at FrameName below each frame (the frame itself when FrameName is
  // empty), keeping the order of equal keys; frames without the key count as the smallest.
  // Strings compare by code unit with only a-z folded onto A-Z, floats as equal within a
  // relative 1e-12, date-times to the millisecond. SortBy... return a new query result and
  // leave the list alone; SortFramesBy... reorder this list (its Index fields too) and answer
  // true.

  ICofferFilter FilterByString(const String& ItemFrameName, const String& FrameName,
                               const String& Value);
  ICofferFilter FilterByStringContains(const String& ItemFrameName, const String& FrameName,
                                       const String& Value);
  ICofferFilter FilterByInteger(const String& ItemFrameName, const String& FrameName,
                                int64_t Value);
  ICofferFilter FilterByIntegerRange(const String& ItemFrameName, const String& FrameName,
                                     int64_t MinValue, int64_t MaxValue);
  ICofferFilter FilterByUInteger(const String& ItemFrameName, const String& FrameName,
                                 uint64_t Value);
  ICofferFilter FilterByUIntegerRange(const String& ItemFrameName, const String& FrameName,
                                      uint64_t MinValue, uint64_t MaxValue);
  ICofferFilter FilterByFloat(const String& ItemFrameName, const String& FrameName, double Value);
  ICofferFilter FilterByFloatRange(const String& ItemFrameName, const String& FrameName,
                                   double MinValue, double MaxValue);
  ICofferFilter FilterByDate(const String& ItemFrameName, const String& FrameName, TDateTime Value);
  ICofferFilter FilterByDateRange(const String& ItemFrameName, const String& FrameName,
                                  TDateTime MinValue, TDateTime MaxValue);
  ICofferFilter SortByString(const String& FrameName, bool Ascending);
  ICofferFilter SortByInteger(const String& FrameName, bool Ascending);
  ICofferFilter SortByIntegerU(const String& FrameName, bool Ascending);
  ICofferFilter SortByFloat(const String& FrameName, bool Ascending);
  ICofferFilter SortByDate(const String& FrameName, bool Ascending);
  bool SortFramesByString(const String& FrameName, bool Ascending);
  bool SortFramesByInteger(const String& FrameName, bool Ascending);
  bool SortFramesByIntegerU(const String& FrameName, bool Ascending);
  bool SortFramesByFloat(const String& FrameName, bool Ascending);
  bool SortFramesByDate(const String& FrameName, bool Ascending);

  // ---- Keyed content access ------------------------------------------------------------
  // By index: Frames[FrameIndex] (std::out_of_range outside the list). By ID: getters
  // resolve the path with FindFrame and answer defaults when it is missing (empty text or
  // bytes, 0, a zero GUID, nullptr, false; GetDateTime 0.0, that is 1899-12-30); setters
  // resolve it with FrameExistsOrAdd and return the frame found or created. A getter reads
  // whatever payload the frame holds as its own kind (GetInteger32 of a text frame answers its
  // first four bytes): check FrameType where a file may hold something else.

  String GetText(int64_t FrameIndex);
  String GetText(const String& FrameID);
  String GetURL(int64_t FrameIndex);
  String GetURL(const String& FrameID);
  TCofferFrame* SetText(int64_t FrameIndex, const String& Text);
  TCofferFrame* SetText(const String& FrameID, const String& Text);
  TCofferFrame* SetTextUTF8(int64_t FrameIndex, const String& Text);
  TCofferFrame* SetTextUTF8(const String& FrameID, const String& Text);
  TCofferFrame* SetTextANSI(int64_t FrameIndex, const String& Text);
  TCofferFrame* SetTextANSI(const String& FrameID, const String& Text);
  TCofferFrame* SetURL(int64_t FrameIndex, const String& URL);
  TCofferFrame* SetURL(const String& FrameID, const String& URL);

  String GetTextInformation(int64_t FrameIndex, String& Description);
  String GetTextInformation(const String& FrameID, String& Description);
  TCofferFrame* SetTextInformation(int64_t FrameIndex, const String& Description,
                                   const String& Text);
  TCofferFrame* SetTextInformation(const String& FrameID, const String& Description,
                                   const String& Text);
  TCofferFrame* SetTextInformationUTF8(int64_t FrameIndex, const String& Description,
                                       const String& Text);
  TCofferFrame* SetTextInformationUTF8(const String& FrameID, const String& Description,
                                       const String& Text);

  String GetTextInformationLan(int64_t FrameIndex, TLanguageID& LanguageID, String& Description);
  String GetTextInformationLan(const String& FrameID, TLanguageID& LanguageID, String& Description);
  String GetComment(int64_t FrameIndex, TLanguageID& LanguageID, String& Description);
  String GetComment(const String& FrameID, TLanguageID& LanguageID, String& Description);
  TCofferFrame* SetTextInformationLan(int64_t FrameIndex, const String& Description,
                                      const TLanguageID& LanguageID, const String& Text);
  TCofferFrame* SetTextInformationLan(const String& FrameID, const String& Description,
                                      const TLanguageID& LanguageID, const String& Text);
  TCofferFrame* SetTextInformationLanUTF8(int64_t FrameIndex, const String& Description,
                                          const TLanguageID& LanguageID, const String& Text);
  TCofferFrame* SetTextInformationLanUTF8(const String& FrameID, const String& Description,
                                          const TLanguageID& LanguageID, const String& Text);
  TCofferFrame* SetComment(int64_t FrameIndex, const String& Comment, const TLanguageID& LanguageID,
                           const String& Description);
  TCofferFrame* SetComment(const String& FrameID, const String& Comment,
                           const TLanguageID& LanguageID, const String& Description);

  String GetUserDefinedURLLink(int64_t FrameIndex, String& Description);
  String GetUserDefinedURLLink(const String& FrameID, String& Description);
  TCofferFrame* SetUserDefinedURLLink(int64_t FrameIndex, const String& URL,
                                      const String& Description);
  TCofferFrame* SetUserDefinedURLLink(const String& FrameID, const String& URL,
                                      const String& Description);
  TCofferFrame* SetUserDefinedURLLinkUTF8(int64_t FrameIndex, const String& URL,
                                          const String& Description);
  TCofferFrame* SetUserDefinedURLLinkUTF8(const String& FrameID, const String& URL,
                                          const String& Description);

  String GetUFID(int64_t FrameIndex, String& OwnerIdentifier);
  String GetUFID(const String& FrameID, String& OwnerIdentifier);
  TBytes GetUFIDBytes(int64_t FrameIndex, String& OwnerIdentifier);
  TCofferFrame* SetUFID(int64_t FrameIndex, const String& OwnerIdentifier,
                        const String& Identifier);
  TCofferFrame* SetUFID(const String& FrameID, const String& OwnerIdentifier,
                        const String& Identifier);
  // The one by-index member that does not raise: a bad index gives nullptr.
  TCofferFrame* SetTXXX(int64_t FrameIndex, const String& Description, const String& Text);

  TDateTime GetDateTime(int64_t FrameIndex);
  TDateTime GetDateTime(const String& FrameID);
  TCofferFrame* SetDateTime(int64_t FrameIndex, TDateTime DateTime);
  TCofferFrame* SetDateTime(const String& FrameID, TDateTime DateTime);

  TBytes GetBytes(int64_t FrameIndex);
  TBytes GetBytes(const String& FrameID);
  TCofferFrame* SetBytes(int64_t FrameIndex, const TBytes& Bytes);
  TCofferFrame* SetBytes(const String& FrameID, const TBytes& Bytes);
  TCofferFrame* SetBytes(int64_t FrameIndex, const void* Data, uint64_t DataSize);
  TCofferFrame* SetBytes(const String& FrameID, const void* Data, uint64_t DataSize);

  // The frame's GetStream() window (see TCofferFrame::GetStream); nullptr when missing.
  std::unique_ptr<TStream> GetStream(int64_t FrameIndex);
  std::unique_ptr<TStream> GetStream(const String& FrameID);
  // The caller keeps DataStream and keeps it alive while the frame uses it.
  TCofferFrame* SetStream(int64_t FrameIndex, TStream* DataStream);
  TCofferFrame* SetStream(const String& FrameID, TStream* DataStream);

  TBytes GetGEOB(int64_t FrameIndex, String& MIMEType, String& EncapsulatedObjectFilename,
                 String& ContentDescription);
  TBytes GetGEOB(const String& FrameID, String& MIMEType, String& EncapsulatedObjectFilename,
                 String& ContentDescription);
  TCofferFrame* SetGEOB(int64_t FrameIndex, const String& MIMEType,
                        const String& EncapsulatedObjectFilename, const String& ContentDescription,
                        const TBytes& EncapsulatedObject);
  TCofferFrame* SetGEOB(const String& FrameID, const String& MIMEType,
                        const String& EncapsulatedObjectFilename, const String& ContentDescription,
                        const TBytes& EncapsulatedObject);
  std::unique_ptr<TStream> GetGEOBStream(int64_t FrameIndex, String& MIMEType,
                                         String& EncapsulatedObjectFilename,
                                         String& ContentDescription);
  std::unique_ptr<TStream> GetGEOBStream(const String& FrameID, String& MIMEType,
                                         String& EncapsulatedObjectFilename,
                                         String& ContentDescription);
  TCofferFrame* SetGEOBStream(int64_t FrameIndex, const String& MIMEType,
                              const String& EncapsulatedObjectFilenameDescription,
                              const String& ContentDescription, TStream* EncapsulatedObject);
  TCofferFrame* SetGEOBStream(const String& FrameID, const String& MIMEType,
                              const String& EncapsulatedObjectFilenameDescription,
                              const String& ContentDescription, TStream* EncapsulatedObject);
  TCofferFrame* GetGEOBToFile(int64_t FrameIndex, const String& FileName, String& MIMEType,
                              String& EncapsulatedObjectFilenameDescription,
                              String& ContentDescription);
  TCofferFrame* GetGEOBToFile(const String& FrameID, const String& FileName, String& MIMEType,
                              String& EncapsulatedObjectFilenameDescription,
                              String& ContentDescription);
  TCofferFrame* SetGEOBFromFile(int64_t FrameIndex, const String& MIMEType,
                                const String& EncapsulatedObjectFilename,
                                const String& ContentDescription, const String& FileName);
  TCofferFrame* SetGEOBFromFile(const String& FrameID, const String& MIMEType,
                                const String& EncapsulatedObjectFilename,
                                const String& ContentDescription, const String& FileName);

  TGUID GetGUID(int64_t FrameIndex);
  TGUID GetGUID(const String& FrameID);
  TCofferFrame* SetGUID(int64_t FrameIndex, const TGUID& GUID);
  TCofferFrame* SetGUID(const String& FrameID, const TGUID& GUID);

  bool GetFileTime(int64_t FrameIndex, uint32_t& FileTimeLow, uint32_t& FileTimeHigh);
  bool GetFileTime(const String& FrameID, uint32_t& FileTimeLow, uint32_t& FileTimeHigh);
  TCofferFrame* SetFileTime(int64_t FrameIndex, uint32_t FileTimeLow, uint32_t FileTimeHigh);
  TCofferFrame* SetFileTime(const String& FrameID, uint32_t FileTimeLow, uint32_t FileTimeHigh);

  int8_t GetInteger8(int64_t FrameIndex);
  int8_t GetInteger8(const String& FrameID);
  uint8_t GetIntegerU8(int64_t FrameIndex);
  uint8_t GetIntegerU8(const String& FrameID);
  int16_t GetInteger16(int64_t FrameIndex);
  int16_t GetInteger16(const String& FrameID);
  uint16_t GetIntegerU16(int64_t FrameIndex);
  uint16_t GetIntegerU16(const String& FrameID);
  int32_t GetInteger32(int64_t FrameIndex);
  int32_t GetInteger32(const String& FrameID);
  uint32_t GetIntegerU32(int64_t FrameIndex);
  uint32_t GetIntegerU32(const String& FrameID);
  int64_t GetInteger64(int64_t FrameIndex);
  int64_t GetInteger64(const String& FrameID);
  uint64_t GetIntegerU64(int64_t FrameIndex);
  uint64_t GetIntegerU64(const String& FrameID);
  int64_t GetInteger(int64_t FrameIndex);
  int64_t GetInteger(const String& FrameID);
  uint64_t GetIntegerU(int64_t FrameIndex);
  uint64_t GetIntegerU(const String& FrameID);
  TCofferFrame* SetInteger8(int64_t FrameIndex, int8_t Value);
  TCofferFrame* SetInteger8(const String& FrameID, int8_t Value);
  TCofferFrame* SetIntegerU8(int64_t FrameIndex, uint8_t Value);
  TCofferFrame* SetIntegerU8(const String& FrameID, uint8_t Value);
  TCofferFrame* SetInteger16(int64_t FrameIndex, int16_t Value);
  TCofferFrame* SetInteger16(const String& FrameID, int16_t Value);
  TCofferFrame* SetIntegerU16(int64_t FrameIndex, uint16_t Value);
  TCofferFrame* SetIntegerU16(const String& FrameID, uint16_t Value);
  TCofferFrame* SetInteger32(int64_t FrameIndex, int32_t Value);
  TCofferFrame* SetInteger32(const String& FrameID, int32_t Value);
  TCofferFrame* SetIntegerU32(int64_t FrameIndex, uint32_t Value);
  TCofferFrame* SetIntegerU32(const String& FrameID, uint32_t Value);
  TCofferFrame* SetInteger64(int64_t FrameIndex, int64_t Value);
  TCofferFrame* SetInteger64(const String& FrameID, int64_t Value);
  TCofferFrame* SetIntegerU64(int64_t FrameIndex, uint64_t Value);
  TCofferFrame* SetIntegerU64(const String& FrameID, uint64_t Value);

  float GetFloat32(int64_t FrameIndex);
  float GetFloat32(const String& FrameID);
  double GetFloat64(int64_t FrameIndex);
  double GetFloat64(const String& FrameID);
  double GetFloat(int64_t FrameIndex);
  double GetFloat(const String& FrameID);
  TCofferFrame* SetFloat32(int64_t FrameIndex, float Value);
  TCofferFrame* SetFloat32(const String& FrameID, float Value);
  TCofferFrame* SetFloat64(int64_t FrameIndex, double Value);
  TCofferFrame* SetFloat64(const String& FrameID, double Value);

  // ---- Search and maintenance by description -----------------------------------------
  int64_t FindTextInformationFrame(const String& FrameID, const String& Description);
  int64_t FindCommentByDescription(const String& Description, TLanguageID& LanguageID,
                                   String& Comment);
  TCofferFrame* SetCommentByDescription(const String& Description, const TLanguageID& LanguageID,
                                        const String& Comment);
  int64_t FindTXXXByDescription(const String& Description, String& Text);
  TCofferFrame* SetTXXXByDescription(const String& Description, const String& Text);
  int64_t FindUFIDByOwnerIdentifier(const String& OwnerIdentifier, String& Identifier);
  TCofferFrame* SetUFIDByOwnerIdentifier(const String& OwnerIdentifier, const String& Identifier);
  // Leaves URL as it was when nothing matches.
  int64_t FindUserDefinedURLLinkByDescription(const String& Description, String& URL);
  TCofferFrame* SetUserDefinedURLLinkByDescription(const String& Description, const String& URL);

 protected:
  bool FFramesAreReference = false;  // Frames is another list's object, not ours
  // Stops sharing an adopted list and leaves it, frames and all, with its owner; hands the
  // frames this list's container made in it over as AssignFramesByReference says.
  void LetGoOfAdoptedList() noexcept;
  // A frame's slot in its container's registry; 0: none. Kept here, where it fills a gap.
  mutable uint32_t FHandleSlot = 0;
  // Our own list once we have one, an adopted list, or the shared empty one.
  std::vector<TCofferFrame*>* Frames;

 private:
  friend class TCofferFrame;
  friend class TCoffer;
  friend class ICofferFilter;
  friend class TFrameWalk;

  struct FilterTracking;  // a query result's watch over its frames
  // What most lists never need, made on first use: their own vector (made when a frame is
  // first added), the grouping context and a query result's watch; for a frame also the
  // streams under its window, its group identifier and a by-reference object stream.
  struct ListExtra;
  ListExtra& Extra();
  // Starts a query result's watch over the frames it holds.
  void WatchFrames();
  // Replaces the entries of frames that are gone by nullptr.
  void ForgetGoneFrames() const;
  std::unique_ptr<ListExtra> FExtra;
};

// What TCofferFrame::CompressIfSmaller did.
enum class TCompressResult { kCompressed, kNotSmaller, kFailed };

class COFFER_EXPORT TCofferFrame : public TCofferFramesBase {
 public:
  TCofferFrame();
  // A virtual frame: the payload is a window over StreamSize bytes of SourceStream.
  TCofferFrame(TStream* SourceStream, int64_t StartPosition, int64_t StreamSize,
               bool OwnSourceStream);
  ~TCofferFrame() override;

  // Frames of a container come from its frame storage (see AddFrame), others from the heap;
  // delete returns either to where it came from.
  static void* operator new(std::size_t Size);
  static void* operator new(std::size_t Size, detail::FrameArena* Arena);
  static void operator delete(void* Block);
  static void operator delete(void* Block, detail::FrameArena* Arena);

  // ---- Fields -------------------------------------------------------------------------
  // (Small fields are grouped to keep a frame compact: a container may hold millions.)

  uint64_t Index = 0;               // position in Parent's list
  TFrameName ID;                    // the frame's name (reads as a String)
  int64_t Size = 0;                 // payload size recorded when the frame was read
  TFramePayload Stream;             // the payload: in memory or a window
  uint16_t Flags = 0;               // the flag word as last read or written
  uint8_t FrameType = cfftUnknown;  // a TCofferFrameType ordinal (custom values kept)
  bool Compressed = false;
  bool Encrypted = false;
  bool GroupingIdentity = false;
  bool DataLengthIndicator = false;
  uint8_t EncryptionMethod = 0;
  bool ParentFrame = false;  // the record holds sub-frames
  bool CRCWrite = false;     // the writer computes and writes a CRC
  bool CRCPresent = false;   // the record read carried a CRC
  uint32_t CRC32Value = 0;
  TGUID EncryptionIDGUID;
  int64_t DataLengthIndicatorValue = 0;  // payload size before compression
  TCofferFramesBase* Parent = nullptr;
  int64_t PositionInStream = 0;  // payload offset in the source it was read from

  int64_t GroupIdentifier() const;
  // Stores Value; a non-zero value sets GroupingIdentity (0 does not clear it).
  void SetGroupIdentifier(int64_t Value);
  // The caller's stream behind a by-reference encapsulated object (not owned).
  TStream* SourceGEOBStream() const;
  bool IsVirtual() const;

  // ---- Lifecycle ------------------------------------------------------------------------
  // Removes this frame from its parent and frees it: do not use the frame afterwards.
  void Delete();
  // Deep copy of another frame: fields, payload (a new window for a virtual one) and
  // sub-frames. FrameType, EncryptionIDGUID and DataLengthIndicatorValue are copied too.
  bool Assign(const TCofferFrame* CofferFrame);
  void Clear();

  // ---- Records ------------------------------------------------------------------------
  // The rest of a version-1 or version-2 record after its name; false when it is damaged.
  // Like LoadFrame, they let std::bad_alloc through and catch every other error.
  bool LoadFrameData1(TStream& Stream, bool LoadVirtual);
  bool LoadFrameData2(TStream& Stream, bool LoadVirtual);
  void EncodeFlags1();
  void EncodeFlags2();
  void DecodeFlags1();
  void DecodeFlags2();
  // CRC-32 of the payload followed by the by-reference object's bytes; 0 when they cannot
  // be read. Both let std::bad_alloc through.
  uint32_t CalculateCRC32();
  bool CRC32Valid();

  // The keyed forms reach this frame's sub-frames: frame->SetText(u"Name", u"Ann").
  using TCofferFramesBase::GetBytes;
  using TCofferFramesBase::GetComment;
  using TCofferFramesBase::GetDateTime;
  using TCofferFramesBase::GetFileTime;
  using TCofferFramesBase::GetFloat;
  using TCofferFramesBase::GetFloat32;
  using TCofferFramesBase::GetFloat64;
  using TCofferFramesBase::GetGEOB;
  using TCofferFramesBase::GetGEOBStream;
  using TCofferFramesBase::GetGEOBToFile;
  using TCofferFramesBase::GetGUID;
  using TCofferFramesBase::GetInteger;
  using TCofferFramesBase::GetInteger16;
  using TCofferFramesBase::GetInteger32;
  using TCofferFramesBase::GetInteger64;
  using TCofferFramesBase::GetInteger8;
  using TCofferFramesBase::GetIntegerU;
  using TCofferFramesBase::GetIntegerU16;
  using TCofferFramesBase::GetIntegerU32;
  using TCofferFramesBase::GetIntegerU64;
  using TCofferFramesBase::GetIntegerU8;
  using TCofferFramesBase::GetStream;
  using TCofferFramesBase::GetText;
  using TCofferFramesBase::GetTextInformation;
  using TCofferFramesBase::GetTextInformationLan;
  using TCofferFramesBase::GetUFID;
  using TCofferFramesBase::GetUFIDBytes;
  using TCofferFramesBase::GetURL;
  using TCofferFramesBase::GetUserDefinedURLLink;
  using TCofferFramesBase::SetBytes;
  using TCofferFramesBase::SetComment;
  using TCofferFramesBase::SetDateTime;
  using TCofferFramesBase::SetFileTime;
  using TCofferFramesBase::SetFloat32;
  using TCofferFramesBase::SetFloat64;
  using TCofferFramesBase::SetGEOB;
  using TCofferFramesBase::SetGEOBFromFile;
  using TCofferFramesBase::SetGEOBStream;
  using TCofferFramesBase::SetGUID;
  using TCofferFramesBase::SetInteger16;
  using TCofferFramesBase::SetInteger32;
  using TCofferFramesBase::SetInteger64;
  using TCofferFramesBase::SetInteger8;
  using TCofferFramesBase::SetIntegerU16;
  using TCofferFramesBase::SetIntegerU32;
  using TCofferFramesBase::SetIntegerU64;
  using TCofferFramesBase::SetIntegerU8;
  using TCofferFramesBase::SetStream;
  using TCofferFramesBase::SetText;
  using TCofferFramesBase::SetTextANSI;
  using TCofferFramesBase::SetTextInformation;
  using TCofferFramesBase::SetTextInformationLan;
  using TCofferFramesBase::SetTextInformationLanUTF8;
  using TCofferFramesBase::SetTextInformationUTF8;
  using TCofferFramesBase::SetTextUTF8;
  using TCofferFramesBase::SetTXXX;
  using TCofferFramesBase::SetUFID;
  using TCofferFramesBase::SetURL;
  using TCofferFramesBase::SetUserDefinedURLLink;
  using TCofferFramesBase::SetUserDefinedURLLinkUTF8;

  // ---- Text family --------------------------------------------------------------------
  // SetText stores UTF-16 (every code unit kept), SetTextUTF8 UTF-8 (a lone surrogate becomes
  // U+FFFD), SetTextANSI one byte a character in the system's ANSI code page (Windows-1252
  // outside Windows; '?' for what it lacks). GetText reads any of them, and reads single-byte
  // text as ISO-8859-1: the characters Windows-1252 puts at 0x80..0x9F (the euro sign among
  // them) do not come back from SetTextANSI. A payload of several strings reads as one text,
  // joined by CR LF.

  TCofferFrame* SetText(const String& Text) noexcept;
  TCofferFrame* SetTextUTF8(const String& Text) noexcept;
  TCofferFrame* SetTextANSI(const String& Text) noexcept;
  String GetText();
  // The text GetText answers, handed to Piece a block at a time (never splitting a
  // character), so that a text of any size can be written out without being held whole.
  // An error raised by Piece reaches the caller.
  void GetTextInPieces(const std::function<void(std::u16string_view)>& Piece);
  // The strings of a text-family value or of an embedded file's header, in the order stored,
  // handed to Piece a block at a time (never splitting a character) with the number of the
  // part they belong to. Text and URL: 0 the text (as GetText answers it); text with
  // description and user-defined URL: 0 the description, 1 the text or URL; the forms with a
  // language (and comments): 0 the language code's non-zero bytes, 1 the description, 2 the
  // text; UFID: 0 the owner, 1 the identifier as GetUFID answers it; embedded file: 0 the
  // MIME type, 1 the file name, 2 the description. Every part of the type comes at least
  // once, an empty one (or one the payload lacks) as an empty piece. Answers the payload
  // offset after the strings, where an embedded file's object starts; -1 for any other type,
  // whose value is not text (Piece is not called). An error raised by Piece reaches the
  // caller.
  int64_t GetTextPartsInPieces(const std::function<void(int Part, std::u16string_view)>& Piece);
  // The parts GetTextPartsInPieces hands out, each cut to its first MaxLength code units and
  // with its whole length: memory by the bound whatever the value's size. PartsEnd gets the
  // offset GetTextPartsInPieces answers.
  std::vector<TTextExcerpt> GetTextExcerpts(int64_t MaxLength, int64_t* PartsEnd = nullptr);
  TCofferFrame* SetURL(const String& URL) noexcept;
  String GetURL();
  TCofferFrame* SetTextInformation(const String& Description, const String& Text) noexcept;
  TCofferFrame* SetTextInformationUTF8(const String& Description, const String& Text) noexcept;
  String GetTextInformation(String& Description);
  TCofferFrame* SetTextInformationLan(const String& Description, const TLanguageID& LanguageID,
                                      const String& Text) noexcept;
  TCofferFrame* SetTextInformationLanUTF8(const String& Description, const TLanguageID& LanguageID,
                                          const String& Text) noexcept;
  String GetTextInformationLan(TLanguageID& LanguageID, String& Description);
  TCofferFrame* SetComment(const String& Comment, const TLanguageID& LanguageID,
                           const String& Description) noexcept;
  String GetComment(TLanguageID& LanguageID, String& Description);
  TCofferFrame* SetUserDefinedURLLink(const String& URL, const String& Description) noexcept;
  TCofferFrame* SetUserDefinedURLLinkUTF8(const String& URL, const String& Description) noexcept;
  String GetUserDefinedURLLink(String& Description);
  TCofferFrame* SetTXXX(const String& Description, const String& Text) noexcept;
  TCofferFrame* SetUFID(const String& OwnerIdentifier, const String& Identifier) noexcept;
  TBytes GetUFIDBytes(String& OwnerIdentifier);
  String GetUFID(String& OwnerIdentifier);

  // ---- Numbers, dates, identifiers -------------------------------------------------------
  TCofferFrame* SetInteger8(int8_t Value) noexcept;
  TCofferFrame* SetIntegerU8(uint8_t Value) noexcept;
  TCofferFrame* SetInteger16(int16_t Value) noexcept;
  TCofferFrame* SetIntegerU16(uint16_t Value) noexcept;
  TCofferFrame* SetInteger32(int32_t Value) noexcept;
  TCofferFrame* SetIntegerU32(uint32_t Value) noexcept;
  TCofferFrame* SetInteger64(int64_t Value) noexcept;
  TCofferFrame* SetIntegerU64(uint64_t Value) noexcept;
  TCofferFrame* SetFloat32(float Value) noexcept;
  TCofferFrame* SetFloat64(double Value) noexcept;
  // Stores the text "YYYY-MM-DDTHH:MM:SS.mmm" (rounded to the millisecond, no time zone: see
  // TDateTime); nullptr for a value outside the years 1 to 9999.
  TCofferFrame* SetDateTime(TDateTime DateTime) noexcept;
  TCofferFrame* SetFileTime(uint32_t FileTimeLow, uint32_t FileTimeHigh) noexcept;
  TCofferFrame* SetGUID(const TGUID& GUID) noexcept;
  int8_t GetInteger8();
  uint8_t GetIntegerU8();
  int16_t GetInteger16();
  uint16_t GetIntegerU16();
  int32_t GetInteger32();
  uint32_t GetIntegerU32();
  int64_t GetInteger64();
  uint64_t GetIntegerU64();
  int64_t GetInteger();    // by payload size 1, 2, 4 or 8, sign-extended; else 0
  uint64_t GetIntegerU();  // by payload size, zero-extended; else 0
  float GetFloat32();
  double GetFloat64();
  double GetFloat();  // by payload size 4 or 8; else 0
  // Components that are missing or out of range read as 2000-01-01 00:00:00.000 would have
  // them: an empty payload answers 2000-01-01.
  TDateTime GetDateTime();
  // False for an empty payload, leaving the outputs unchanged.
  bool GetFileTime(uint32_t& FileTimeLow, uint32_t& FileTimeHigh);
  TGUID GetGUID();

  // ---- Bytes, streams, encapsulated objects ------------------------------------------------
  TCofferFrame* SetBytes(const TBytes& Bytes) noexcept;
  TCofferFrame* SetBytes(const void* Data, uint64_t DataSize) noexcept;
  TBytes GetBytes();
  // The payload becomes a window over the whole of DataStream; the frame frees DataStream
  // when destroyed if OwnStream.
  TCofferFrame* SetStream(TStream* DataStream, bool OwnStream) noexcept;
  // The payload becomes a window over the whole file (opened read-only). An open error
  // raises; the frame then keeps a usable empty payload.
  TCofferFrame* SetStreamVirtualFromFile(const String& FileName);
  // A new window over the whole payload (nullptr when empty). It reads the payload while the
  // frame exists and holds that payload; once the frame is gone or a setter, transform or
  // Deflash replaced the payload, every access raises coffer::Exception.
  std::unique_ptr<TStream> GetStream();
  // Bytes of the payload as it is stored now (compressed or encrypted form included); not
  // Size, which is what the record said when the frame was read. 0 without a payload.
  int64_t StoredSize() const noexcept;

  TCofferFrame* SetGEOB(const String& MIMEType, const String& EncapsulatedObjectFilenameDescription,
                        const String& ContentDescription,
                        const TBytes& EncapsulatedObject) noexcept;
  TCofferFrame* SetGEOB(const String& MIMEType, const String& EncapsulatedObjectFilenameDescription,
                        const String& ContentDescription, TStream& EncapsulatedObject) noexcept;
  // nullptr (frame unchanged) when the file does not exist.
  TCofferFrame* SetGEOB(const String& MIMEType, const String& EncapsulatedObjectFilenameDescription,
                        const String& ContentDescription,
                        const String& EncapsulatedObjectFileName) noexcept;
  // Raises when the file cannot be opened.
  TCofferFrame* SetGEOBFromFile(const String& FileName, const String& MIMEType,
                                const String& EncapsulatedObjectFilenameDescription,
                                const String& ContentDescription);
  // Header only; the object stays in the caller's stream, which is written after the
  // header when the container is saved. The caller keeps it alive until then.
  TCofferFrame* SetGEOBStream(const String& MIMEType,
                              const String& EncapsulatedObjectFilenameDescription,
                              const String& ContentDescription,
                              TStream* EncapsulatedObject) noexcept;
  TBytes GetGEOB(String& MIMEType, String& EncapsulatedObjectFilenameDescription,
                 String& ContentDescription);
  std::unique_ptr<TStream> GetGEOBStream(String& MIMEType,
                                         String& EncapsulatedObjectFilenameDescription,
                                         String& ContentDescription);
  // Writes the object to FileName through a TFileReplacement (coffer/platform/replace.h):
  // the file is replaced only by the whole object. nullptr when there is no object, when it
  // cannot be read or written (an existing file then stays as it was), and when FileName is
  // the file the payload is read from.
  TCofferFrame* GetGEOBToFile(const String& FileName, String& MIMEType,
                              String& EncapsulatedObjectFilenameDescription,
                              String& ContentDescription);

  // ---- Compression and deflash ------------------------------------------------------------
  bool Compress();
  // Compresses only where the record gets shorter by it (its data length field included);
  // otherwise the frame stays as it was: kNotSmaller, or kFailed where Compress fails.
  TCompressResult CompressIfSmaller();
  bool DeCompress();
  // DeCompress inflates in memory up to the container's MaxInflateSize (without a container
  // kDefaultMaxInflateSize): a payload that inflates past it raises coffer::Exception and
  // the frame stays as it was. Other failures (not zlib data, damaged, truncated) give false.
  // Appends the inflated payload to UnCompressedStream; the frame is unchanged. This streams
  // without a limit, except into the frame's own payload, which is inflated aside in memory
  // first and so within the limit.
  bool DeCompressToStream(TStream& UnCompressedStream);
  // DeCompress within Budget bytes instead of the whole limit, less what it inflated on
  // success: one budget passed to several calls bounds what they inflate together, as
  // DeCompressAllFrames does. Past it the frame stays as it was and coffer::Exception raises.
  bool DeCompress(int64_t& Budget);
  // Replaces a virtual payload by an in-memory copy; true if a copy was made.
  bool Deflash();

  // ---- Encryption -----------------------------------------------------------------------
  // Without an argument the container's Crypt is used. Results are the crypting class's.

  TCofferCryptResult Encrypt();
  TCofferCryptResult Decrypt();
  TCofferCryptResult EncryptFromStream(TStream* InputStream);
  TCofferCryptResult DecryptToStream(TStream* OutputStream);
  TCofferCryptResult Encrypt(TCofferCryptBase* Crypt);
  TCofferCryptResult Decrypt(TCofferCryptBase* Crypt);
  TCofferCryptResult EncryptFromStream(TCofferCryptBase* Crypt, TStream* InputStream);
  TCofferCryptResult DecryptToStream(TCofferCryptBase* Crypt, TStream* OutputStream);

  // Replaces the payload by an empty in-memory stream (the setters' first step).
  void ResetPayloadToMemory();

 private:
  friend class TCofferFramesBase;
  friend class TCoffer;

  friend struct detail::FrameAccess;

  // The streams under a window that the caller handed over or that the frame opened, kept
  // with the list's rarely used parts (few frames have any).
  TStream* SourceFile() const;    // file behind a file-backed window; owned
  TStream* SourceStream() const;  // stream under a virtual window
  bool OwnsSourceStream() const;  // the frame frees SourceStream()
  void FreeSourceStreams();       // closes the file and frees an owned source stream
  // The by-reference object stream belonged to the payload just replaced.
  void ForgetGEOBReference() noexcept;
  // Assign's copy of the frame's fields and payload, without its sub-frames.
  bool CopyOwnParts(const TCofferFrame& Source);
};

}  // namespace coffer
