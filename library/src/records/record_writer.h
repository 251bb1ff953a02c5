// SPDX-License-Identifier: MIT
// The frame-record writer: one object per pass, owning the position it has reached, the
// container CRC over the bytes it writes, and the payload windows it moves. It walks the
// tree without recursing, so any depth a caller builds is written. Also the size arithmetic
// the writer does before each record.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "coffer/CofferContainer.h"
#include "src/base/guard.h"

namespace coffer {

// What a record looks like in the container that the frame belongs to.
struct RecordLayout {
  int version = 2;  // record version
  bool utf8 = false;
  bool globalID = false;
  TGUID globalGUID;
};

RecordLayout LayoutOf(const TCoffer* root);

// Stored length of a name, terminator included.
int64_t NameSize(std::u16string_view id, bool utf8);

struct RecordSizes {
  int64_t own = 0;    // payload, object stream and optional fields
  int64_t sub = 0;    // total length of the sub-records
  bool have = false;  // a sub-frame with a valid ID exists
  int64_t Full() const { return own + (have ? sub + 8 : 0); }
};

// Sizes of frame's record. Iterative, so that no tree depth can exhaust the stack.
RecordSizes MeasureRecord(TCofferFrame& frame, const RecordLayout& layout);

// The sizes a save needs, summed up from the leaves in one pass over the tree: the record of
// every frame that has sub-frames, in the order they are written, and the length of all the
// list's records. A record's size covers its sub-records, so measuring each record as it is
// written would cost the tree's depth times its size.
class RecordPlan {
 public:
  explicit RecordPlan(TCofferFramesBase& list);
  // Bytes of the records of the list's frames, sub-records included.
  int64_t Total() const { return FTotal; }

 private:
  friend class RecordWriter;
  // The CRC of a large payload in memory whose record carries it, taken by the workers
  // before the records are written, with what identifies the bytes it was taken over.
  struct KnownCRC {
    const TCofferFrame* frame;
    const uint8_t* bytes;
    int64_t size;
    uint32_t version;
    uint32_t crc;
  };
  void TakeCRCsOnWorkers(TCofferFramesBase& list);

  std::vector<RecordSizes> FParents;  // one per frame with sub-frames, in writing order
  std::vector<KnownCRC> FCRCs;        // in writing order
  int64_t FTotal = 0;
};

// Payload windows that were written, each with where its payload landed in the output.
using MovedWindows = std::vector<std::pair<TCofferFrame*, int64_t>>;

class RecordWriter {
 public:
  // A pass writing at stream's current position; progress counts from headerStart.
  RecordWriter(TStream& stream, int64_t headerStart);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Runs the container CRC over every byte written from now on.
  void TrackCRC() { FTrackCRC = true; }
  uint32_t CRC() const { return FCRC ^ 0xFFFFFFFF; }
  // Lists in moved every frame whose payload window onto source is written.
  void NoteWindowsOnto(TStream* source, MovedWindows* moved) {
    FMovedSource = source;
    FMoved = moved;
  }

  // Writes the records of every frame of list, sub-frames included: cfrSuccess, or
  // cfrErrorWritingFile when anything raised (a stream error is kept in failure, if any).
  TCofferResult WriteList(TCofferFramesBase& list, KeptFailure* failure = nullptr) noexcept;
  // The same with the plan made for list (see RecordPlan) before anything changed in it.
  TCofferResult WriteList(TCofferFramesBase& list, const RecordPlan& plan,
                          KeptFailure* failure = nullptr) noexcept;

 private:
  void WriteFrames(TCofferFramesBase& list, const RecordPlan& plan);
  void Put(const void* data, int64_t count);
  // Writes without running the container CRC: the caller accounts for the bytes.
  void PutUntracked(const void* data, int64_t count);
  // Runs the container CRC on over count bytes whose own CRC is crc, without reading them.
  void SkipCRCOver(uint32_t crc, int64_t count);
  void ReadAt(TStream& source, int64_t offset, void* data, int64_t count);
  void PutStream(TStream& source, int64_t count, uint32_t* crc = nullptr);
  void PutPayload(TCofferFrame& frame);
  // Assembles the record header in FScratch; where it holds the frame CRC, the CRC field
  // is left for the caller to fill in at crcOffset.
  void BuildRecordHeader(TCofferFrame& frame, const RecordLayout& layout, const RecordSizes& sizes,
                         size_t& crcOffset);
  void PutRecord(TCofferFrame& frame, const RecordLayout& layout, const RecordSizes& sizes);
  void PutGuardedRecord(TCofferFrame& frame, size_t crcOffset);
  bool TargetSeekable();

  TStream& FStream;
  // The stream the bytes end up in (under a buffer): a payload window onto it moves its
  // position when read, which the writer puts back.
  TStream* FTarget;
  int64_t FPos;
  int64_t FHeaderStart;
  bool FTrackCRC = false;
  uint32_t FCRC = 0xFFFFFFFF;
  TStream* FMovedSource = nullptr;
  MovedWindows* FMoved = nullptr;
  TBytes FScratch;     // the record header being assembled
  TBytes FCopyBlock;   // for payloads that are not in memory; grows to 1 MiB at most
  int FSeekable = -1;  // whether a field already written can be filled in; -1: not asked yet
  const std::vector<RecordPlan::KnownCRC>* FKnownCRCs = nullptr;  // the plan's, if any
  size_t FNextKnownCRC = 0;
};

// SaveDataToStream, with the writer noting the windows onto movedSource in moved (both may
// be null): SaveToFile over the opened source needs them to move the windows afterwards. A
// stream error that fails the save is kept in failure (if any).
TCofferResult SaveContainer(TCoffer& coffer, TStream& stream, TStream* movedSource,
                            MovedWindows* moved, KeptFailure* failure = nullptr);

}  // namespace coffer
