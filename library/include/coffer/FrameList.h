// SPDX-License-Identifier: MIT
// Frame lists: the tree of named, typed frames inside a container.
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
#include <vector>

#include "coffer/CofferExport.h"

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferTypes.h"
#include "coffer/FrameCommon.h"
#include "coffer/FrameFilter.h"
#include "coffer/FrameHandle.h"

namespace coffer {

class TCoffer;
class TCofferFrame;
class TCofferFramesBase;
class TCofferCryptBase;
enum class TCompressResult;  // Frame.h
namespace detail {
struct FrameArena;
struct FrameAccess;
struct NameIndexAccess;
FrameArena* ArenaOf(const TCofferFramesBase& List);
}  // namespace detail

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
  // asked for a list it may change. Asking for the changeable list drops the list's index by
  // name (lookups scan until they rebuild it): make changes through the reference before the
  // next lookup, and ask again for later ones.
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
  // Lookups by ID (FrameExists, FrameTypeCount, FindFrame and FrameExistsOrAdd at every
  // level, DeleteFrame by ID, the keyed access below) answer in O(1) in a list of 64 frames
  // or more that is looked up often: such a list keeps an index by name, 10.7 to 17.3 bytes
  // a frame, made once its lookups have scanned as many frames as it holds. Appending keeps
  // the index; any other change of the list (a delete, a rename of one of its frames, a sort,
  // an assignment, GetFrames()) drops it, and lookups scan until they pay for a new one.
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
  // Compress, DeCompress, Encrypt and Decrypt run on several frames at once, on the
  // container's TransformThreads threads (CofferContainer.h; one per core for a list outside
  // a container). Worker threads only read payloads (and, encrypting or decrypting, the names
  // and types on each frame's path) and build each new payload aside; the calling thread puts
  // them in place in tree order, and only a bounded window of frames is prepared ahead of it.
  // The outcome is exactly that of TransformThreads = 1: the same bytes (each compressed
  // payload is one zlib level-9 stream, made by one thread), the same frames changed, the same
  // exception. Where an operation stops at an exception (all but DeCompressAllFrames), the
  // frames before the failing one in tree order are transformed and every frame after it is
  // left exactly as it was: work done ahead on them is dropped.
  // A single frame is never split over threads: one large frame takes as long as alone.
  // The caller must not touch the tree from other threads meanwhile, as for every change.
  void CompressAllFrames();
  // Frames past the inflation limit stay compressed while the others are decompressed; the
  // first such error is raised at the end. The limit (MaxInflateSize) holds for all frames
  // together in tree order, as if they were decompressed one by one, also while several are
  // inflated at once.
  void DeCompressAllFrames();
  void DeflashAllFrames();
  // With a crypting object that cannot be copied for other threads (Clone() answers
  // nullptr, as the classes of this library do), encryption and decryption run on the
  // calling thread, frame by frame.
  void EncryptAllFrames();
  void DecryptAllFrames();
  void EncryptAllFrames(TCofferCryptBase* Crypt);
  void DecryptAllFrames(TCofferCryptBase* Crypt);

  // The same transforms of frames a caller picks (each frame at most once), on Threads
  // threads (0: one per core; 1: the calling thread alone), with the same guarantees as the
  // ones above. OnResult is called on the calling thread for each frame in order, right after
  // it is done, with what the one-frame operation answers; what OnResult raises ends the
  // batch there, the later frames left as they were.
  // CompressIfSmaller (OnlyIfSmaller) or Compress each frame.
  static void CompressFrames(
      const std::vector<TCofferFrame*>& Frames, bool OnlyIfSmaller, int Threads,
      const std::function<void(size_t Index, TCompressResult Result)>& OnResult = {});
  // DeCompress(Budget) each frame. A coffer::Exception of a frame (the limit) goes to OnError
  // instead of OnResult, and the batch goes on when OnError returns; without OnError it is
  // raised, the later frames left as they were.
  static void DeCompressFrames(
      const std::vector<TCofferFrame*>& Frames, int64_t& Budget, int Threads,
      const std::function<void(size_t Index, bool Decompressed)>& OnResult = {},
      const std::function<void(size_t Index, const Exception& Error)>& OnError = {});
  // Encrypt(CryptOf(frame)) or Decrypt(CryptOf(frame)) each frame. CryptOf runs on the
  // calling thread, in order; what it raises is raised after the frames before that one are
  // done. Parallel only where every object it answers can be cloned (see EncryptAllFrames).
  using TCryptOf = std::function<TCofferCryptBase*(const TCofferFrame& Frame)>;
  static void EncryptFrames(
      const std::vector<TCofferFrame*>& Frames, const TCryptOf& CryptOf, int Threads,
      const std::function<void(size_t Index, TCofferCryptResult Result)>& OnResult = {});
  static void DecryptFrames(
      const std::vector<TCofferFrame*>& Frames, const TCryptOf& CryptOf, int Threads,
      const std::function<void(size_t Index, TCofferCryptResult Result)>& OnResult = {});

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
  friend struct detail::FrameAccess;
  friend struct detail::NameIndexAccess;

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

}  // namespace coffer
