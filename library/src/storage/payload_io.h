// SPDX-License-Identifier: MIT
// Readers and writers of payload layouts, shared by the typed content setters and getters
// of TCofferFrame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "coffer/CofferFrames.h"
#include "coffer/ReadMemoryStream.h"
#include "coffer/platform/temporary.h"
#include "src/base/guard.h"
#include "src/base/stream_read.h"

namespace coffer::payload {

// The text-encoding byte that precedes the strings of a text payload.
enum TextEncoding : uint8_t {
  kEncodingLatin1 = 0,
  kEncodingUTF16 = 1,    // optional byte-order mark per string, little-endian without one
  kEncodingUTF16BE = 2,  // no byte-order mark
  kEncodingUTF8 = 3,
};

// One byte (0 at the end). A value above 3 is put back and means encoding 0.
uint8_t ReadTextEncodingByte(TStream& Stream);
// FF FE (little-endian) or FE FF (big-endian) is consumed; anything else is put back and
// means little-endian. Returns true for big-endian.
bool ReadByteOrderMark(TStream& Stream);
// One zero-terminated string in Encoding. Afterwards the position is one unit past the
// string's bytes (past the terminator, or past the end when there was none). Linear in
// the string's length whatever the stream.
String ReadTerminatedString(TStream& Stream, uint8_t Encoding);
// The same string handed to Piece a block at a time instead of returned whole, each piece
// ending at a whole character (never inside a UTF-8 sequence or a surrogate pair), so that
// a string of any length costs one block of memory. The position ends where
// ReadTerminatedString leaves it.
void ReadTerminatedStringPieces(TStream& Stream, uint8_t Encoding,
                                const std::function<void(std::u16string_view)>& Piece);
// The bytes from the current position to the end (empty when there are none).
TBytes ReadRemaining(TStream& Stream);

// Builders of the setters' layouts.
void AppendByte(TBytes& Out, uint8_t Value);
void AppendBytes(TBytes& Out, const void* Data, size_t Size);
// Each code unit low byte first, then 00 00.
void AppendUTF16LEZ(TBytes& Out, std::u16string_view Text);
// Standard UTF-8 (a lone surrogate becomes U+FFFD), then 00.
void AppendUTF8Z(TBytes& Out, std::u16string_view Text);
// The ANSI code page, then 00.
void AppendANSIZ(TBytes& Out, std::u16string_view Text);
// The low byte of each code unit (no terminator).
void AppendLowBytes(TBytes& Out, std::u16string_view Text);
// Value in Width bytes, least significant first.
void AppendLE(TBytes& Out, uint64_t Value, int Width);

inline constexpr int kKeepFrameType = -1;

// A new plain payload is in place: the compressed and encrypted marks described the old one,
// and a writer that kept them would store the new value under a seal it never had (a reader
// would then fail to inflate or decrypt it). The method's GUID stays, as after a decrypt.
void MarkPayloadPlain(TCofferFrame& Frame) noexcept;

// The common setter protocol: the payload becomes a fresh in-memory stream holding
// Payload, position 0, FrameType stamped unless kKeepFrameType, and the payload is marked
// plain (MarkPayloadPlain). The frame's by-reference
// object stream belonged to the old payload and is forgotten with it, or the writer would
// append it to the new one. The frame is untouched when the
// payload cannot be built or installed. Returns the frame or nullptr; never raises.
TCofferFrame* StorePayload(TCofferFrame& Frame, const TBytes& Payload, int FrameType) noexcept;
// The same with a payload stream built by the caller (ownership passes to the frame).
TCofferFrame* StorePayload(TCofferFrame& Frame, std::unique_ptr<TMemoryStream> Payload,
                           int FrameType) noexcept;

// The common getter protocol: nothing for an empty payload; otherwise Parse runs on the
// payload from position 0, every error is swallowed, and the position returns to 0.
// Returns false when the payload was empty (or unusable). std::bad_alloc is the exception:
// it passes through, so that a value too large for the memory at hand never reads as an
// empty one.
template <class Parse>
bool ParsePayload(TCofferFrame& Frame, Parse&& parse) {
  const TFramePayload& payload = Frame.Stream;
  if (payload.IsEmpty()) return false;
  // The payload is read through a reader of its own that goes with this call (in place for
  // bytes in memory): the frame keeps no stream object for it. A stream object the caller
  // made is left at position 0, as a getter always leaves it.
  const auto rewind = [&] {
    if (TMemoryStream* stream = Frame.Stream.MadeStream()) stream->SetPosition(0);
  };
  if (const auto bytes = payload.View()) {
    TReadMemoryStream view(bytes->data(), static_cast<int64_t>(bytes->size()));
    Guarded<OnOutOfMemory::kRaise>(false, [&] {
      parse(static_cast<TStream&>(view));
      return true;
    });
    Guarded(rewind);
    return true;
  }
  return Guarded<OnOutOfMemory::kRaise>(false, [&] {
    const std::unique_ptr<TStream> reader = payload.OpenReader();
    Guarded<OnOutOfMemory::kRaise>(false, [&] {
      parse(*reader);
      return true;
    });
    Guarded(rewind);
    return true;
  });
}

// Makes the temporary file the frame's payload: a window over its Size bytes, with the file
// in the frame's slot for it (FileSlot), so that it lives as long as the payload.
void TakeTemporaryFile(TCofferFrame& Frame, std::unique_ptr<TTemporaryFileStream> File,
                       int64_t Size, std::unique_ptr<TStream>& FileSlot);

// A new window over Length bytes of the frame's payload from Offset, handed out to a caller:
// it raises once the frame is gone or holds another payload instead of reading freed memory.
std::unique_ptr<TStream> WindowOver(TCofferFrame& Frame, int64_t Offset, int64_t Length);

// The first Count bytes of the payload, zero-filled; false (Buffer zeroed) when empty.
bool ReadPayloadHead(TCofferFrame& Frame, void* Buffer, int64_t Count);

}  // namespace coffer::payload
