// SPDX-License-Identifier: MIT
// The typed read of a frame's value: the kind table decides which getter answers.
#include <algorithm>
#include <cstring>

#include "coffer/FrameKind.h"
#include "coffer/FrameValue.h"

namespace coffer {

namespace {

// Width and sign together pick the getter: width 2 and signed goes to GetInteger16, width 2 and
// unsigned to GetIntegerU16. A width outside 1, 2, 4 and 8 falls to the general getter.
TFrameValue ReadInteger(TCofferFrame& frame, const TFrameKind& kind) {
  switch (kind.width) {
    case 1:
      if (kind.isSigned) return frame.GetInteger8();
      return frame.GetIntegerU8();
    case 2:
      if (kind.isSigned) return frame.GetInteger16();
      return frame.GetIntegerU16();
    case 4:
      if (kind.isSigned) return frame.GetInteger32();
      return frame.GetIntegerU32();
    case 8:
      if (kind.isSigned) return frame.GetInteger64();
      return frame.GetIntegerU64();
    default:  // the payload's size decides
      return frame.GetInteger();
  }
}

// Size reports the full stored size even when fewer bytes are returned, so a caller can detect
// truncation. maxLength limits the copy alone; a view comes back whole.
TFrameBytes ReadBytes(TCofferFrame& frame, int64_t maxLength) {
  TFrameBytes bytes;
  bytes.Size = frame.StoredSize();
  // A view that covers less than the whole payload is passed over, and the bytes are read through
  // a stream instead.
  if (const auto view = frame.Stream.View();
      view && view->size() == static_cast<size_t>(bytes.Size)) {
    bytes.View = *view;
    return bytes;
  }
  // With 40 stored bytes, a limit of 100 copies 40, and a limit of -1 becomes 0 and yields just
  // the size.
  const int64_t count = std::min(std::max<int64_t>(maxLength, 0), bytes.Size);
  if (count == 0) return bytes;
  const std::unique_ptr<TStream> stream = frame.Stream.OpenReader();
  if (!stream) return bytes;
  bytes.Copy.resize(static_cast<size_t>(count));
  // Trims the buffer to what was read. The clamp keeps a negative result from turning into a huge
  // size_t.
  bytes.Copy.resize(
      static_cast<size_t>(std::max<int64_t>(stream->Read(bytes.Copy.data(), count), 0)));
  return bytes;
}

}  // namespace

TFrameValue ReadFrameValue(TCofferFrame& Frame, int64_t MaxLength) {
  // Must come before the dispatch on kind: the typed getters below would otherwise interpret
  // compressed or encrypted bytes as a plain value.
  if (Frame.Compressed || Frame.Encrypted) {
    return TSealedValue{Frame.Compressed, Frame.Encrypted, Frame.StoredSize()};
  }
  const TFrameKind kind = FrameKind(Frame.FrameType);
  switch (kind.family) {
    case TFrameFamily::kNone:
      if (Frame.FrameType == cfftUnknown) return std::monostate{};
      return ReadBytes(Frame, MaxLength);  // a custom kind: bytes the library gives no meaning
    case TFrameFamily::kText: {
      std::vector<TTextExcerpt> parts = Frame.GetTextExcerpts(MaxLength);
      TFrameText text;
      // The shorter list ends the loop, so excerpts without a named part are dropped.
      for (size_t i = 0; i < parts.size() && i < kind.parts.size(); ++i) {
        text.Parts.push_back({kind.parts[i], std::move(parts[i])});
      }
      return text;
    }
    case TFrameFamily::kInteger:
      return ReadInteger(Frame, kind);
    case TFrameFamily::kFloat:
      if (Frame.StoredSize() == 4) return Frame.GetFloat32();
      return Frame.GetFloat();
    case TFrameFamily::kDateTime:
      return CalendarFromDateTime(Frame.GetDateTime());
    case TFrameFamily::kFileTime: {
      TFileTimeValue value;  // an empty payload reads as 1601-01-01, as GetFileTime leaves it
      Frame.GetFileTime(value.Low, value.High);
      return value;
    }
    case TFrameFamily::kGUID:
      return Frame.GetGUID();
    case TFrameFamily::kBytes:
      return ReadBytes(Frame, MaxLength);
    case TFrameFamily::kFile: {
      int64_t end = 0;
      std::vector<TTextExcerpt> header = Frame.GetTextExcerpts(MaxLength, &end);
      // Guarantees three elements for the moves below; absent header fields become default
      // excerpts.
      header.resize(3);
      // With 100 stored bytes and a header ending at 30, the object's size is 70; the clamp stops
      // it going negative.
      return TEmbeddedFile{std::move(header[0]), std::move(header[1]), std::move(header[2]),
                           std::max<int64_t>(Frame.StoredSize() - end, 0)};
    }
  }
  return std::monostate{};
}

}  // namespace coffer
