// SPDX-License-Identifier: MIT
#include "src/storage/payload_io.h"

#include <algorithm>
#include <cstring>

#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/text.h"
#include "src/base/guard.h"
#include "src/storage/frame_access.h"

namespace coffer::payload {

namespace {

// The block of a plain memory stream, or nullptr for any other stream (a window's block is
// not its data).
const uint8_t* DirectMemory(TStream& Stream) {
  auto* memory = dynamic_cast<TCustomMemoryStream*>(&Stream);
  if (memory == nullptr || memory->IsWindow()) return nullptr;
  return static_cast<const uint8_t*>(memory->Memory());
}

// Offset of the first zero unit in Data (units counted from Data), Size when there is
// none. A trailing partial unit made of zero bytes counts as a terminator, since a short
// read at the end is zero-filled.
int64_t FindTerminator(const uint8_t* Data, int64_t Size, int Unit) {
  const int64_t at = FindZeroUnit(Data, Size, Unit);
  if (at >= 0) return at;
  if (Unit == 2 && Size % 2 == 1 && Data[Size - 1] == 0) return Size - 1;
  return Size;
}

String Decode(const uint8_t* Data, int64_t Size, uint8_t Encoding, bool BigEndian) {
  if (Size <= 0) return {};
  const auto n = static_cast<size_t>(Size);
  switch (Encoding) {
    case kEncodingUTF16:
      return BigEndian ? UTF16BEBytesToString(Data, n) : UTF16LEBytesToString(Data, n);
    case kEncodingUTF16BE:
      return UTF16BEBytesToString(Data, n);
    case kEncodingUTF8:
      return UTF8ToUTF16(Data, n);
    default:
      return Latin1ToUTF16(Data, n);
  }
}

}  // namespace

uint8_t ReadTextEncodingByte(TStream& Stream) {
  uint8_t value = 0;
  if (ReadZeroFilled(Stream, &value, 1) == 1 && value > kEncodingUTF8) {
    Stream.Seek(-1, soCurrent);
    return kEncodingLatin1;
  }
  return value;
}

bool ReadByteOrderMark(TStream& Stream) {
  uint8_t mark[2];
  const int64_t got = ReadZeroFilled(Stream, mark, 2);
  if (got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) return false;
  if (got == 2 && mark[0] == 0xFE && mark[1] == 0xFF) return true;
  if (got > 0) Stream.Seek(-got, soCurrent);
  return false;
}

String ReadTerminatedString(TStream& Stream, uint8_t Encoding) {
  bool bigEndian = false;
  if (Encoding == kEncodingUTF16) bigEndian = ReadByteOrderMark(Stream);
  const int unit = (Encoding == kEncodingUTF16 || Encoding == kEncodingUTF16BE) ? 2 : 1;
  const int64_t start = Stream.GetPosition();
  const int64_t available = Stream.GetSize() - start;
  // At the end a zero-filled unit is read, which ends the string where it began.
  if (available <= 0) return {};

  if (const uint8_t* memory = DirectMemory(Stream)) {
    const uint8_t* data = memory + start;
    const int64_t length = FindTerminator(data, available, unit);
    String text = Decode(data, length, Encoding, bigEndian);
    Stream.SetPosition(start + length + unit);
    return text;
  }

  // Any other stream: read in growing blocks, so that a short string costs a short read
  // and a long one is read once.
  TBytes bytes;
  int64_t block = 64;
  int64_t scanned = 0;  // bytes checked, whole units only
  int64_t length = -1;
  while (length < 0) {
    const int64_t have = static_cast<int64_t>(bytes.size());
    const int64_t want = std::min(block, available - have);
    if (want <= 0) break;
    bytes.resize(static_cast<size_t>(have + want));
    const int64_t got = ReadUpTo(Stream, bytes.data() + have, want);
    bytes.resize(static_cast<size_t>(have + got));
    const int64_t total = have + got;
    const int64_t at = FindZeroUnit(bytes.data() + scanned, total - scanned, unit);
    if (at >= 0) {
      length = scanned + at;
      break;
    }
    scanned += (total - scanned) / unit * unit;
    if (got < want) break;
    block = std::min<int64_t>(block * 2, 4 * kCopyBlockSize);
  }
  if (length < 0) {
    const auto total = static_cast<int64_t>(bytes.size());
    length = (scanned < total && bytes[scanned] == 0) ? scanned : total;
  }
  String text = Decode(bytes.data(), length, Encoding, bigEndian);
  Stream.SetPosition(start + length + unit);
  return text;
}

namespace {

// Where a block of a string that goes on may be cut: before a UTF-8 sequence that may be
// incomplete, before a high surrogate whose low half may follow, at whole units.
int64_t PieceEnd(const uint8_t* Data, int64_t Size, uint8_t Encoding, bool BigEndian) {
  if (Encoding == kEncodingUTF16 || Encoding == kEncodingUTF16BE) {
    int64_t end = Size & ~int64_t{1};
    if (end >= 2) {
      const bool big = Encoding == kEncodingUTF16BE || BigEndian;
      const unsigned unit =
          big ? (Data[end - 2] << 8 | Data[end - 1]) : (Data[end - 1] << 8 | Data[end - 2]);
      if (unit >= 0xD800 && unit <= 0xDBFF) end -= 2;
    }
    return end;
  }
  if (Encoding == kEncodingUTF8) {
    // A sequence never runs over a byte that is not a continuation byte: cut before the
    // last lead byte among the final four.
    for (int64_t k = Size - 1; k >= 0 && k >= Size - 4; --k) {
      if ((Data[k] & 0xC0) != 0x80) return Data[k] >= 0xC0 ? k : Size;
    }
  }
  return Size;
}

}  // namespace

// Bytes read per piece: small enough that the pieces and what callers make of them come from
// the heap's free lists rather than from fresh pages each time.
constexpr int64_t kPieceBlock = 64 * 1024;

void ReadTerminatedStringPieces(TStream& Stream, uint8_t Encoding,
                                const std::function<void(std::u16string_view)>& Piece) {
  bool bigEndian = false;
  if (Encoding == kEncodingUTF16) bigEndian = ReadByteOrderMark(Stream);
  const int unit = (Encoding == kEncodingUTF16 || Encoding == kEncodingUTF16BE) ? 2 : 1;
  const int64_t start = Stream.GetPosition();
  const int64_t available = Stream.GetSize() - start;
  if (available <= 0) return;  // as ReadTerminatedString: nothing, position kept

  auto emit = [&](const uint8_t* data, int64_t size) {
    if (size <= 0) return;
    const String text = Decode(data, size, Encoding, bigEndian);
    Piece(text);
  };
  TBytes data;            // bytes read and not yet handed out, from a unit boundary
  int64_t consumed = 0;   // bytes of the string handed out before data
  int64_t readSoFar = 0;  // bytes of the string read from the stream
  for (;;) {
    const int64_t want = std::min(kPieceBlock, available - readSoFar);
    const size_t have = data.size();
    data.resize(have + static_cast<size_t>(std::max<int64_t>(want, 0)));
    const int64_t got = want > 0 ? ReadUpTo(Stream, data.data() + have, want) : 0;
    data.resize(have + static_cast<size_t>(got));
    readSoFar += got;
    const auto size = static_cast<int64_t>(data.size());
    const bool last = got < want || readSoFar >= available;
    // Whole units only while more may come; at the end a trailing zero byte ends it too.
    const int64_t length =
        FindTerminator(data.data(), last ? size : size & ~int64_t{unit - 1}, unit);
    if (length < (last ? size : (size & ~int64_t{unit - 1}))) {
      emit(data.data(), length);
      Stream.SetPosition(start + consumed + length + unit);
      return;
    }
    if (last) {
      emit(data.data(), size);
      Stream.SetPosition(start + consumed + size + unit);
      return;
    }
    const int64_t cut = PieceEnd(data.data(), size, Encoding, bigEndian);
    emit(data.data(), cut);
    data.erase(data.begin(), data.begin() + cut);
    consumed += cut;
  }
}

TBytes ReadRemaining(TStream& Stream) {
  const int64_t position = Stream.GetPosition();
  const int64_t remaining = Stream.GetSize() - position;
  TBytes bytes;
  if (remaining <= 0) return bytes;
  if (const uint8_t* memory = DirectMemory(Stream)) {
    bytes.assign(memory + position, memory + position + remaining);
    Stream.Seek(remaining, soCurrent);
    return bytes;
  }
  // Grow with the data that really arrives: a window may claim more than its source holds.
  int64_t done = 0;
  while (done < remaining) {
    const int64_t want = std::min(remaining - done, kCopyBlockSize);
    bytes.resize(static_cast<size_t>(done + want));
    const int64_t got = ReadUpTo(Stream, bytes.data() + done, want);
    done += got;
    if (got < want) break;
  }
  bytes.resize(static_cast<size_t>(done));
  return bytes;
}

void AppendByte(TBytes& Out, uint8_t Value) { Out.push_back(Value); }

void AppendBytes(TBytes& Out, const void* Data, size_t Size) {
  if (Size == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(Data);
  Out.insert(Out.end(), bytes, bytes + Size);
}

void AppendUTF16LEZ(TBytes& Out, std::u16string_view Text) {
  Out.reserve(Out.size() + 2 * Text.size() + 2);
  for (const char16_t c : Text) {
    Out.push_back(static_cast<uint8_t>(c & 0xFF));
    Out.push_back(static_cast<uint8_t>(c >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
}

void AppendUTF8Z(TBytes& Out, std::u16string_view Text) {
  const std::string utf8 = UTF16ToUTF8(Text);
  AppendBytes(Out, utf8.data(), utf8.size());
  Out.push_back(0);
}

void AppendANSIZ(TBytes& Out, std::u16string_view Text) {
  const TBytes ansi = UTF16ToANSI(Text);
  AppendBytes(Out, ansi.data(), ansi.size());
  Out.push_back(0);
}

void AppendLowBytes(TBytes& Out, std::u16string_view Text) {
  Out.reserve(Out.size() + Text.size());
  for (const char16_t c : Text) Out.push_back(static_cast<uint8_t>(c & 0xFF));
}

void AppendLE(TBytes& Out, uint64_t Value, int Width) {
  for (int i = 0; i < Width; ++i) Out.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

void MarkPayloadPlain(TCofferFrame& Frame) noexcept {
  Frame.Compressed = false;
  Frame.DataLengthIndicator = false;
  Frame.Encrypted = false;
  Frame.EncryptionMethod = 0;
}

TCofferFrame* StorePayload(TCofferFrame& Frame, const TBytes& Payload, int FrameType) noexcept {
  return Guarded(nullptr, [&] {
    Frame.Stream.Assign(Payload.data(), static_cast<int64_t>(Payload.size()));
    MarkPayloadPlain(Frame);
    detail::FrameAccess::ForgetGEOBReference(Frame);
    if (FrameType != kKeepFrameType) Frame.FrameType = static_cast<uint8_t>(FrameType);
    return &Frame;
  });
}

TCofferFrame* StorePayload(TCofferFrame& Frame, std::unique_ptr<TMemoryStream> Payload,
                           int FrameType) noexcept {
  return Guarded(nullptr, [&]() -> TCofferFrame* {
    if (!Payload) return nullptr;
    Payload->SetPosition(0);
    if (Payload->GetSize() <= TFramePayload::kInlineCapacity) {
      // A small payload is kept in the frame instead of in the stream built for it.
      Frame.Stream.Assign(Payload->Memory(), Payload->GetSize());
    } else {
      // Discards a window without touching its source; the fresh stream then takes its place.
      Frame.ResetPayloadToMemory();
      Frame.Stream = std::move(Payload);
    }
    MarkPayloadPlain(Frame);
    detail::FrameAccess::ForgetGEOBReference(Frame);
    if (FrameType != kKeepFrameType) Frame.FrameType = static_cast<uint8_t>(FrameType);
    return &Frame;
  });
}

void TakeTemporaryFile(TCofferFrame& Frame, std::unique_ptr<TTemporaryFileStream> File,
                       int64_t Size, std::unique_ptr<TStream>& FileSlot) {
  auto window = std::make_unique<TVirtualMemoryStream>(File.get(), 0, Size);
  Frame.Stream = std::move(window);  // the old payload goes before a file it may read
  FileSlot = std::move(File);
}

bool ReadPayloadHead(TCofferFrame& Frame, void* Buffer, int64_t Count) {
  std::memset(Buffer, 0, static_cast<size_t>(Count));
  return ParsePayload(Frame, [&](TStream& stream) { ReadZeroFilled(stream, Buffer, Count); });
}

}  // namespace coffer::payload
