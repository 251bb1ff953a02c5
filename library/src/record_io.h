// State shared by the frame-record reader and writer while they recurse over a frame tree,
// and the little-endian field helpers of the container format.
//
// The reader and writer recurse through public per-list operations (LoadFrame,
// LoadFrameData1/2, WriteAllFrames), whose signatures carry only a stream. What one level
// hands to the next (the tracked position, the region a record must fit in, the nesting
// depth, the open-mode source) travels in these objects, reachable from the container.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "coffer/BufferedStream.h"
#include "coffer/CofferContainer.h"
#include "stream_read.h"

namespace coffer {

struct TCofferRecordReader {
  TStream* Stream = nullptr;        // the stream records are parsed from
  TStream* WindowSource = nullptr;  // what open-mode payload windows bind to
  std::weak_ptr<const void> Alive;  // liveness token handed to those windows
  int64_t StreamSize = 0;
  int64_t Pos = 0;        // position in Stream, tracked so that records need not ask for it
  int64_t RegionEnd = 0;  // the next record must end here or before
  int RecordVersion = 2;  // 0 (names only), 1 or 2
  bool UTF8Names = false;
  bool OpenMode = false;
  // The frame whose sub-records come next, and its nesting depth (top-level frames are 1).
  const TCofferFramesBase* DepthOwner = nullptr;
  int OwnerDepth = 0;
  TBytes NameBytes;  // reused for every name
};

struct TCofferRecordWriter {
  TStream* Stream = nullptr;
  // The stream the bytes end up in (under a buffer): a payload window onto it moves its
  // position when read, which the writer puts back.
  TStream* Target = nullptr;
  int64_t Pos = 0;          // position in Stream
  int64_t HeaderStart = 0;  // where the container's header began (for progress)
  int ListDepth = 0;        // depth of the list being written (the container's is 0)
  bool TrackCRC = false;
  uint32_t CRC = 0xFFFFFFFF;  // register over every byte written after the header
  // Set up by SaveToFile for the SaveDataToStream it is about to call.
  bool Prepared = false;
  // Payload windows onto this stream are listed in Moved with their offset in the output.
  TStream* MovedSource = nullptr;
  std::vector<std::pair<TCofferFrame*, int64_t>> Moved;
  TBytes Scratch;    // the record header being assembled
  TBytes CopyBlock;  // for payloads that are not in memory; grows to 1 MiB at most
};

// Record layout of a container version: 0 (names only), 1, or 2 (versions 2 and up).
inline int RecordVersionOf(uint8_t MajorVersion) {
  return MajorVersion == 0 ? 0 : (MajorVersion == 1 ? 1 : 2);
}

// The stream under a buffer, or the stream itself.
inline TStream* UnderlyingStream(TStream& stream) {
  auto* buffered = dynamic_cast<TBufferedStream*>(&stream);
  return buffered != nullptr ? &buffered->WrappedStream() : &stream;
}

// Points a slot at a value for the lifetime of the object, then restores it.
template <class T>
class ScopedSlot {
 public:
  ScopedSlot(T*& slot, T* value) : FSlot(slot), FOld(slot) { slot = value; }
  ~ScopedSlot() { FSlot = FOld; }
  ScopedSlot(const ScopedSlot&) = delete;
  ScopedSlot& operator=(const ScopedSlot&) = delete;

 private:
  T*& FSlot;
  T* FOld;
};

inline uint64_t LoadLE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void StoreLE(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace coffer
