// SPDX-License-Identifier: MIT
// The per-list record operations: thin calls into the record reader and writer for a call
// made on its own, the flag codings, and the frame CRC.
#include <new>

#include "coffer/CofferCRC32.h"
#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "src/base/guard.h"
#include "src/base/stream_read.h"
#include "src/records/record_layout.h"
#include "src/records/record_reader.h"
#include "src/records/record_writer.h"
#include "src/storage/payload_io.h"

namespace coffer {

using namespace layout;

namespace {

// A reader over the rest of stream, for a record read outside a container load.
RecordReader ReaderOver(TCoffer& root, TStream& stream, bool openMode,
                        const std::shared_ptr<const void>& alive) {
  return RecordReader(root, stream, &StreamUnderBuffer(stream), stream.GetSize(), openMode, alive);
}

}  // namespace

// ---- Reading ---------------------------------------------------------------------------------

bool TCofferFramesBase::LoadFrame(TStream& Stream) {
  if (Root == nullptr) return false;
  return Guarded<OnOutOfMemory::kRaise>(false, [&] {
    RecordReader reader = ReaderOver(*Root, Stream, Root->FOpenMode, Root->FSourceAlive);
    return reader.ReadRecord(*this, ListDepth(*this, Root->MaxFrameDepth));
  });
}

bool TCofferFrame::LoadFrameData1(TStream& Stream, bool LoadVirtual) {
  if (Root == nullptr) return false;
  return Guarded<OnOutOfMemory::kRaise>(false, [&] {
    RecordReader reader = ReaderOver(*Root, Stream, Root->FOpenMode, Root->FSourceAlive);
    return reader.ReadBody(*this, ListDepth(*this, Root->MaxFrameDepth), 1, LoadVirtual,
                           reader.Position());
  });
}

bool TCofferFrame::LoadFrameData2(TStream& Stream, bool LoadVirtual) {
  if (Root == nullptr) return false;
  return Guarded<OnOutOfMemory::kRaise>(false, [&] {
    RecordReader reader = ReaderOver(*Root, Stream, Root->FOpenMode, Root->FSourceAlive);
    return reader.ReadBody(*this, ListDepth(*this, Root->MaxFrameDepth), 2, LoadVirtual,
                           reader.Position());
  });
}

// ---- Flags -----------------------------------------------------------------------------------

void TCofferFrame::EncodeFlags1() {
  Flags = static_cast<uint16_t>((DataLengthIndicator ? kFlagDataLength : 0) |
                                (ParentFrame ? kFlagParent : 0) | (Encrypted ? kFlagEncrypted : 0) |
                                (Compressed ? kFlagCompressed : 0) |
                                (GroupingIdentity ? kFlagGroup : 0) | (CRCWrite ? kFlagCRC : 0));
}

// The two record versions code their flags alike; they differ in the encryption fields.
void TCofferFrame::EncodeFlags2() { EncodeFlags1(); }

void TCofferFrame::DecodeFlags1() {
  DataLengthIndicator = (Flags & kFlagDataLength) != 0;
  ParentFrame = (Flags & kFlagParent) != 0;
  Encrypted = (Flags & kFlagEncrypted) != 0;
  Compressed = (Flags & kFlagCompressed) != 0;
  GroupingIdentity = (Flags & kFlagGroup) != 0;
  CRCPresent = (Flags & kFlagCRC) != 0;
}

void TCofferFrame::DecodeFlags2() { DecodeFlags1(); }

// ---- Writing and sizes -----------------------------------------------------------------------

TCofferResult TCofferFramesBase::WriteAllFrames(TStream& Stream) noexcept {
  return Guarded(cfrErrorWritingFile, [&] {
    RecordWriter writer(Stream, Stream.GetPosition());
    return writer.WriteList(*this);
  });
}

int64_t TCofferFramesBase::FrameIDSize(int64_t FrameIndex) const {
  const TCofferFrame* frame = Frame(FrameIndex);
  const TCoffer* root = frame->Root != nullptr ? frame->Root : Root;
  return NameSize(frame->ID, root != nullptr && root->FrameNameEncoding == cffneUTF8);
}

int64_t TCofferFramesBase::FullFrameSize(int64_t FrameIndex, bool& HaveSubFrames) const {
  TCofferFrame* frame = Frame(FrameIndex);
  const RecordSizes sizes = MeasureRecord(*frame, LayoutOf(frame->Root ? frame->Root : Root));
  HaveSubFrames = sizes.have;
  return sizes.Full();
}

int64_t TCofferFramesBase::SubFrameSize(int64_t FrameIndex) const {
  TCofferFrame* frame = Frame(FrameIndex);
  return MeasureRecord(*frame, LayoutOf(frame->Root ? frame->Root : Root)).sub;
}

void TCofferFramesBase::SetWriteCRC32ForFrames(bool Write) {
  ForEachFrame(*this, [Write](TCofferFrame& frame) { frame.CRCWrite = Write; });
}

// ---- Frame CRC -------------------------------------------------------------------------------

uint32_t TCofferFrame::CalculateCRC32() {
  // Out of memory raises: a save would otherwise store a CRC of 0, a load report a mismatch.
  return Guarded<OnOutOfMemory::kRaise>(0u, [&] {
    uint32_t crc = 0xFFFFFFFF;
    const int64_t size = Stream.Size();
    if (const uint8_t* bytes = Stream.Bytes()) {
      CRC32Update(bytes, static_cast<size_t>(size), crc);
    } else if (size > 0) {
      // A window is read through a reader of its own: the payload keeps no stream object.
      CRC32UpdateFromStream(*Stream.OpenReader(), crc);
    }
    if (TStream* geob = SourceGEOBStream(); geob != nullptr && geob->GetSize() > 0) {
      geob->Seek(0, soBeginning);
      CRC32UpdateFromStream(*geob, crc);
    }
    return crc ^ 0xFFFFFFFF;
  });
}

bool TCofferFrame::CRC32Valid() { return CalculateCRC32() == CRC32Value; }

}  // namespace coffer
