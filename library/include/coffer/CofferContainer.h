// SPDX-License-Identifier: MIT
// The container: the root of a frame tree, its header, and the entry points that load,
// open and save it.
//
// Loading copies every payload into memory; opening leaves payloads in the source (a file,
// a caller's stream or a memory block) and reads them on demand. Every load, open and save
// returns a result code (see ResultCodeToText) and lets no stream or file error escape.
// Running out of memory is not a result code: LoadDataFromStream and every LoadFrom... and
// Open... let std::bad_alloc through (the frames read so far stay), so that a container
// too large for the memory at hand is never taken for a damaged one. Saves report it as 6
// and are noexcept. GetCofferSize answers 0 for anything that is not a container; Clear,
// Close, Assign and CalculateTotalSize raise coffer::Exception only when a stream fails.
//
// After a load or an open, ReadReport tells whether the frame records were read whole: a
// damaged record ends the reading of its list and the load still returns 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coffer/CofferExport.h"

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferFrames.h"
#include "coffer/CofferTypes.h"
#include "coffer/platform/file_system.h"

namespace coffer {

// What was wrong with the first damaged frame record a load or an open met.
enum TCofferRecordDamage : uint8_t {
  cfrdNone = 0,              // no damaged record
  cfrdBadName = 1,           // an empty or invalid name, or one the list refuses ("->" loading)
  cfrdNameUnterminated = 2,  // the name runs to the end of its region: no fields can follow
  cfrdHeaderCut = 3,         // size, flags and type do not fit before the end of the region
  cfrdSizeOutOfRange = 4,    // the size field (or the sub-frame size) reaches past its region
  cfrdFieldsOverrun = 5,     // the optional fields need more bytes than the size field gives
  cfrdPayloadCut = 6,        // the stream ends inside the payload
  cfrdTooDeep = 7,           // sub-records nested deeper than the container's MaxFrameDepth
  cfrdReadError = 8,         // the stream or an event handler raised while the record was read
};

// How the reading of the frame records went, as the record reader saw it. Set by every load
// and open that gets as far as the records; cleared by Clear, copied by Assign. The reader
// reads the container's bytes: from the end of the header to its declared end
// (PositionInStream + Size), or to the end of the stream when the container is cut short.
struct COFFER_EXPORT TCofferReadReport {
  // The top-level records ended exactly at the declared end: never for a container cut short.
  bool EndReached = false;
  // Stream offset of the name of the first damaged record, at any depth; -1 for none. A
  // damaged sub-record ends its own list only: its parent resumes at its own end.
  int64_t DamageOffset = -1;
  TCofferRecordDamage DamageKind = cfrdNone;
  // Bytes of the container (within the stream) after the last top-level record read whole.
  int64_t BytesUnread = 0;
  // The depth limit the reader applied: the container's MaxFrameDepth.
  int DepthLimit = kMaxFrameDepth;
  // The container length the header declared (Size as read) and the bytes the source held
  // from the container's start: TCoffer::Verify compares them, whatever a later save does to
  // Size.
  int64_t DeclaredSize = 0;
  int64_t SourceSize = 0;
  // A container whose every record was read whole, up to its declared end, is not damaged.
  bool Damaged() const { return !EndReached || DamageKind != cfrdNone; }
};

// Text for a damage kind ("payload cut short", ...), for messages.
COFFER_EXPORT const char* RecordDamageToText(TCofferRecordDamage Kind);
// Text for the damage a report holds, with what it depends on: "sub-frames nested deeper
// than the depth limit of 1000 levels (MaxFrameDepth)".
COFFER_EXPORT std::string ReadDamageToText(const TCofferReadReport& Report);

// A frame whose payload does not match the CRC its record carried.
struct COFFER_EXPORT TCofferCRCMismatch {
  TCofferFrame* Frame = nullptr;
  uint32_t Computed = 0;  // the CRC of the payload as it is
};

// What TCoffer::CheckCRCs found.
struct COFFER_EXPORT TCofferCRCReport {
  // The container CRC: unknown when the header carries none.
  TCofferCRCStatus ContainerCRC = cfcrcsUnknown;
  int64_t FramesChecked = 0;  // frames that carry a CRC, at every depth
  // The frames whose CRC does not match, in the order ForEachFrame visits them.
  std::vector<TCofferCRCMismatch> Mismatches;
  bool Valid() const { return ContainerCRC != cfcrcsInvalid && Mismatches.empty(); }
};

// The header's size field when the container length it declares (the field + 20, as Size
// holds it) cannot be a length at all: the field wraps past the largest one. Empty for a
// length that can be, which may still disagree with the source.
COFFER_EXPORT std::optional<uint64_t> ImpossibleSizeField(int64_t Size);

// What a finding of TCoffer::Verify is about.
enum TCofferProblemKind : uint8_t {
  cfpkContainerCRC = 0,  // the container CRC does not match the records
  cfpkStructure = 1,     // the declared size against the source, or records not read whole
  cfpkFrameCRC = 2,      // a frame's payload does not match its CRC
};

// "container_crc", "structure", "frame_crc": the kind as reports name it.
COFFER_EXPORT const char* ProblemKindToText(TCofferProblemKind Kind);

// One finding of TCoffer::Verify.
struct COFFER_EXPORT TCofferProblem {
  TCofferProblemKind Kind = cfpkStructure;
  std::string Where;  // "container", or the frame's path (FramePath) in UTF-8
  std::string What;   // for people: "CRC mismatch (stored 0x1A2B3C4D, computed 0x00C0FFEE)"
};

// What TCoffer::Verify found.
struct COFFER_EXPORT TCofferVerifyReport {
  // Container CRC first, then the structure, then frame CRCs in the order ForEachFrame visits.
  std::vector<TCofferProblem> Problems;
  bool ContainerCRCPresent = false;
  TCofferCRCStatus ContainerCRC = cfcrcsUnknown;  // unknown when absent or not checked
  int64_t FramesWithCRC = 0;                      // at every depth
  int64_t FramesWithoutCRC = 0;
  TCofferCRCReport FrameCRCs;  // what CheckCRCs found; empty when frame CRCs were not checked
  bool Valid() const { return Problems.empty(); }
  // "absent", "valid", "invalid", or "unchecked" for a CRC the header carries that no load,
  // open or check has compared.
  const char* ContainerCRCText() const;
};

// The file-open word of a reader that never holds off an editor (see TCoffer::OpenFile).
// Saves replace a file by renaming a new one over it, so an open file never changes under
// its reader. On POSIX it takes no lock (fmShareDenyNone); it is still refused, or waits,
// while an editor holds the file exclusively. On Windows it denies writing
// (fmShareDenyWrite): the system cannot rename over a file open there, so a save waits for
// such a reader or fails as "in use".
#ifdef _WIN32
inline constexpr uint16_t kReaderOpenMode = fmOpenRead | fmShareDenyWrite;
#else
inline constexpr uint16_t kReaderOpenMode = fmOpenRead | fmShareDenyNone;
#endif

class COFFER_EXPORT TCoffer : public TCofferFramesBase {
 public:
  // ID := the low bytes of the four characters.
  explicit TCoffer(const TID& ANSIID);
  // ID := StrToCFFID(id) ("EXMP"; shorter IDs are padded with spaces).
  explicit TCoffer(std::u16string_view id = u"    ");
  ~TCoffer() override;

  // ---- Header and settings ------------------------------------------------------------
  TCFFID ID{};                               // sub-format ID, written into every header
  TCFFID OpenFilterID = kMatchAnySubFormat;  // sub-format LoadFromStream accepts
  bool Loaded = false;                       // the last load or open completed with 0
  uint8_t MajorVersion = 3;                  // version read, or the one the next save writes
  uint8_t MinorVersion = 0;
  uint16_t Flags = 0;               // header flag word as last read or written
  int64_t PositionInStream = -1;    // offset of the magic as last read
  int64_t Size = 0;                 // total container length as last read or written
  TStream* SourceStream = nullptr;  // the source of an opened container
  bool SourceStreamOwn = false;     // Close frees SourceStream
  TCofferFrameNameEncoding FrameNameEncoding = kDefaultFrameNameEncoding;
  // Container CRC settings and status. A container without a CRC field loads with status
  // unknown even with validation and cfcrceaAbortLoading: a caller that must refuse files
  // nobody can check tests CRC.CRCPresent().
  TCofferCRC CRC;
  // The most bytes a frame's payload may inflate to in memory (DeCompress), and all the
  // frames of one DeCompressAllFrames together: a small payload can inflate to any size.
  // Raise it to decompress larger payloads; DeCompressToStream into another stream needs no
  // limit.
  int64_t MaxInflateSize = kDefaultMaxInflateSize;
  // DeCompress writes the inflated payload to a temporary file (TTemporaryFileStream)
  // instead of memory; the payload becomes a window over it, freed with the frame, and a
  // save copies it a block at a time. MaxInflateSize still bounds what is inflated.
  bool InflateToTemporaryFiles = false;
  // Threads that CompressAllFrames, DeCompressAllFrames, EncryptAllFrames, DecryptAllFrames
  // and CheckCRCs use on this container's frames (and on lists below it): 0 (the default) is
  // one per core (std::thread::hardware_concurrency()), 1 runs on the calling thread alone.
  // The outcome never depends on it: the same bytes, the same exceptions and the same frames
  // changed as with 1 (see FrameList.h). Several frames go at once; one frame's payload is
  // always transformed by one thread, so a single large frame gains nothing.
  int TransformThreads = 0;
  // How long LoadFromFile, OpenFile and SaveToFile wait for a file that another open holds
  // in a conflicting sharing mode (see TFileStream) before they fail; 0 fails at once.
  int64_t ShareWaitMilliseconds = 0;
  // SaveToFile onto the file the last LoadFromFile or OpenFile read replaces it even when it
  // changed since (another program saved over it): that program's changes are then lost.
  // Off, such a save is refused (see SaveToFile).
  bool ReplaceChangedFile = false;
  // Every file this container and its frames open, create or replace goes through it: loads,
  // opens, saves and the frames' file members (AddFrameFromFile, SetStreamVirtualFromFile,
  // SetGEOBFromFile, GetGEOBToFile). Null means the platform's.
  std::shared_ptr<TFileSystem> FileSystem = PlatformFileSystem();
  // The deepest nesting of frames a load or an open reads (top-level frames are at depth 1):
  // deeper records end the reading of their list, reported as cfrdTooDeep. Any depth is
  // written; lower it to refuse files deeper than a reader of yours takes.
  int MaxFrameDepth = kMaxFrameDepth;
  std::unique_ptr<TCofferCryptBase> Crypt;  // current crypting object
  bool GlobalEncryptionID = false;          // the header carries GlobalEncryptionIDGUID
  TGUID GlobalEncryptionIDGUID;

  TCofferProgressEvent OnProgress;
  TCofferFrameCRC32ErrorEvent OnFrameCRC32Error;
  // Frames of this container's tree were added, removed, reordered or replaced as a whole.
  // A load or an open reports one fckReset, not one event per frame.
  TFramesChangedEvent OnFramesChanged;

  const String& SourceFileName() const { return FSourceFileName; }
  int64_t FileSize() const { return FFileSize; }
  bool OpenMode() const { return FOpenMode; }
  // What the record reader found in the last load or open; see TCofferReadReport.
  const TCofferReadReport& ReadReport() const { return FReadReport; }
  // What the system said when the last LoadFromFile, OpenFile, SaveToFile or SaveToStream
  // failed on the file or the stream itself ("Cannot open file "x". The file is in use by
  // another process."); empty after one that succeeded or failed on the content.
  const std::string& FileErrorText() const { return FFileErrorText; }
  // The reason alone, without the step and the file name ("The file is in use by another
  // process.", "No space left on device"); empty when FileErrorText is.
  const std::string& FileErrorReason() const { return FFileErrorReason; }

  // ---- Lifecycle ----------------------------------------------------------------------
  // Closes the source, deletes all frames and resets the header.
  void Clear();
  // Releases an owned source; virtual frames onto it then raise instead of reading it.
  void Close();
  // Copy of another container; an opened one's frames become windows onto the same
  // source, which this container does not own.
  void Assign(const TCoffer& Coffer);
  // Frees the current crypting object and takes Crypting (which may be empty).
  void AssignCryptingClass(std::unique_ptr<TCofferCryptBase> Crypting);

  // Checks the container CRC (when the header carries one) and every frame CRC at every
  // depth. For an opened container the source is read once, front to back, whatever the
  // number of frames: the container CRC covers what the open-time check covers (from the end
  // of the header to the declared end, or the source's end when the declared size does not
  // fit), and CRC.CRCStatus() is set from it as that check would. Frames whose payload is no
  // longer a window on the source (replaced since the open) are checked as they are now. For
  // a loaded container the frames are checked one by one and the container CRC status is the
  // one found at load. A read error of the source raises coffer::Exception and std::bad_alloc
  // passes through: neither is ever reported as a mismatch.
  TCofferCRCReport CheckCRCs();
  // Everything wrong with the container as last loaded or opened: a container CRC that does
  // not match, a declared size the source does not hold (or an impossible one), records that
  // could not be read, and with FrameCRCs every frame CRC at every depth (by CheckCRCs, which
  // also settles the container CRC of one opened without the open-time check). A container
  // that no load or open has completed (new, cleared, or after a failed one) has no
  // structure to find fault with. Raises as CheckCRCs does.
  TCofferVerifyReport Verify(bool FrameCRCs = true);

  // ---- Core reader and writer ------------------------------------------------------------
  TCofferResult LoadDataFromStream(TStream& Stream);
  TCofferResult SaveDataToStream(TStream& Stream);
  // The length the container would have if saved now.
  int64_t CalculateTotalSize();
  // Total length of the container at the address (header size field + 20), 0 if none.
  static int64_t GetCofferSize(const void* PMemory);
  // The same for a block of BlockSize bytes: 0 when the block is too short for a header.
  static int64_t GetCofferSize(const void* PMemory, int64_t BlockSize);
  // The same at the stream's position, which is restored.
  static int64_t GetCofferSize(TStream& Stream);

  // ---- Loading, opening, saving ------------------------------------------------------------
  // Every LoadFrom... and OpenFromMemory answer cfrWrongSubFormat when OpenFilterID is not
  // four spaces and the header's ID differs from it; OpenFile and OpenStream do not check it.

  // Reads the whole file and closes it: the container keeps no file open and no lock. It reads
  // as a reader (kReaderOpenMode), so it waits for or is refused by an editor that holds the
  // file, and remembers which file it read for SaveToFile's check.
  TCofferResult LoadFromFile(const String& FileName, bool Buffered = false);
  TCofferResult LoadFromStream(TStream& Stream, bool Buffered = false);
  // Trusts the header's size field: use the overload with the block's size where known.
  TCofferResult LoadFromMemory(const void* MemoryAddress);
  // Never reads past BlockSize bytes, whatever the header claims.
  TCofferResult LoadFromMemory(const void* MemoryAddress, int64_t BlockSize);
  // Mode is a file-open word (TFileStream; create bits are ignored). The file stays open, with
  // the lock its sharing mode takes (see TFileStream), until Close, Clear, the next load or
  // open, or the container's end, and the container remembers which file it read for
  // SaveToFile's check. 0, the default, opens read-only: on POSIX as kReaderOpenMode (no
  // lock: it never holds off an editor), on Windows in the compatibility mode (shares
  // nothing). Whatever the mode, a caller that saves over the file is an editor as any other:
  // its save waits for the file (see SaveToFile) and is refused when another editor saved
  // over it meanwhile. A mode that opens for writing and denies it to others
  // (fmOpenReadWrite | fmShareExclusive, as the coffer tool's edits) holds every other
  // editor off from the open to the save instead.
  TCofferResult OpenFile(const String& FileName, bool Buffered = false, uint16_t Mode = 0);
  // The caller keeps Stream alive while the frames are used.
  TCofferResult OpenStream(TStream& Stream, bool Buffered = false);
  // The caller keeps the block alive while the frames are used.
  TCofferResult OpenFromMemory(const void* MemoryAddress);
  TCofferResult OpenFromMemory(const void* MemoryAddress, int64_t BlockSize);
  // Writes a temporary file next to FileName and replaces FileName with it in one step, so
  // an existing file is never lost; a replacement that fails is reported as 6. The details
  // (names of the temporary files, permissions kept, links, flushing to the disk) are
  // TFileReplacement's, in coffer/platform/replace.h. A failure to create the temporary
  // file is 1 (so is a target that is not a regular file, or one another process holds); to
  // write, flush, close or rename it 6, with the old file in place; to flush the folder after
  // the rename 6, with the new file in place. Saving over the opened source keeps the
  // source's sharing lock until the new file is in place and opened again in the same mode
  // (the compatibility mode, which shares nothing on Windows, as fmShareDenyWrite).
  //
  // A save onto the file the last LoadFromFile or OpenFile read (by that name, or another
  // name of the same file) first takes the lock an editor takes (an exclusive open, as
  // fmOpenReadWrite | fmShareExclusive), waiting up to ShareWaitMilliseconds for another
  // editor or a reader that denies writing, and fails with 1 "in use by another process"
  // when it cannot. Holding it, it checks that the file there is still the one that was read
  // (the same file, size and times; see TFileIdentity): when another program saved over it
  // or removed it meanwhile, the save fails with 1 and nothing is written, FileErrorReason
  // "The file changed since it was read.", unless ReplaceChangedFile. The lock is held until
  // the new file is in place, so no other editor comes between the check and the rename (on
  // Windows, where a file open cannot be renamed over, it is let go just before the rename).
  // The container then remembers the new file, so it can be saved again. A container opened
  // with a mode that already holds the file exclusively needs no other lock. A save to
  // another file, or by a container that read no file, checks nothing.
  TCofferResult SaveToFile(const String& FileName, bool InLatestVersionFormat = false,
                           bool Buffered = false) noexcept;
  // Writes at the stream's position; unlike SaveToFile it is not atomic: a failure leaves the
  // bytes written so far. Both saves answer 2 (cfrEmpty) for a container without frames and
  // write version 3 when InLatestVersionFormat, else MajorVersion (as loaded). A container CRC
  // is written only when CRC.WriteCRC is set, which a load does not do: set it from
  // CRC.CRCPresent() to keep the CRC across a load and a save (frames keep theirs).
  TCofferResult SaveToStream(TStream& Stream, bool InLatestVersionFormat = false,
                             bool Buffered = false) noexcept;

 private:
  friend class TCofferFramesBase;
  friend class TCofferFrame;
  friend class FramesEventBatch;
  friend void NotifyFramesChanged(TCofferFramesBase&, TFramesChangeKind, int64_t, int64_t);
  friend detail::FrameArena* detail::ArenaOf(const TCofferFramesBase&);

  // Where this container's frames live (frame_storage.h); outlives it while frames remain.
  detail::FrameArena* FArena = nullptr;

  // Live frames behind handles; shared with the handles so that they outlive the container.
  std::shared_ptr<detail::FrameRegistry> FRegistry;
  int FEventBatch = 0;         // change events held back while above 0
  bool FBatchChanged = false;  // something changed while they were held back

  String FSourceFileName;
  // Which file the last LoadFromFile or OpenFile read, as it was then; empty when none.
  std::optional<TFileIdentity> FSourceIdentity;
  uint16_t FSourceMode = 0;  // the file-open word OpenFile opened the source with
  std::string FFileErrorText;
  std::string FFileErrorReason;
  // Keeps a failure for FileErrorText and FileErrorReason (the text when there is no reason).
  void SetFileError(const std::string& text, const std::string& reason);
  int64_t FFileSize = 0;
  bool FOpenMode = false;
  // Expires when an owned source is released; windows onto that source watch it.
  std::shared_ptr<const void> FSourceAlive;
  TCofferReadReport FReadReport;
  // Stream offset just past the header as last read: where the container CRC starts.
  int64_t FRecordsStart = 0;
};

}  // namespace coffer
