// SPDX-License-Identifier: MIT
// Reading exact amounts from streams that may hand out fewer bytes per call than asked
// (windows, buffers, pipes) without being at their end, and keeping a stream's position.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "coffer/BufferedStream.h"
#include "coffer/platform/stream.h"

namespace coffer {

// Reads up to count bytes, as many as the stream has; fewer only at its end.
inline int64_t ReadUpTo(TStream& stream, void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = stream.Read(out + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// A fixed-width field: zero-filled first, so that the end of the stream yields zeros.
// Returns the bytes read.
inline int64_t ReadZeroFilled(TStream& stream, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(count));
  return ReadUpTo(stream, buffer, count);
}

// The string-terminator scanner of names and text payloads: the offset of the first unit
// (1 or 2 bytes, counted from data) that is all zero bytes, among the whole units of size
// bytes; -1 when there is none. A trailing partial unit is the caller's affair.
inline int64_t FindZeroUnit(const uint8_t* data, int64_t size, int unit) {
  if (size <= 0) return -1;
  if (unit == 1) {
    const void* hit = std::memchr(data, 0, static_cast<size_t>(size));
    return hit != nullptr ? static_cast<const uint8_t*>(hit) - data : -1;
  }
  for (int64_t i = 0; i + 1 < size; i += 2)
    if (data[i] == 0 && data[i + 1] == 0) return i;
  return -1;
}

// Puts stream back at position, best effort: a failed seek is left to the next read or write,
// which then fails and ends what it was part of.
inline void RestorePosition(TStream& stream, int64_t position) noexcept {
  try {
    stream.Seek(position, soBeginning);
  } catch (...) {
  }
}

// The same for a position that may not have been taken yet (nothing then).
inline void RestorePosition(TStream& stream, std::optional<int64_t> position) noexcept {
  if (position) RestorePosition(stream, *position);
}

// Puts a stream's position back when the scope ends (nothing for no stream). Event handlers,
// frame CRC checks and payload copies may read windows, which move the position of their
// source under the record reader, under the writer, or under a buffer of either.
class PositionGuard {
 public:
  explicit PositionGuard(TStream* stream) : FStream(stream) {
    if (FStream != nullptr) FPosition = FStream->GetPosition();
  }
  explicit PositionGuard(TStream& stream) : PositionGuard(&stream) {}
  ~PositionGuard() {
    if (FStream != nullptr) RestorePosition(*FStream, FPosition);
  }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  TStream* FStream;
  int64_t FPosition = 0;
};

// The stream under a buffer, or the stream itself: the one whose position a payload window
// onto it moves.
inline TStream& StreamUnderBuffer(TStream& stream) {
  auto* buffered = dynamic_cast<TBufferedStream*>(&stream);
  return buffered != nullptr ? buffered->WrappedStream() : stream;
}

}  // namespace coffer
