// SPDX-License-Identifier: MIT
// The frame-record reader: one object per pass over a stream, owning the position it has
// reached, the region the next record must fit in, the records it is inside and what it
// found wrong. It reads sub-records without recursing: the records it is inside are kept on
// a stack of its own, so nesting costs heap memory (as the frames do), never call stack.
//
// Every length read from a record is treated as hostile: a record must fit in the region its
// parent gives it (the container's bytes for top-level records, the sub-frame area for nested
// ones), and nesting is bounded by the container's MaxFrameDepth. A damaged record ends the reading
// of its list; a parent whose sub-records ended early resumes at the end of its own record, which
// its size field fixes. The first damaged record is noted with its offset and kind.
//
// Stream and event-handler errors end the list being read, as damage of kind cfrdReadError;
// std::bad_alloc is not damage and leaves the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coffer/CofferContainer.h"
#include "src/storage/frame_storage.h"

namespace coffer {

class RecordReader {
 public:
  // A pass over stream from its current position to regionEnd. windowSource is what open-mode
  // payload windows bind to (the stream itself, or the one under a parsing buffer).
  RecordReader(TCoffer& root, TStream& stream, TStream* windowSource, int64_t regionEnd,
               bool openMode, std::weak_ptr<const void> alive);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Reads records into list (at depth: 0 for a container) until the region ends or a record
  // fails; fills the report's EndReached and BytesUnread against the region's end.
  void ReadList(TCofferFramesBase& list, int depth);
  // One record (name and body) into list: what LoadFrame does.
  bool ReadRecord(TCofferFramesBase& list, int depth);
  // The record after its name, into frame at depth (top-level frames are 1): what
  // LoadFrameData1/2 do. recordStart is where the record's name began.
  bool ReadBody(TCofferFrame& frame, int depth, int version, bool loadVirtual, int64_t recordStart);

  int64_t Position() const { return FPos; }
  const TCofferReadReport& Report() const { return FReport; }

 private:
  // A record whose sub-records are being read.
  struct OpenRecord {
    TCofferFrame* frame;
    int depth;            // the frame's depth: its sub-records go into a list at this depth
    int64_t recordStart;  // where its name began
    int64_t recordEnd;
    int64_t outerRegion;  // the region to restore once it is done
    bool loadVirtual;
    bool progress;  // raise progress once it is done (not for a body read on its own)
    bool complete;  // no sub-record failed
  };
  enum class Step : uint8_t { kFailed, kDone, kOpened };

  bool Fail(TCofferRecordDamage kind, int64_t recordStart);
  // Name, fields and payload of one record into list; a record with sub-records is left open
  // on FOpen.
  Step StartRecord(TCofferFramesBase& list, int depth);
  // Fields and payload after the name; sub-records are left open on FOpen.
  Step StartBody(TCofferFrame& frame, int depth, int version, bool loadVirtual, int64_t recordStart,
                 bool progress);
  // Reads the sub-records of the open records above bottom until they are all done; the
  // result of the one at bottom.
  bool ReadOpen(size_t bottom);
  // Ends the innermost open record: false when that raised.
  bool FinishRecord();
  void TrimPayload(TCofferFrame& frame, bool loadVirtual);
  // The frame's ID; terminated false when no terminator lies in the region, and then nothing
  // unless the record is a names-only one, which may end there.
  TFrameName ReadName(bool& terminated);
  void ReadField(void* buffer, int64_t count);
  uint64_t ReadLE(int width);
  bool CopyPayload(TCofferFrame& frame, int64_t count);
  void BindPayload(TCofferFrame& frame, int64_t count);
  void RaiseProgress();
  TStream* WindowSource() const { return FOpenMode ? FWindowSource : nullptr; }

  TCoffer& FRoot;
  TStream& FStream;
  TStream* FWindowSource;
  std::weak_ptr<const void> FAlive;
  detail::WindowSource* FWindows = nullptr;  // what open-mode payloads read from, shared
  int64_t FPos;        // position in FStream, tracked so that records need not ask for it
  int64_t FRegionEnd;  // the next record must end here or before
  int FRecordVersion;
  bool FUTF8Names;
  bool FOpenMode;
  int FMaxDepth;  // records of a list this deep are refused
  std::vector<OpenRecord> FOpen;
  TCofferReadReport FReport;
};

// Depth of a list: 0 for a container, 1 for a top-level frame, and so on; counting stops
// past limit.
int ListDepth(const TCofferFramesBase& list, int limit);

}  // namespace coffer
