// SPDX-License-Identifier: MIT
// The frame-record writer and its size arithmetic (see record_writer.h).
#include "src/records/record_writer.h"

#include <algorithm>
#include <string>

#include "coffer/CofferCRC32.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "src/base/guard.h"
#include "src/base/parallel.h"
#include "src/base/stream_read.h"
#include "src/records/record_layout.h"
#include "src/storage/parallel_frames.h"
#include "src/streams/crc32_combine.h"

namespace coffer {

using namespace layout;

namespace {

// Bytes of the UTF-8 form the writer emits (a lone surrogate becomes U+FFFD).
int64_t UTF8Length(std::u16string_view text) {
  int64_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      n += 4;
      ++i;
    } else {
      n += 3;
    }
  }
  return n;
}

// Encryption fields carry the GUID (record version 2) unless it is the container's global one.
bool CarriesGUID(const TCofferFrame& frame, const RecordLayout& layout) {
  return layout.version == 2 && frame.Encrypted && frame.EncryptionMethod == kMethodWithGUID &&
         !(layout.globalID && frame.EncryptionIDGUID == layout.globalGUID);
}

// Payload, object stream and optional fields: the record's size field without sub-records.
int64_t OwnSize(TCofferFrame& frame, const RecordLayout& layout) {
  int64_t size = frame.Stream.Size();
  if (TStream* geob = frame.SourceGEOBStream()) size += geob->GetSize();
  if (frame.GroupingIdentity) size += kGroupFieldSize;
  if (frame.Encrypted) size += kMethodFieldSize + (CarriesGUID(frame, layout) ? kGUIDFieldSize : 0);
  if (frame.DataLengthIndicator) size += kDataLengthFieldSize;
  if (frame.CRCWrite) size += kCRCFieldSize;
  return size;
}

// The stream whose position reading stream moves: a window's source, or stream itself.
// Reading a payload that lies in the very stream being written (a container opened from a
// stream and saved into it, after its end) must not move the place the next write goes to,
// so the writer guards its target's position when it is this stream.
const TStream* MovedByReading(TStream* stream) {
  auto* memory = dynamic_cast<TCustomMemoryStream*>(stream);
  if (memory == nullptr || !memory->IsWindow()) return stream;
  return static_cast<TVirtualMemoryStream*>(memory)->SourceStream;
}

// The layout of each frame's record, from the container it belongs to (or the list's
// container for a frame that belongs to none); most frames share one.
class LayoutCache {
 public:
  explicit LayoutCache(const TCoffer* fallback) : FFallback(fallback) {}
  const RecordLayout& Of(const TCofferFrame& frame) {
    const TCoffer* owner = frame.Root != nullptr ? frame.Root : FFallback;
    if (!FValid || owner != FOwner) {
      FLayout = LayoutOf(owner);
      FOwner = owner;
      FValid = true;
    }
    return FLayout;
  }

 private:
  const TCoffer* FFallback;
  const TCoffer* FOwner = nullptr;
  RecordLayout FLayout;
  bool FValid = false;
};

void PutLE(TBytes& out, uint64_t value, int width) {
  uint8_t bytes[8];
  EncodeLE(bytes, value, width);
  out.insert(out.end(), bytes, bytes + width);
}

}  // namespace

// ---- Sizes -----------------------------------------------------------------------------------

RecordLayout LayoutOf(const TCoffer* root) {
  RecordLayout layout;
  if (root == nullptr) return layout;
  layout.version = RecordVersionOf(root->MajorVersion);
  layout.utf8 = root->FrameNameEncoding == cffneUTF8;
  layout.globalID = root->GlobalEncryptionID;
  layout.globalGUID = root->GlobalEncryptionIDGUID;
  return layout;
}

int64_t NameSize(std::u16string_view id, bool utf8) {
  return utf8 ? UTF8Length(id) + 1 : 2 * static_cast<int64_t>(id.size()) + 2;
}

RecordSizes MeasureRecord(TCofferFrame& frame, const RecordLayout& layout) {
  if (layout.version == 0 || !IsValidFrameID(frame.ID)) return {};
  if (frame.FrameCount() == 0) return {OwnSize(frame, layout), 0, false};  // most frames
  // open[d] sums the sub-records of the frame being measured at depth d - 1; frames the
  // writer skips (invalid IDs) are passed over with everything below them.
  std::vector<RecordSizes> open{{OwnSize(frame, layout), 0, false}};
  ForEachFrame(
      frame,
      [&](TCofferFrame& child) {
        if (!IsValidFrameID(child.ID)) return fwaSkipSubFrames;
        open.back().have = true;
        open.push_back({OwnSize(child, layout), 0, false});
        return fwaContinue;
      },
      [&](TCofferFrame& child, int depth) {
        if (open.size() != static_cast<size_t>(depth) + 2) return;  // a skipped one
        const RecordSizes done = open.back();
        open.pop_back();
        open.back().sub += NameSize(child.ID, layout.utf8) + kFixedFieldsSize + done.Full();
      });
  return open.front();
}

// ---- Writing ---------------------------------------------------------------------------------

RecordWriter::RecordWriter(TStream& stream, int64_t headerStart)
    : FStream(stream),
      FTarget(&StreamUnderBuffer(stream)),
      FPos(stream.GetPosition()),
      FHeaderStart(headerStart) {}

TCofferResult RecordWriter::WriteList(TCofferFramesBase& list, KeptFailure* failure) noexcept {
  return GuardedKeeping(failure, cfrErrorWritingFile, [&] {
    const RecordPlan plan(list);
    WriteFrames(list, plan);
    return cfrSuccess;
  });
}

TCofferResult RecordWriter::WriteList(TCofferFramesBase& list, const RecordPlan& plan,
                                      KeptFailure* failure) noexcept {
  return GuardedKeeping(failure, cfrErrorWritingFile, [&] {
    WriteFrames(list, plan);
    return cfrSuccess;
  });
}

RecordPlan::RecordPlan(TCofferFramesBase& list) {
  // Frames the writer skips (invalid IDs) are passed over with everything below them.
  LayoutCache layouts(list.Root);
  std::vector<size_t> open;  // of the frames being measured, their entries
  ForEachFrame(
      list,
      [&](TCofferFrame& frame) {
        if (!IsValidFrameID(frame.ID)) return fwaSkipSubFrames;
        if (frame.FrameCount() > 0) {
          open.push_back(FParents.size());
          FParents.push_back({OwnSize(frame, layouts.Of(frame)), 0, false});
        }
        if (frame.CRCWrite && layouts.Of(frame).version != 0 &&
            frame.SourceGEOBStream() == nullptr) {
          const uint8_t* bytes = frame.Stream.Bytes();
          const int64_t size = frame.Stream.Size();
          if (bytes != nullptr && size >= detail::kWorkerCRCMinSize)
            FCRCs.push_back({&frame, bytes, size, frame.Stream.Version(), 0});
        }
        return fwaContinue;
      },
      [&](TCofferFrame& frame, int depth) {
        if (!IsValidFrameID(frame.ID)) return;
        const RecordLayout& layout = layouts.Of(frame);
        RecordSizes done{};
        if (open.size() > static_cast<size_t>(depth)) {
          done = FParents[open.back()];
          open.pop_back();
        } else {
          done.own = OwnSize(frame, layout);
        }
        if (layout.version == 0) done = {};
        const int64_t record = NameSize(frame.ID, layout.utf8) +
                               (layout.version == 0 ? 0 : kFixedFieldsSize + done.Full());
        if (depth == 0) {
          FTotal += record;
        } else {
          RecordSizes& parent = FParents[open.back()];
          parent.have = true;
          parent.sub += record;
        }
      });
  TakeCRCsOnWorkers(list);
}

void RecordPlan::TakeCRCsOnWorkers(TCofferFramesBase& list) {
  const unsigned threads = detail::TransformThreadsOf(list);
  if (threads <= 1 || FCRCs.size() < 2) {
    FCRCs.clear();  // the writer takes each CRC as it meets the frame
    return;
  }
  detail::RunInOrder<uint32_t>(
      threads, detail::RunsOfOne(FCRCs.size()),
      [this](size_t i) { return CRC32(FCRCs[i].bytes, static_cast<size_t>(FCRCs[i].size)); },
      [this](size_t i, uint32_t crc) { FCRCs[i].crc = crc; });
}

void RecordWriter::WriteFrames(TCofferFramesBase& list, const RecordPlan& plan) {
  FKnownCRCs = &plan.FCRCs;
  FNextKnownCRC = 0;
  LayoutCache layouts(list.Root);
  size_t nextParent = 0;
  ForEachFrame(list, [&](TCofferFrame& frame) {
    if (!IsValidFrameID(frame.ID)) return fwaSkipSubFrames;
    const RecordLayout& layout = layouts.Of(frame);
    RecordSizes sizes{};
    if (frame.FrameCount() > 0) {
      if (nextParent >= plan.FParents.size()) throw Exception("Frame tree changed while written");
      sizes = plan.FParents[nextParent++];
    } else {
      sizes.own = OwnSize(frame, layout);
    }
    if (layout.version == 0) sizes = {};
    PutRecord(frame, layout, sizes);
    if (TCoffer* owner = frame.Root != nullptr ? frame.Root : list.Root;
        owner != nullptr && owner->OnProgress) {
      const double progress = owner->Size > 0 ? static_cast<double>(FPos - FHeaderStart) /
                                                    static_cast<double>(owner->Size) * 100.0
                                              : 100.0;
      owner->OnProgress(*owner, cfptSave, progress);
    }
    return fwaContinue;
  });
}

void RecordWriter::Put(const void* data, int64_t count) {
  if (count <= 0) return;
  FStream.WriteBuffer(data, count);
  if (FTrackCRC) CRC32Update(data, static_cast<size_t>(count), FCRC);
  FPos += count;
}

void RecordWriter::PutUntracked(const void* data, int64_t count) {
  if (count <= 0) return;
  FStream.WriteBuffer(data, count);
  FPos += count;
}

void RecordWriter::SkipCRCOver(uint32_t crc, int64_t count) {
  if (FTrackCRC && count > 0) FCRC = CRC32Combine(FCRC ^ 0xFFFFFFFF, crc, count) ^ 0xFFFFFFFF;
}

// Reads exactly count bytes of source from offset; a source that ends early is an error,
// since the record's size field already announced them.
void RecordWriter::ReadAt(TStream& source, int64_t offset, void* data, int64_t count) {
  PositionGuard guard(MovedByReading(&source) == FTarget ? FTarget : nullptr);
  source.Seek(offset, soBeginning);
  if (ReadUpTo(source, data, count) != count) throw Exception("Stream read error");
}

// Writes count bytes of source from its first byte; with crc, their CRC goes there and the
// container CRC is left to the caller.
void RecordWriter::PutStream(TStream& source, int64_t count, uint32_t* crc) {
  if (count <= 0) return;
  const int64_t block = std::min(kCopyBlockSize, count);
  if (static_cast<int64_t>(FCopyBlock.size()) < block)
    FCopyBlock.resize(static_cast<size_t>(block));
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(block, count - done);
    ReadAt(source, done, FCopyBlock.data(), n);
    if (crc != nullptr) {
      CRC32Update(FCopyBlock.data(), static_cast<size_t>(n), *crc);
      PutUntracked(FCopyBlock.data(), n);
    } else {
      Put(FCopyBlock.data(), n);
    }
    done += n;
  }
}

void RecordWriter::PutPayload(TCofferFrame& frame) {
  const int64_t size = frame.Stream.Size();
  if (size > 0) {
    if (const std::unique_ptr<TVirtualMemoryStream> window = frame.Stream.OpenWindow()) {
      if (FMoved != nullptr && FMovedSource != nullptr && window->SourceStream == FMovedSource)
        FMoved->emplace_back(&frame, FPos);
      PutStream(*window, size);
    } else {
      const uint8_t* memory = frame.Stream.Bytes();
      for (int64_t done = 0; done < size;) {
        const int64_t n = std::min(kCopyBlockSize, size - done);
        Put(memory + done, n);
        done += n;
      }
    }
  }
  if (TStream* geob = frame.SourceGEOBStream()) PutStream(*geob, geob->GetSize());
}

void RecordWriter::PutRecord(TCofferFrame& frame, const RecordLayout& layout,
                             const RecordSizes& sizes) {
  size_t crcOffset = 0;
  BuildRecordHeader(frame, layout, sizes, crcOffset);
  if (layout.version != 0 && frame.CRCWrite) {
    PutGuardedRecord(frame, crcOffset);
    return;
  }
  Put(FScratch.data(), static_cast<int64_t>(FScratch.size()));
  PutPayload(frame);
}

bool RecordWriter::TargetSeekable() {
  if (FSeekable < 0) {
    bool seekable = dynamic_cast<TCustomMemoryStream*>(FTarget) != nullptr;
    if (auto* file = dynamic_cast<TFileStream*>(FTarget))
      seekable = FileKindOf(file->FileName()) == TFileKind::kRegular;
    FSeekable = seekable ? 1 : 0;
  }
  return FSeekable == 1;
}

// A record whose header carries the CRC of its payload, each payload byte read once: a
// payload in memory or small enough to hold is taken in before the header is written; a
// larger one is written behind a blank CRC field that is filled in afterwards, where the
// output allows it, and read twice only where it does not. The container CRC over the
// payload follows from the frame CRC.
void RecordWriter::PutGuardedRecord(TCofferFrame& frame, size_t crcOffset) {
  const int64_t size = frame.Stream.Size();
  TStream* geob = frame.SourceGEOBStream();
  const int64_t geobSize = geob != nullptr ? geob->GetSize() : 0;
  // A window of the save's own, so that reading it moves nothing of the frame's.
  const std::unique_ptr<TVirtualMemoryStream> ownWindow =
      size > 0 ? frame.Stream.OpenWindow() : nullptr;
  TVirtualMemoryStream* window = ownWindow.get();
  auto noteWindow = [&] {
    if (window != nullptr && FMoved != nullptr && FMovedSource != nullptr &&
        window->SourceStream == FMovedSource)
      FMoved->emplace_back(&frame, FPos);
  };
  auto putHeader = [&](uint32_t crc) {
    frame.CRC32Value = crc;
    EncodeLE(FScratch.data() + crcOffset, crc, kCRCFieldSize);
    Put(FScratch.data(), static_cast<int64_t>(FScratch.size()));
  };
  const int64_t total = size + geobSize;

  if (window == nullptr && geobSize == 0) {
    const uint8_t* memory = frame.Stream.Bytes();
    // The workers' CRC where they took one over these very bytes.
    const RecordPlan::KnownCRC* known = nullptr;
    if (FKnownCRCs != nullptr && FNextKnownCRC < FKnownCRCs->size() &&
        (*FKnownCRCs)[FNextKnownCRC].frame == &frame) {
      known = &(*FKnownCRCs)[FNextKnownCRC++];
      if (known->bytes != memory || known->size != size || known->version != frame.Stream.Version())
        known = nullptr;
    }
    const uint32_t crc = known != nullptr ? known->crc : CRC32(memory, static_cast<size_t>(size));
    putHeader(crc);
    for (int64_t done = 0; done < size;) {
      const int64_t n = std::min(kCopyBlockSize, size - done);
      PutUntracked(memory + done, n);
      done += n;
    }
    SkipCRCOver(crc, size);
    return;
  }
  if (total <= kCopyBlockSize) {
    if (static_cast<int64_t>(FCopyBlock.size()) < total)
      FCopyBlock.resize(static_cast<size_t>(total));
    if (window != nullptr) {
      ReadAt(*window, 0, FCopyBlock.data(), size);
    } else if (size > 0) {
      std::copy_n(frame.Stream.Bytes(), size, FCopyBlock.data());
    }
    if (geobSize > 0) ReadAt(*geob, 0, FCopyBlock.data() + size, geobSize);
    const uint32_t crc = CRC32(FCopyBlock.data(), static_cast<size_t>(total));
    putHeader(crc);
    noteWindow();
    PutUntracked(FCopyBlock.data(), total);
    SkipCRCOver(crc, total);
    return;
  }
  if (!TargetSeekable()) {
    const bool touchesTarget =
        frame.Stream.WindowSource() == FTarget || MovedByReading(geob) == FTarget;
    uint32_t crc = 0;
    {
      PositionGuard guard(touchesTarget ? FTarget : nullptr);
      crc = frame.CalculateCRC32();
    }
    putHeader(crc);
    PutPayload(frame);
    return;
  }

  // The header up to the CRC field runs the container CRC as ever; the field, the rest of
  // the header and the payload are accounted for once the field is known.
  const int64_t fieldAt = FPos + static_cast<int64_t>(crcOffset);
  Put(FScratch.data(), static_cast<int64_t>(crcOffset));
  const uint32_t before = FCRC;
  const size_t restAt = crcOffset + kCRCFieldSize;
  const int64_t rest = static_cast<int64_t>(FScratch.size() - restAt);
  PutUntracked(FScratch.data() + crcOffset, kCRCFieldSize + rest);
  uint32_t crc = 0xFFFFFFFF;
  if (window != nullptr) {
    noteWindow();
    PutStream(*window, size, &crc);
  } else if (size > 0) {
    const uint8_t* memory = frame.Stream.Bytes();
    CRC32Update(memory, static_cast<size_t>(size), crc);
    for (int64_t done = 0; done < size;) {
      const int64_t n = std::min(kCopyBlockSize, size - done);
      PutUntracked(memory + done, n);
      done += n;
    }
  }
  if (geobSize > 0) PutStream(*geob, geobSize, &crc);
  crc ^= 0xFFFFFFFF;
  frame.CRC32Value = crc;
  uint8_t field[kCRCFieldSize];
  EncodeLE(field, crc, kCRCFieldSize);
  const int64_t end = FPos;
  FStream.Seek(fieldAt, soBeginning);
  FStream.WriteBuffer(field, kCRCFieldSize);
  FStream.Seek(end, soBeginning);
  FCRC = before;
  if (FTrackCRC) {
    CRC32Update(field, kCRCFieldSize, FCRC);
    CRC32Update(FScratch.data() + restAt, static_cast<size_t>(rest), FCRC);
  }
  SkipCRCOver(crc, total);
}

// Name, size, flags, type and optional fields of one record, to be written in one piece.
void RecordWriter::BuildRecordHeader(TCofferFrame& frame, const RecordLayout& layout,
                                     const RecordSizes& sizes, size_t& crcOffset) {
  TBytes& out = FScratch;
  out.clear();
  if (layout.utf8) {
    const std::string name = UTF16ToUTF8(frame.ID);
    if (static_cast<int64_t>(name.size()) + 1 != NameSize(frame.ID, true))
      throw Exception("Frame name size mismatch");
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
  } else {
    for (char16_t c : frame.ID) PutLE(out, c, 2);
    PutLE(out, 0, 2);
  }
  if (layout.version != 0) {
    frame.ParentFrame = sizes.have;
    if (layout.version == 1) {
      frame.EncodeFlags1();
    } else {
      frame.EncodeFlags2();
    }
    PutLE(out, static_cast<uint64_t>(sizes.Full()), 8);
    PutLE(out, frame.Flags, 2);
    out.push_back(frame.FrameType);
    if (frame.GroupingIdentity)
      PutLE(out, static_cast<uint64_t>(frame.GroupIdentifier()), kGroupFieldSize);
    if (frame.Encrypted) {
      if (layout.version == 2 && layout.globalID && frame.EncryptionMethod == kMethodWithGUID &&
          frame.EncryptionIDGUID == layout.globalGUID) {
        out.push_back(kMethodGlobalGUID);
      } else {
        out.push_back(frame.EncryptionMethod);
        if (CarriesGUID(frame, layout)) {
          const auto guid = frame.EncryptionIDGUID.ToBytes();
          out.insert(out.end(), guid.begin(), guid.end());
        }
      }
    }
    if (frame.DataLengthIndicator)
      PutLE(out, static_cast<uint64_t>(frame.DataLengthIndicatorValue), kDataLengthFieldSize);
    if (frame.CRCWrite) {
      crcOffset = out.size();
      PutLE(out, 0, kCRCFieldSize);  // see PutGuardedRecord
    }
    if (frame.ParentFrame) PutLE(out, static_cast<uint64_t>(sizes.sub), kSubSizeFieldSize);
  }
}

}  // namespace coffer
