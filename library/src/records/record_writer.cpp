// SPDX-License-Identifier: MIT
// The frame-record writer and its size arithmetic (see record_writer.h).
#include "src/records/record_writer.h"

#include <algorithm>
#include <string>

#include "coffer/BufferedStream.h"
#include "coffer/CofferCRC32.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/text.h"
#include "src/base/guard.h"
#include "src/base/stream_read.h"
#include "src/records/record_layout.h"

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

// The stream under a buffer, or the stream itself.
TStream* UnderlyingStream(TStream& stream) {
  auto* buffered = dynamic_cast<TBufferedStream*>(&stream);
  return buffered != nullptr ? &buffered->WrappedStream() : &stream;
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
      FTarget(UnderlyingStream(stream)),
      FPos(stream.GetPosition()),
      FHeaderStart(headerStart) {}

TCofferResult RecordWriter::WriteList(TCofferFramesBase& list, KeptFailure* failure) noexcept {
  return GuardedKeeping(failure, cfrErrorWritingFile, [&] {
    WriteFrames(list);
    return cfrSuccess;
  });
}

void RecordWriter::WriteFrames(TCofferFramesBase& list) {
  // A record's size covers its sub-records, so the sizes of the frames that have sub-frames
  // are summed up from the leaves in one pass first, in the order the records are written:
  // measuring each record as it is written would cost the tree's depth times its size.
  // Frames the writer skips (invalid IDs) are passed over with everything below them.
  LayoutCache layouts(list.Root);
  std::vector<RecordSizes> parents;  // one per frame with sub-frames, in writing order
  std::vector<size_t> open;          // of the frames being measured, their entries
  ForEachFrame(
      list,
      [&](TCofferFrame& frame) {
        if (!IsValidFrameID(frame.ID)) return fwaSkipSubFrames;
        if (frame.FrameCount() > 0) {
          open.push_back(parents.size());
          parents.push_back({OwnSize(frame, layouts.Of(frame)), 0, false});
        }
        return fwaContinue;
      },
      [&](TCofferFrame& frame, int depth) {
        if (!IsValidFrameID(frame.ID)) return;
        const RecordLayout& layout = layouts.Of(frame);
        RecordSizes done{};
        if (open.size() > static_cast<size_t>(depth)) {
          done = parents[open.back()];
          open.pop_back();
        } else {
          done.own = OwnSize(frame, layout);
        }
        if (layout.version == 0) done = {};
        if (depth > 0) {
          RecordSizes& parent = parents[open.back()];
          parent.have = true;
          parent.sub += NameSize(frame.ID, layout.utf8) + kFixedFieldsSize + done.Full();
        }
      });

  size_t nextParent = 0;
  ForEachFrame(list, [&](TCofferFrame& frame) {
    if (!IsValidFrameID(frame.ID)) return fwaSkipSubFrames;
    const RecordLayout& layout = layouts.Of(frame);
    RecordSizes sizes{};
    if (frame.FrameCount() > 0) {
      if (nextParent >= parents.size()) throw Exception("Frame tree changed while written");
      sizes = parents[nextParent++];
    } else {
      sizes.own = OwnSize(frame, layout);
    }
    if (layout.version == 0) sizes = {};
    PutRecordHeader(frame, layout, sizes);
    PutPayload(frame);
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

// Writes exactly count bytes of source from its first byte; a source that ends early is an
// error, since the record's size field already announced them.
void RecordWriter::PutStream(TStream& source, int64_t count) {
  if (count <= 0) return;
  const int64_t block = std::min(kCopyBlockSize, count);
  if (static_cast<int64_t>(FCopyBlock.size()) < block)
    FCopyBlock.resize(static_cast<size_t>(block));
  const bool touchesTarget = MovedByReading(&source) == FTarget;
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(block, count - done);
    {
      PositionGuard guard(touchesTarget ? FTarget : nullptr);
      source.Seek(done, soBeginning);
      if (ReadUpTo(source, FCopyBlock.data(), n) != n) throw Exception("Stream read error");
    }
    Put(FCopyBlock.data(), n);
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

// Name, size, flags, type and optional fields of one record, in a single write.
void RecordWriter::PutRecordHeader(TCofferFrame& frame, const RecordLayout& layout,
                                   const RecordSizes& sizes) {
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
      const bool touchesTarget = frame.Stream.WindowSource() == FTarget ||
                                 MovedByReading(frame.SourceGEOBStream()) == FTarget;
      PositionGuard guard(touchesTarget ? FTarget : nullptr);
      frame.CRC32Value = frame.CalculateCRC32();
      PutLE(out, frame.CRC32Value, kCRCFieldSize);
    }
    if (frame.ParentFrame) PutLE(out, static_cast<uint64_t>(sizes.sub), kSubSizeFieldSize);
  }
  Put(out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace coffer
