// Frame records: reading them into frames (payloads copied, or bound as windows onto the
// source), writing frames back as records, the size arithmetic the writer needs first, and
// the frame CRC.
//
// Every length read from a record is treated as hostile: a record must fit in the region
// its parent gives it (the stream for top-level records, the sub-frame area for nested
// ones), and nesting is bounded by kMaxFrameDepth. A damaged record ends the reading of its
// list; a parent whose sub-records ended early resumes at the end of its own record, which
// its size field fixes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coffer/BufferedStream.h"
#include "coffer/CofferCRC32.h"
#include "coffer/CofferContainer.h"
#include "coffer/platform/text.h"
#include "frame_walk.h"
#include "record_io.h"

namespace coffer {

namespace {

constexpr uint16_t kFlagDataLength = 0x0001;
constexpr uint16_t kFlagParent = 0x0002;
constexpr uint16_t kFlagEncrypted = 0x0004;
constexpr uint16_t kFlagCompressed = 0x0008;
constexpr uint16_t kFlagGroup = 0x0010;
constexpr uint16_t kFlagCRC = 0x0020;

constexpr int kFixedFieldsSize = 11;  // size, flags, frame type
constexpr uint8_t kMethodWithGUID = 255;
constexpr uint8_t kMethodGlobalGUID = 0;

// ---- Layout and sizes ------------------------------------------------------------------

struct RecordLayout {
  int version = 2;  // record version
  bool utf8 = false;
  bool globalID = false;
  TGUID globalGUID;
};

RecordLayout LayoutOf(const TCoffer* root) {
  RecordLayout layout;
  if (root == nullptr) return layout;
  layout.version = RecordVersionOf(root->MajorVersion);
  layout.utf8 = root->FrameNameEncoding == cffneUTF8;
  layout.globalID = root->GlobalEncryptionID;
  layout.globalGUID = root->GlobalEncryptionIDGUID;
  return layout;
}

// Bytes of the UTF-8 form the writer emits (a lone surrogate becomes U+FFFD).
int64_t UTF8Length(const String& text) {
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

int64_t NameSize(const String& id, bool utf8) {
  return utf8 ? UTF8Length(id) + 1 : 2 * static_cast<int64_t>(id.size()) + 2;
}

// Encryption fields carry the GUID (record version 2) unless it is the container's global one.
bool CarriesGUID(const TCofferFrame& frame, const RecordLayout& layout) {
  return layout.version == 2 && frame.Encrypted && frame.EncryptionMethod == kMethodWithGUID &&
         !(layout.globalID && frame.EncryptionIDGUID == layout.globalGUID);
}

// Payload, object stream and optional fields: the record's size field without sub-records.
int64_t OwnSize(TCofferFrame& frame, const RecordLayout& layout) {
  int64_t size = frame.Stream ? frame.Stream->GetSize() : 0;
  if (TStream* geob = frame.SourceGEOBStream()) size += geob->GetSize();
  if (frame.GroupingIdentity) size += 8;
  if (frame.Encrypted) size += 1 + (CarriesGUID(frame, layout) ? 16 : 0);
  if (frame.DataLengthIndicator) size += 8;
  if (frame.CRCWrite) size += 4;
  return size;
}

struct RecordSizes {
  int64_t own = 0;    // OwnSize
  int64_t sub = 0;    // total length of the sub-records
  bool have = false;  // a sub-frame with a valid ID exists
  int64_t Full() const { return own + (have ? sub + 8 : 0); }
};

// Sizes of frame's record. Iterative, so that no tree depth can exhaust the stack.
RecordSizes MeasureRecord(TCofferFrame& frame, const RecordLayout& layout) {
  if (layout.version == 0 || !IsValidFrameID(frame.ID)) return {};
  if (frame.FrameCount() == 0) return {OwnSize(frame, layout), 0, false};
  struct Item {
    TCofferFrame* frame;
    size_t next;
    RecordSizes sizes;
  };
  std::vector<Item> stack;
  stack.push_back({&frame, 0, {OwnSize(frame, layout), 0, false}});
  for (;;) {
    Item& top = stack.back();
    const std::vector<TCofferFrame*>& children = top.frame->GetFrames();
    if (top.next < children.size()) {
      TCofferFrame* child = children[top.next++];
      if (child != nullptr && IsValidFrameID(child->ID)) {
        top.sizes.have = true;
        RecordSizes childSizes{OwnSize(*child, layout), 0, false};
        stack.push_back({child, 0, childSizes});
      }
      continue;
    }
    const RecordSizes done = top.sizes;
    const TCofferFrame* finished = top.frame;
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().sizes.sub += NameSize(finished->ID, layout.utf8) + kFixedFieldsSize + done.Full();
  }
}

// Depth of a list: 0 for a container, 1 for a top-level frame, and so on.
int DepthOf(const TCofferFramesBase* list) {
  int depth = 0;
  for (auto* frame = dynamic_cast<const TCofferFrame*>(list);
       frame != nullptr && depth <= kMaxFrameDepth;
       frame = dynamic_cast<const TCofferFrame*>(frame->Parent)) {
    ++depth;
  }
  return depth;
}

// ---- Reading -------------------------------------------------------------------------------

// The reader at work on a stream, or a fresh one for a call made on its own.
class ReaderSession {
 public:
  ReaderSession(TCofferRecordReader*& slot, const TCoffer& root, bool openMode,
                const std::shared_ptr<const void>& alive, TStream& stream,
                const TCofferFramesBase& list)
      : FSlot(slot), FOld(slot) {
    if (slot != nullptr && slot->Stream == &stream) {
      FReader = slot;
      FDepth = slot->DepthOwner == &list ? slot->OwnerDepth : DepthOf(&list);
      return;
    }
    TCofferRecordReader& r = FOwn.emplace();
    r.Stream = &stream;
    auto* buffered = dynamic_cast<TBufferedStream*>(&stream);
    r.WindowSource = buffered ? &buffered->WrappedStream() : &stream;
    r.Alive = alive;
    r.StreamSize = stream.GetSize();
    r.Pos = stream.GetPosition();
    r.RegionEnd = r.StreamSize;
    r.RecordVersion = RecordVersionOf(root.MajorVersion);
    r.UTF8Names = root.FrameNameEncoding == cffneUTF8;
    r.OpenMode = openMode;
    FReader = &r;
    FDepth = DepthOf(&list);
    slot = FReader;
  }
  ~ReaderSession() { FSlot = FOld; }
  ReaderSession(const ReaderSession&) = delete;
  ReaderSession& operator=(const ReaderSession&) = delete;

  TCofferRecordReader& Reader() { return *FReader; }
  int Depth() const { return FDepth; }  // depth of the list the call was made on

 private:
  TCofferRecordReader*& FSlot;
  TCofferRecordReader* FOld;
  std::optional<TCofferRecordReader> FOwn;
  TCofferRecordReader* FReader = nullptr;
  int FDepth = 0;
};

// Puts a stream's position back when the scope ends (nothing for no stream): event handlers,
// frame CRC checks and payload copies may read windows, which move the position of their
// source under the parser, under the writer, or under a buffer of either. A failed seek is
// left to the next read or write, which then fails and ends the record or the save.
class PositionGuard {
 public:
  explicit PositionGuard(TStream* stream) : FStream(stream) {
    if (FStream != nullptr) FPosition = FStream->GetPosition();
  }
  ~PositionGuard() {
    if (FStream == nullptr) return;
    try {
      FStream->Seek(FPosition, soBeginning);
    } catch (...) {
    }
  }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  TStream* FStream;
  int64_t FPosition = 0;
};

// The source payload windows of the reader bind to, whose position they move when read.
TStream* WindowSourceOf(const TCofferRecordReader& r) {
  return r.OpenMode ? r.WindowSource : nullptr;
}

void RaiseLoadProgress(TCoffer& root, const TCofferRecordReader& r) {
  if (!root.OnProgress) return;
  const double progress = root.Size > 0 ? static_cast<double>(r.Pos - root.PositionInStream) /
                                              static_cast<double>(root.Size) * 100.0
                                        : 100.0;
  PositionGuard guard(WindowSourceOf(r));
  root.OnProgress(root, cfptLoad, progress);
}

// Reads a name up to and including its terminator; the end of the region (or of the stream)
// also ends it. Reads in growing blocks and steps back over what follows the terminator.
String ReadName(TCofferRecordReader& r) {
  TStream& stream = *r.Stream;
  TBytes& bytes = r.NameBytes;
  bytes.clear();
  const size_t unit = r.UTF8Names ? 1 : 2;
  const int64_t start = r.Pos;
  size_t scan = 0;
  int64_t block = 64;
  bool terminated = false;
  for (;;) {
    const int64_t available = r.RegionEnd - (start + static_cast<int64_t>(bytes.size()));
    if (available <= 0) break;
    const int64_t want = std::min(block, available);
    const size_t old = bytes.size();
    bytes.resize(old + static_cast<size_t>(want));
    const int64_t got = ReadUpTo(stream, bytes.data() + old, want);
    bytes.resize(old + static_cast<size_t>(got));
    for (; scan + unit <= bytes.size(); scan += unit) {
      if (bytes[scan] == 0 && (unit == 1 || bytes[scan + 1] == 0)) {
        terminated = true;
        break;
      }
    }
    if (terminated || got < want) break;
    block = std::min<int64_t>(block * 2, 0x10000);
  }
  const size_t read = bytes.size();
  size_t consumed;
  size_t length;
  if (terminated) {
    length = scan;
    consumed = scan + unit;
  } else {
    consumed = read;
    length = read;
    if (unit == 2 && (read & 1) != 0) {
      // A last unit cut by the end reads as if zero-filled.
      bytes.push_back(0);
      length = bytes[read - 1] == 0 ? read - 1 : read + 1;
    }
  }
  r.Pos = start + static_cast<int64_t>(consumed);
  if (consumed != read) stream.Seek(r.Pos, soBeginning);
  return unit == 2 ? UTF16LEBytesToString(bytes.data(), length) : UTF8ToUTF16(bytes.data(), length);
}

void ReadField(TCofferRecordReader& r, void* buffer, int64_t count) {
  r.Pos += ReadZeroFilled(*r.Stream, buffer, count);
}

uint64_t ReadLE(TCofferRecordReader& r, int width) {
  uint8_t bytes[8];
  ReadField(r, bytes, width);
  return LoadLE(bytes, width);
}

// Copies count bytes of the parsed stream into the frame's payload, in 1 MiB blocks straight
// into its buffer. False when the stream ends first; the payload then holds what was read.
bool CopyPayload(TCofferFrame& frame, TCofferRecordReader& r, int64_t count) {
  if (frame.IsVirtual()) frame.ResetPayloadToMemory();
  TMemoryStream& payload = *frame.Stream;
  payload.SetSize(0);
  payload.SetCapacity(count);
  payload.SetSize(count);
  auto* memory = static_cast<uint8_t*>(payload.Memory());
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(kCopyBlockSize, count - done);
    const int64_t got = ReadUpTo(*r.Stream, memory + done, n);
    done += got;
    r.Pos += got;
    if (got < n) break;
  }
  if (done < count) payload.SetSize(done);
  payload.SetPosition(0);
  return done == count;
}

// Binds the frame's payload window onto the source and skips the payload.
void BindPayload(TCofferFrame& frame, TCofferRecordReader& r, int64_t count) {
  if (auto* window = dynamic_cast<TVirtualMemoryStream*>(frame.Stream.get())) {
    window->SetSource(r.WindowSource, r.Pos, count, r.Alive);
  } else {
    frame.Stream = std::make_unique<TVirtualMemoryStream>(r.WindowSource, r.Pos, count, r.Alive);
  }
  r.Pos += count;
  r.Stream->Seek(r.Pos, soBeginning);
}

// The record after its name (record versions 1 and 2).
bool ReadRecordBody(TCofferFrame& frame, TCofferRecordReader& r, int depth, int version,
                    bool loadVirtual) {
  TCoffer& root = *frame.Root;
  uint8_t fixed[kFixedFieldsSize];
  if (r.RegionEnd - r.Pos < kFixedFieldsSize) return false;
  ReadField(r, fixed, kFixedFieldsSize);
  int64_t size = static_cast<int64_t>(LoadLE(fixed, 8));
  frame.Size = size;
  frame.Flags = static_cast<uint16_t>(LoadLE(fixed + 8, 2));
  frame.FrameType = fixed[10];
  // The record must fit in its region: for a top-level record the stream, for a sub-record
  // its parent's sub-frame area.
  if (size < 0 || size > r.RegionEnd - r.Pos) return false;
  const int64_t recordEnd = r.Pos + size;
  if (version == 1) {
    frame.DecodeFlags1();
  } else {
    frame.DecodeFlags2();
  }

  // Optional fields, each of which must fit in what the size field leaves.
  if (frame.GroupingIdentity) {
    if (size < 8) return false;
    frame.SetGroupIdentifier(static_cast<int64_t>(ReadLE(r, 8)));
    size -= 8;
  }
  if (frame.Encrypted) {
    if (size < 1) return false;
    const auto method = static_cast<uint8_t>(ReadLE(r, 1));
    size -= 1;
    frame.EncryptionMethod = method;
    if (version == 2) {
      if (method == kMethodWithGUID) {
        if (size < 16) return false;
        uint8_t guid[16];
        ReadField(r, guid, 16);
        frame.EncryptionIDGUID = TGUID::FromBytes(guid);
        size -= 16;
      } else if (method == kMethodGlobalGUID) {
        frame.EncryptionIDGUID = root.GlobalEncryptionIDGUID;
        if (root.GlobalEncryptionID) frame.EncryptionMethod = kMethodWithGUID;
      }
    }
  }
  if (frame.DataLengthIndicator) {
    if (size < 8) return false;
    frame.DataLengthIndicatorValue = static_cast<int64_t>(ReadLE(r, 8));
    size -= 8;
  }
  if (frame.CRCPresent) {
    if (size < 4) return false;
    frame.CRC32Value = static_cast<uint32_t>(ReadLE(r, 4));
    size -= 4;
    frame.CRCWrite = true;
  }
  int64_t subSize = 0;
  if (frame.ParentFrame) {
    if (size < 8) return false;
    subSize = static_cast<int64_t>(ReadLE(r, 8));
    size -= 8;
    if (subSize < 0 || subSize > size) return false;
    size -= subSize;
  }
  frame.Size = size;

  if (size > 0) {
    frame.PositionInStream = r.Pos;
    if (loadVirtual) {
      BindPayload(frame, r, size);
    } else if (!CopyPayload(frame, r, size)) {
      return false;
    }
  }

  if (frame.CRCPresent && root.OnFrameCRC32Error) {
    PositionGuard guard(WindowSourceOf(r));
    if (!frame.CRC32Valid()) root.OnFrameCRC32Error(root, frame);
  }

  if (frame.ParentFrame) {
    TCofferRecordReader* const reader = &r;
    const int64_t savedRegion = reader->RegionEnd;
    reader->RegionEnd = recordEnd;
    bool complete = true;
    try {
      while (reader->Pos < recordEnd) {
        reader->DepthOwner = &frame;
        reader->OwnerDepth = depth;
        const int64_t before = reader->Pos;
        if (!frame.LoadFrame(*reader->Stream) || reader->Pos <= before) {
          complete = false;
          break;
        }
      }
    } catch (...) {
      complete = false;
    }
    reader->RegionEnd = savedRegion;
    frame.GetFrames().shrink_to_fit();  // a list read whole will not grow again soon
    if (!complete || reader->Pos != recordEnd) {
      // The damaged sub-record's list has ended; this record's own end is known.
      reader->Stream->Seek(recordEnd, soBeginning);
      reader->Pos = recordEnd;
    }
  }

  if (!loadVirtual && !frame.IsVirtual()) frame.Stream->SetCapacity(frame.Stream->GetSize());
  return true;
}

// ---- Writing -------------------------------------------------------------------------------

// The writer at work on a stream, or a fresh one for a call made on its own.
class WriterSession {
 public:
  WriterSession(TCofferRecordWriter** slot, TStream& stream, const TCofferFramesBase& list)
      : FSlot(slot), FOld(slot ? *slot : nullptr) {
    if (slot != nullptr && *slot != nullptr && (*slot)->Stream == &stream) {
      FWriter = *slot;
      return;
    }
    TCofferRecordWriter& w = FOwn.emplace();
    w.Stream = &stream;
    w.Pos = stream.GetPosition();
    w.HeaderStart = w.Pos;
    w.ListDepth = DepthOf(&list);
    w.Target = UnderlyingStream(stream);
    FWriter = &w;
    if (slot != nullptr) *slot = FWriter;
  }
  ~WriterSession() {
    if (FSlot != nullptr) *FSlot = FOld;
  }
  WriterSession(const WriterSession&) = delete;
  WriterSession& operator=(const WriterSession&) = delete;

  TCofferRecordWriter& Writer() { return *FWriter; }

 private:
  TCofferRecordWriter** FSlot;
  TCofferRecordWriter* FOld;
  std::optional<TCofferRecordWriter> FOwn;
  TCofferRecordWriter* FWriter = nullptr;
};

void Put(TCofferRecordWriter& w, const void* data, int64_t count) {
  if (count <= 0) return;
  w.Stream->WriteBuffer(data, count);
  if (w.TrackCRC) CRC32Update(data, static_cast<size_t>(count), w.CRC);
  w.Pos += count;
}

void PutLE(TBytes& out, uint64_t value, int width) {
  uint8_t bytes[8];
  StoreLE(bytes, value, width);
  out.insert(out.end(), bytes, bytes + width);
}

// The stream whose position reading stream moves: a window's source, or stream itself.
// Reading a payload that lies in the very stream being written (a container opened from a
// stream and saved into it, after its end) must not move the place the next write goes to,
// so the writer guards its target's position when it is this stream.
const TStream* MovedByReading(TStream* stream) {
  if (stream == nullptr) return nullptr;
  auto* window = dynamic_cast<TVirtualMemoryStream*>(stream);
  return window != nullptr ? window->SourceStream : stream;
}

// Writes exactly count bytes of source from its first byte; a source that ends early is
// an error, since the record's size field already announced them.
void PutStream(TCofferRecordWriter& w, TStream& source, int64_t count) {
  if (count <= 0) return;
  const int64_t block = std::min(kCopyBlockSize, count);
  if (static_cast<int64_t>(w.CopyBlock.size()) < block)
    w.CopyBlock.resize(static_cast<size_t>(block));
  const bool touchesTarget = MovedByReading(&source) == w.Target;
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(block, count - done);
    {
      PositionGuard guard(touchesTarget ? w.Target : nullptr);
      source.Seek(done, soBeginning);
      if (ReadUpTo(source, w.CopyBlock.data(), n) != n) throw Exception("Stream read error");
    }
    Put(w, w.CopyBlock.data(), n);
    done += n;
  }
}

void PutPayload(TCofferFrame& frame, TCofferRecordWriter& w) {
  if (TMemoryStream* payload = frame.Stream.get()) {
    const int64_t size = payload->GetSize();
    if (auto* window = dynamic_cast<TVirtualMemoryStream*>(payload)) {
      if (w.MovedSource != nullptr && window->SourceStream == w.MovedSource)
        w.Moved.emplace_back(&frame, w.Pos);
      PutStream(w, *window, size);
    } else {
      const auto* memory = static_cast<const uint8_t*>(payload->Memory());
      for (int64_t done = 0; done < size;) {
        const int64_t n = std::min(kCopyBlockSize, size - done);
        Put(w, memory + done, n);
        done += n;
      }
    }
  }
  if (TStream* geob = frame.SourceGEOBStream()) PutStream(w, *geob, geob->GetSize());
}

// Name, size, flags, type and optional fields of one record, in a single write.
void PutRecordHeader(TCofferFrame& frame, const RecordLayout& layout, TCofferRecordWriter& w) {
  TBytes& out = w.Scratch;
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
    const RecordSizes sizes = MeasureRecord(frame, layout);
    frame.ParentFrame = sizes.have;
    if (layout.version == 1) {
      frame.EncodeFlags1();
    } else {
      frame.EncodeFlags2();
    }
    PutLE(out, static_cast<uint64_t>(sizes.Full()), 8);
    PutLE(out, frame.Flags, 2);
    out.push_back(frame.FrameType);
    if (frame.GroupingIdentity) PutLE(out, static_cast<uint64_t>(frame.GroupIdentifier()), 8);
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
    if (frame.DataLengthIndicator) {
      PutLE(out, static_cast<uint64_t>(frame.DataLengthIndicatorValue), 8);
    }
    if (frame.CRCWrite) {
      const bool touchesTarget = MovedByReading(frame.Stream.get()) == w.Target ||
                                 MovedByReading(frame.SourceGEOBStream()) == w.Target;
      PositionGuard guard(touchesTarget ? w.Target : nullptr);
      frame.CRC32Value = frame.CalculateCRC32();
      PutLE(out, frame.CRC32Value, 4);
    }
    if (frame.ParentFrame) PutLE(out, static_cast<uint64_t>(sizes.sub), 8);
  }
  Put(w, out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace

// ---- TCofferFramesBase: reading ------------------------------------------------------------

bool TCofferFramesBase::LoadFrame(TStream& Stream) {
  TCoffer* root = Root;
  if (root == nullptr) return false;
  int depth = 0;
  try {
    TCofferRecordReader* active = root->FReader;
    depth = active != nullptr && active->Stream == &Stream && active->DepthOwner == this
                ? active->OwnerDepth
                : DepthOf(this);
  } catch (...) {
    return false;
  }
  return LoadFrameAtDepth(Stream, depth);
}

bool TCofferFramesBase::LoadFrameAtDepth(TStream& Stream, int Depth) {
  TCoffer* root = Root;
  if (root == nullptr) return false;
  bool reached = false;
  try {
    ReaderSession session(root->FReader, *root, root->FOpenMode, root->FSourceAlive, Stream, *this);
    TCofferRecordReader& r = session.Reader();
    // Records of this list would lie deeper than the reader goes.
    if (Depth >= kMaxFrameDepth) return false;
    const String id = ReadName(r);
    if (IsValidFrameID(id)) {
      TCofferFrame* frame = r.OpenMode ? AddFrameVirtual(id) : AddFrame(id);
      if (r.RecordVersion != 0) {
        r.DepthOwner = frame;
        r.OwnerDepth = Depth + 1;
        const bool ok = r.RecordVersion == 1 ? frame->LoadFrameData1(Stream, r.OpenMode)
                                             : frame->LoadFrameData2(Stream, r.OpenMode);
        if (!ok) return false;
      }
      reached = true;
    }
    RaiseLoadProgress(*root, r);
    return reached;
  } catch (...) {
    return reached;
  }
}

// ---- TCofferFrame: record bodies and flags -------------------------------------------------

bool TCofferFrame::LoadFrameData1(TStream& Stream, bool LoadVirtual) {
  if (Root == nullptr) return false;
  try {
    ReaderSession session(Root->FReader, *Root, Root->FOpenMode, Root->FSourceAlive, Stream, *this);
    return ReadRecordBody(*this, session.Reader(), session.Depth(), 1, LoadVirtual);
  } catch (...) {
    return false;
  }
}

bool TCofferFrame::LoadFrameData2(TStream& Stream, bool LoadVirtual) {
  if (Root == nullptr) return false;
  try {
    ReaderSession session(Root->FReader, *Root, Root->FOpenMode, Root->FSourceAlive, Stream, *this);
    return ReadRecordBody(*this, session.Reader(), session.Depth(), 2, LoadVirtual);
  } catch (...) {
    return false;
  }
}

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

// ---- TCofferFramesBase: writing and sizes --------------------------------------------------

int TCofferFramesBase::WriteAllFrames(TStream& Stream) {
  TCoffer* root = Root;
  try {
    WriterSession session(root != nullptr ? &root->FWriter : nullptr, Stream, *this);
    TCofferRecordWriter& w = session.Writer();
    for (size_t i = 0; i < Frames->size(); ++i) {
      TCofferFrame* frame = (*Frames)[i];
      if (frame == nullptr || !IsValidFrameID(frame->ID)) continue;
      // A deeper record could not be read back: refuse rather than write it.
      if (w.ListDepth >= kMaxFrameDepth) throw Exception("Frame tree too deep to be written");
      const RecordLayout layout = LayoutOf(frame->Root != nullptr ? frame->Root : root);
      PutRecordHeader(*frame, layout, w);
      PutPayload(*frame, w);
      TCoffer* events = frame->Root != nullptr ? frame->Root : root;
      if (events != nullptr && events->OnProgress) {
        const double progress = events->Size > 0 ? static_cast<double>(w.Pos - w.HeaderStart) /
                                                       static_cast<double>(events->Size) * 100.0
                                                 : 100.0;
        events->OnProgress(*events, cfptSave, progress);
      }
      if (frame->FrameCount() > 0) {
        ++w.ListDepth;
        const int result = frame->WriteAllFrames(Stream);
        --w.ListDepth;
        if (result != 0) return result;
      }
    }
    return cfrSuccess;
  } catch (...) {
    return cfrErrorWritingFile;
  }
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
  walk::PreOrder(*this, [Write](TCofferFrame& frame) { frame.CRCWrite = Write; });
}

// ---- TCofferFrame: CRC ---------------------------------------------------------------------

uint32_t TCofferFrame::CalculateCRC32() {
  try {
    uint32_t crc = 0xFFFFFFFF;
    auto runStream = [&crc](TStream& stream) {
      stream.Seek(0, soBeginning);
      CRC32UpdateFromStream(stream, crc);
    };
    if (Stream && Stream->GetSize() > 0) {
      if (IsVirtual()) {
        runStream(*Stream);
      } else {
        CRC32Update(Stream->Memory(), static_cast<size_t>(Stream->GetSize()), crc);
      }
    }
    if (FSourceGEOBStream != nullptr && FSourceGEOBStream->GetSize() > 0) {
      runStream(*FSourceGEOBStream);
    }
    return crc ^ 0xFFFFFFFF;
  } catch (...) {
    return 0;
  }
}

bool TCofferFrame::CRC32Valid() { return CalculateCRC32() == CRC32Value; }

}  // namespace coffer
