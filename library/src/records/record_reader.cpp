// SPDX-License-Identifier: MIT
// The frame-record reader (see record_reader.h).
#include "src/records/record_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "coffer/CofferCRC32.h"
#include "coffer/platform/text.h"
#include "src/base/stream_read.h"
#include "src/records/record_layout.h"
#include "src/storage/named_frame.h"

namespace coffer {

using namespace layout;

namespace {

constexpr int64_t kNameBlock = 4096;     // names are scanned for their terminator in these
constexpr int64_t kNameFirstRead = 256;  // most names end within the first read

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Appends the UTF-8 bytes to out. `last` says that no bytes follow; otherwise a sequence cut
// by the end of the block is left for the next call and the bytes kept are returned.
size_t AppendUTF8(String& out, const uint8_t* data, size_t size, bool last) {
  size_t cut = size;
  if (!last) {
    // Cut before a byte that starts a sequence: the decoder ends any sequence there anyway.
    // Four continuation bytes in a row cannot all belong to one sequence, so the natural end
    // serves when none of the last three is a lead byte.
    for (size_t back = 0; back < 4 && back < size; ++back) {
      if (!IsContinuation(data[size - 1 - back])) {
        cut = size - 1 - back;
        break;
      }
    }
  }
  out += UTF8ToUTF16(data, cut);
  return size - cut;
}

void AppendUTF16LE(String& out, const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 1 < size; i += 2)
    out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
}

// Reads the `length` bytes of a name at start again, block by block, and hands the decoded
// units to sink(std::u16string_view), in order.
template <class Sink>
void DecodeName(TStream& stream, int64_t start, int64_t length, bool utf16, Sink&& sink) {
  uint8_t block[kNameBlock];
  String part;
  stream.Seek(start, soBeginning);
  size_t carried = 0;
  for (int64_t done = 0; done < length;) {
    const int64_t n = std::min<int64_t>(kNameBlock - static_cast<int64_t>(carried), length - done);
    const int64_t got = ReadUpTo(stream, block + carried, n);
    if (got < n) throw Exception("Stream read error");
    done += got;
    const size_t held = carried + static_cast<size_t>(got);
    part.clear();
    if (utf16) {
      AppendUTF16LE(part, block, held & ~size_t{1});
      carried = held & 1;
      if (carried != 0) block[0] = block[held - 1];
    } else {
      carried = AppendUTF8(part, block, held, done == length);
      std::memmove(block, block + held - carried, carried);
    }
    sink(std::u16string_view(part));
  }
  // A last UTF-16 unit cut by the end of the region reads as if zero-filled.
  if (utf16 && carried != 0 && block[0] != 0) {
    const auto last = static_cast<char16_t>(block[0]);
    sink(std::u16string_view(&last, 1));
  }
}

}  // namespace

int ListDepth(const TCofferFramesBase& list, int limit) {
  int depth = 0;
  for (auto* frame = dynamic_cast<const TCofferFrame*>(&list); frame != nullptr && depth <= limit;
       frame = dynamic_cast<const TCofferFrame*>(frame->Parent)) {
    ++depth;
  }
  return depth;
}

RecordReader::RecordReader(TCoffer& root, TStream& stream, TStream* windowSource, int64_t regionEnd,
                           bool openMode, std::weak_ptr<const void> alive)
    : FRoot(root),
      FStream(stream),
      FWindowSource(windowSource),
      FAlive(std::move(alive)),
      FPos(stream.GetPosition()),
      FRegionEnd(regionEnd),
      FRecordVersion(RecordVersionOf(root.MajorVersion)),
      FUTF8Names(root.FrameNameEncoding == cffneUTF8),
      FOpenMode(openMode),
      FMaxDepth(root.MaxFrameDepth) {
  FReport.DepthLimit = FMaxDepth;
  if (FOpenMode) FWindows = detail::NewWindowSource(FWindowSource, FAlive);
}

RecordReader::~RecordReader() { detail::Release(FWindows); }

bool RecordReader::Fail(TCofferRecordDamage kind, int64_t recordStart) {
  if (FReport.DamageKind == cfrdNone) {
    FReport.DamageKind = kind;
    FReport.DamageOffset = recordStart;
  }
  return false;
}

void RecordReader::ReadList(TCofferFramesBase& list, int depth) {
  // The first record is always tried, so that an empty list still reports its progress.
  int64_t endOfRecords = FPos;
  do {
    const int64_t before = FPos;
    if (!ReadRecord(list, depth)) break;
    if (FPos <= before) {
      Fail(cfrdReadError, before);
      break;
    }
    endOfRecords = FPos;
  } while (FPos < FRegionEnd);
  FReport.BytesUnread = std::max<int64_t>(FRegionEnd - endOfRecords, 0);
  FReport.EndReached = endOfRecords == FRegionEnd;
}

bool RecordReader::ReadRecord(TCofferFramesBase& list, int depth) {
  const size_t bottom = FOpen.size();
  const Step step = StartRecord(list, depth);
  return step == Step::kOpened ? ReadOpen(bottom) : step == Step::kDone;
}

RecordReader::Step RecordReader::StartRecord(TCofferFramesBase& list, int depth) {
  const int64_t start = FPos;
  bool reached = false;
  try {
    // Records of this list would lie deeper than the reader goes.
    if (depth >= FMaxDepth) {
      Fail(cfrdTooDeep, start);
      return Step::kFailed;
    }
    bool terminated = false;
    TFrameName id = ReadName(terminated);
    if (!terminated && FRecordVersion != 0 && FPos > start) {
      // No frame: a name without its record's fields names nothing.
      Fail(cfrdNameUnterminated, start);
      RaiseProgress();
      return Step::kFailed;
    }
    if (!IsValidFrameID(id)) {
      // No frame; progress is still reported for the record. At the very end of the
      // region there was no record to damage.
      if (start < FRegionEnd) Fail(cfrdBadName, start);
      RaiseProgress();
      return Step::kFailed;
    }
    TCofferFrame* frame;
    try {
      // The frame takes the name over: a long one is never held twice.
      frame = detail::AddNamedFrame(list, std::move(id), FOpenMode);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // not a name this list accepts ("->" when loading)
      Fail(cfrdBadName, start);
      return Step::kFailed;
    }
    if (FRecordVersion != 0) {
      const Step body = StartBody(*frame, depth + 1, FRecordVersion, FOpenMode, start, true);
      if (body != Step::kDone) return body;  // progress once its sub-records are read
    }
    reached = true;
    RaiseProgress();
    return Step::kDone;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    Fail(cfrdReadError, start);
    return reached ? Step::kDone : Step::kFailed;
  }
}

bool RecordReader::ReadOpen(size_t bottom) {
  for (;;) {
    OpenRecord& open = FOpen.back();
    if (open.complete && FPos < open.recordEnd) {
      const int64_t before = FPos;
      const Step step = StartRecord(*open.frame, open.depth);
      if (step == Step::kOpened) continue;  // its sub-records first
      if (step == Step::kFailed || FPos <= before) {
        if (FPos <= before) Fail(cfrdReadError, before);
        FOpen.back().complete = false;
      }
      continue;
    }
    const int64_t start = open.recordStart;
    const bool finished = FinishRecord();
    if (FOpen.size() == bottom) return finished;
    // The record just finished was a sub-record of the one now innermost.
    if (!finished || FPos <= start) {
      if (finished) Fail(cfrdReadError, start);
      FOpen.back().complete = false;
    }
  }
}

bool RecordReader::FinishRecord() {
  const OpenRecord open = FOpen.back();
  FOpen.pop_back();
  TCofferFrame& frame = *open.frame;
  try {
    FRegionEnd = open.outerRegion;
    // A list read whole will not grow again soon.
    if (frame.FrameCount() > 0) frame.GetFrames().shrink_to_fit();
    if (!open.complete || FPos != open.recordEnd) {
      // The damaged sub-record's list has ended; this record's own end is known.
      FStream.Seek(open.recordEnd, soBeginning);
      FPos = open.recordEnd;
    }
    TrimPayload(frame, open.loadVirtual);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    Fail(cfrdReadError, open.recordStart);
    return false;
  }
  if (open.progress) {
    try {
      RaiseProgress();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      Fail(cfrdReadError, open.recordStart);  // the record itself was read
    }
  }
  return true;
}

TFrameName RecordReader::ReadName(bool& terminated) {
  const int64_t unit = FUTF8Names ? 1 : 2;
  const int64_t start = FPos;
  terminated = false;
  uint8_t block[kNameBlock];

  // Find the terminator; a short name is decoded from the first read directly.
  int64_t scanned = 0;  // bytes of the name read and scanned so far
  int64_t length = -1;  // bytes before the terminator, once found
  bool ended = false;   // the region or the stream ended first
  for (int64_t want = kNameFirstRead; length < 0 && !ended; want = kNameBlock) {
    const int64_t n = std::min(want, FRegionEnd - (start + scanned));
    if (n <= 0) break;
    const int64_t got = ReadUpTo(FStream, block, n);
    ended = got < n;
    // Units stay aligned: only the very last read can end on half a unit.
    const int64_t at = FindZeroUnit(block, got, static_cast<int>(unit));
    if (at >= 0) length = scanned + at;
    if (length >= 0 && scanned == 0) {
      // All of it is in the block: decode, and step back over what follows the terminator.
      terminated = true;
      FPos = start + length + unit;
      if (got != length + unit) FStream.Seek(FPos, soBeginning);
      return unit == 2 ? UTF16LEBytesToString(block, static_cast<size_t>(length))
                       : UTF8ToUTF16(block, static_cast<size_t>(length));
    }
    scanned += got;
  }

  // The end of the region (or of the stream) also ends a name. Only a names-only record
  // may end there: any other needs its fixed fields after the name, and is damaged, so its
  // name is never decoded.
  terminated = length >= 0;
  const int64_t consumed = terminated ? length + unit : scanned;
  FPos = start + consumed;
  if (!terminated && FRecordVersion != 0) {
    FStream.Seek(FPos, soBeginning);
    return {};
  }
  if (!terminated) length = scanned;

  // A long name: count its units, then read it again straight into the name, allocated once
  // at its size. A file that changes between the two reads is a read error.
  const bool utf16 = unit == 2;
  size_t units = 0;
  DecodeName(FStream, start, length, utf16,
             [&](std::u16string_view part) { units += part.size(); });
  TFrameName name;
  name.Overwrite(units, [&](char16_t* out) {
    size_t at = 0;
    DecodeName(FStream, start, length, utf16, [&](std::u16string_view part) {
      if (part.size() > units - at) throw Exception("Stream read error");
      std::copy(part.begin(), part.end(), out + at);
      at += part.size();
    });
    if (at != units) throw Exception("Stream read error");
  });
  FStream.Seek(FPos, soBeginning);
  return name;
}

void RecordReader::ReadField(void* buffer, int64_t count) {
  FPos += ReadZeroFilled(FStream, buffer, count);
}

uint64_t RecordReader::ReadLE(int width) {
  uint8_t bytes[8];
  ReadField(bytes, width);
  return DecodeLE(bytes, width);
}

// Copies count bytes of the stream into the frame's payload, in 1 MiB blocks straight into
// its buffer. False when the stream ends first; the payload then holds what was read.
bool RecordReader::CopyPayload(TCofferFrame& frame, int64_t count) {
  if (count <= TFramePayload::kInlineCapacity) {
    // A small payload stays in the frame.
    uint8_t bytes[TFramePayload::kInlineCapacity];
    const int64_t got = ReadUpTo(FStream, bytes, count);
    FPos += got;
    frame.Stream.Assign(bytes, got);
    return got == count;
  }
  if (frame.IsVirtual()) frame.ResetPayloadToMemory();
  TMemoryStream& payload = *frame.Stream;
  payload.SetSize(0);
  try {
    payload.SetCapacity(count);
  } catch (const Exception&) {
    // The memory stream reports a failed allocation as its own error; the count fits the
    // region, so this is memory running out, not damage.
    throw std::bad_alloc();
  }
  payload.SetSize(count);
  auto* memory = static_cast<uint8_t*>(payload.Memory());
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(kCopyBlockSize, count - done);
    const int64_t got = ReadUpTo(FStream, memory + done, n);
    done += got;
    FPos += got;
    if (got < n) break;
  }
  if (done < count) payload.SetSize(done);
  payload.SetPosition(0);
  return done == count;
}

// Binds the frame's payload window onto the source and skips the payload.
void RecordReader::BindPayload(TCofferFrame& frame, int64_t count) {
  if (FWindows != nullptr) {
    frame.Stream.SetWindow(FWindows, FPos, count);
  } else {
    frame.Stream = std::make_unique<TVirtualMemoryStream>(FWindowSource, FPos, count, FAlive);
  }
  FPos += count;
  FStream.Seek(FPos, soBeginning);
}

void RecordReader::RaiseProgress() {
  if (!FRoot.OnProgress) return;
  const double progress = FRoot.Size > 0 ? static_cast<double>(FPos - FRoot.PositionInStream) /
                                               static_cast<double>(FRoot.Size) * 100.0
                                         : 100.0;
  PositionGuard guard(WindowSource());
  FRoot.OnProgress(FRoot, cfptLoad, progress);
}

bool RecordReader::ReadBody(TCofferFrame& frame, int depth, int version, bool loadVirtual,
                            int64_t recordStart) {
  const size_t bottom = FOpen.size();
  const Step step = StartBody(frame, depth, version, loadVirtual, recordStart, false);
  return step == Step::kOpened ? ReadOpen(bottom) : step == Step::kDone;
}

RecordReader::Step RecordReader::StartBody(TCofferFrame& frame, int depth, int version,
                                           bool loadVirtual, int64_t recordStart, bool progress) {
  auto fail = [&](TCofferRecordDamage kind) {
    Fail(kind, recordStart);
    return Step::kFailed;
  };
  uint8_t fixed[kFixedFieldsSize];
  if (FRegionEnd - FPos < kFixedFieldsSize) return fail(cfrdHeaderCut);
  ReadField(fixed, kFixedFieldsSize);
  int64_t size = static_cast<int64_t>(DecodeLE(fixed, 8));
  frame.Size = size;
  frame.Flags = static_cast<uint16_t>(DecodeLE(fixed + 8, 2));
  frame.FrameType = fixed[10];
  // The record must fit in its region: for a top-level record the container, for a
  // sub-record its parent's sub-frame area.
  if (size < 0 || size > FRegionEnd - FPos) return fail(cfrdSizeOutOfRange);
  const int64_t recordEnd = FPos + size;
  if (version == 1) {
    frame.DecodeFlags1();
  } else {
    frame.DecodeFlags2();
  }

  // Optional fields, each of which must fit in what the size field leaves.
  auto take = [&](int64_t width) {
    if (size < width) return false;
    size -= width;
    return true;
  };
  if (frame.GroupingIdentity) {
    if (!take(kGroupFieldSize)) return fail(cfrdFieldsOverrun);
    frame.SetGroupIdentifier(static_cast<int64_t>(ReadLE(kGroupFieldSize)));
  }
  if (frame.Encrypted) {
    if (!take(kMethodFieldSize)) return fail(cfrdFieldsOverrun);
    const auto method = static_cast<uint8_t>(ReadLE(kMethodFieldSize));
    frame.EncryptionMethod = method;
    if (version == 2) {
      if (method == kMethodWithGUID) {
        if (!take(kGUIDFieldSize)) return fail(cfrdFieldsOverrun);
        uint8_t guid[kGUIDFieldSize];
        ReadField(guid, kGUIDFieldSize);
        frame.EncryptionIDGUID = TGUID::FromBytes(guid);
      } else if (method == kMethodGlobalGUID) {
        frame.EncryptionIDGUID = FRoot.GlobalEncryptionIDGUID;
        if (FRoot.GlobalEncryptionID) frame.EncryptionMethod = kMethodWithGUID;
      }
    }
  }
  if (frame.DataLengthIndicator) {
    if (!take(kDataLengthFieldSize)) return fail(cfrdFieldsOverrun);
    frame.DataLengthIndicatorValue = static_cast<int64_t>(ReadLE(kDataLengthFieldSize));
  }
  if (frame.CRCPresent) {
    if (!take(kCRCFieldSize)) return fail(cfrdFieldsOverrun);
    frame.CRC32Value = static_cast<uint32_t>(ReadLE(kCRCFieldSize));
    frame.CRCWrite = true;
  }
  int64_t subSize = 0;
  if (frame.ParentFrame) {
    if (!take(kSubSizeFieldSize)) return fail(cfrdFieldsOverrun);
    subSize = static_cast<int64_t>(ReadLE(kSubSizeFieldSize));
    if (subSize < 0 || subSize > size) return fail(cfrdSizeOutOfRange);
    size -= subSize;
  }
  frame.Size = size;

  if (size > 0) {
    frame.PositionInStream = FPos;
    if (loadVirtual) {
      BindPayload(frame, size);
    } else if (!CopyPayload(frame, size)) {
      return fail(cfrdPayloadCut);
    }
  }

  if (frame.CRCPresent && FRoot.OnFrameCRC32Error) {
    PositionGuard guard(WindowSource());
    if (!frame.CRC32Valid()) FRoot.OnFrameCRC32Error(FRoot, frame);
  }

  if (frame.ParentFrame) {
    // The sub-records are read by ReadOpen, which finishes this record after them.
    FOpen.push_back(
        {&frame, depth, recordStart, recordEnd, FRegionEnd, loadVirtual, progress, true});
    FRegionEnd = recordEnd;
    return Step::kOpened;
  }
  TrimPayload(frame, loadVirtual);
  return Step::kDone;
}

void RecordReader::TrimPayload(TCofferFrame& frame, bool loadVirtual) {
  if (!loadVirtual) {
    if (TMemoryStream* payload = frame.Stream.MadeStream(); payload && !frame.IsVirtual())
      payload->SetCapacity(payload->GetSize());
  }
}

}  // namespace coffer

namespace coffer {

const char* RecordDamageToText(TCofferRecordDamage Kind) {
  switch (Kind) {
    case cfrdNone:
      return "no damage";
    case cfrdBadName:
      return "invalid frame name";
    case cfrdNameUnterminated:
      return "frame name without terminator";
    case cfrdHeaderCut:
      return "record header cut short";
    case cfrdSizeOutOfRange:
      return "size field out of range";
    case cfrdFieldsOverrun:
      return "fields longer than the record";
    case cfrdPayloadCut:
      return "payload cut short";
    case cfrdTooDeep:
      return "sub-frames nested deeper than the depth limit";
    case cfrdReadError:
      return "read error";
  }
  return "unknown damage";
}

std::string ReadDamageToText(const TCofferReadReport& Report) {
  std::string text = RecordDamageToText(Report.DamageKind);
  if (Report.DamageKind == cfrdTooDeep)
    text += " of " + std::to_string(Report.DepthLimit) + " levels (MaxFrameDepth)";
  return text;
}

}  // namespace coffer
