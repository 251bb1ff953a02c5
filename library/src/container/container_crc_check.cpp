// SPDX-License-Identifier: MIT
// Checking every CRC of a container. An opened container's source is read once, front to
// back in large blocks, feeding the container CRC and each frame's CRC from the same bytes:
// a multi-gigabyte file then costs one sequential read instead of one per frame plus one for
// the container.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "coffer/CofferCRC32.h"
#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "src/base/guard.h"
#include "src/base/parallel.h"
#include "src/base/stream_read.h"
#include "src/storage/parallel_frames.h"

namespace coffer {

namespace {

// Large enough that the per-read cost vanishes, small enough to stay in the cache.
constexpr int64_t kCheckBlockSize = int64_t{1} << 20;

// A frame whose payload is checked from the source during the pass.
struct PayloadRange {
  size_t order;  // position in the walk, for reporting in walk order
  int64_t start;
  int64_t end;
  uint32_t crc = 0xFFFFFFFF;
};

// A frame's CRC checked on its own. Unlike CalculateCRC32, a payload that cannot be read
// raises instead of giving a CRC that would be taken for damage.
// Reads nothing but the payload unless the frame has an object stream: safe on any thread
// then.
uint32_t FrameCRC(TCofferFrame& frame) {
  if (!frame.IsVirtual() && frame.SourceGEOBStream() == nullptr) return frame.CalculateCRC32();
  uint32_t crc = 0xFFFFFFFF;
  if (frame.StoredSize() > 0) CRC32UpdateFromStream(*frame.Stream.OpenReader(), crc);
  if (TStream* object = frame.SourceGEOBStream(); object != nullptr && object->GetSize() > 0) {
    object->Seek(0, soBeginning);
    CRC32UpdateFromStream(*object, crc);
  }
  return crc ^ 0xFFFFFFFF;
}

}  // namespace

TCofferCRCReport TCoffer::CheckCRCs() {
  TCofferCRCReport report;
  std::vector<TCofferFrame*> frames;  // frames with a CRC, in walk order
  ForEachFrame(*this, [&frames](TCofferFrame& frame) {
    if (frame.CRCPresent) frames.push_back(&frame);
  });
  report.FramesChecked = static_cast<int64_t>(frames.size());
  std::vector<uint32_t> computed(frames.size());
  std::vector<bool> done(frames.size(), false);

  TStream* source = FOpenMode ? SourceStream : nullptr;
  if (source != nullptr && PositionInStream >= 0) {
    // Puts the source back where it stood, as every other reader of the source does.
    PositionGuard restore(*source);
    const int64_t sourceSize = source->GetSize();
    // The same region the open-time check covers.
    int64_t containerEnd = sourceSize;
    if (Size >= kCofferHeaderFixedSize && Size <= sourceSize - PositionInStream) {
      containerEnd = PositionInStream + Size;
    }
    const bool containerCRC = CRC.FCRCPresent;

    // Payloads still read from the source; the rest (replaced since the open, or in the
    // way of another payload, which a sound file never has) are checked on their own.
    std::vector<PayloadRange> ranges;
    for (size_t i = 0; i < frames.size(); ++i) {
      TCofferFrame& frame = *frames[i];
      const int64_t size = frame.StoredSize();
      if (size > 0 && frame.IsVirtual() && frame.SourceGEOBStream() == nullptr &&
          frame.Size == size && frame.PositionInStream >= FRecordsStart &&
          frame.PositionInStream <= sourceSize - size) {
        ranges.push_back({i, frame.PositionInStream, frame.PositionInStream + size});
      }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const PayloadRange& a, const PayloadRange& b) { return a.start < b.start; });
    std::vector<PayloadRange> disjoint;
    disjoint.reserve(ranges.size());
    for (const PayloadRange& r : ranges) {
      if (disjoint.empty() || r.start >= disjoint.back().end) disjoint.push_back(r);
    }
    ranges.swap(disjoint);

    const int64_t begin = containerCRC || ranges.empty() ? FRecordsStart : ranges.front().start;
    int64_t end = containerCRC ? std::max<int64_t>(containerEnd, FRecordsStart) : FRecordsStart;
    if (!ranges.empty()) end = std::max(end, ranges.back().end);

    uint32_t crc = 0xFFFFFFFF;
    size_t next = 0;  // the first range not finished yet
    if (begin < end) {
      std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(kCheckBlockSize)]);
      source->Seek(begin, soBeginning);
      int64_t pos = begin;
      while (pos < end) {
        const int64_t n = source->Read(block.get(), std::min(kCheckBlockSize, end - pos));
        if (n <= 0) break;  // the source ends early: what was read stands, as at open
        const int64_t blockEnd = pos + n;
        if (containerCRC && pos < containerEnd) {
          const int64_t upTo = std::min(blockEnd, containerEnd);
          CRC32Update(block.get(), static_cast<size_t>(upTo - pos), crc);
        }
        while (next < ranges.size() && ranges[next].start < blockEnd) {
          PayloadRange& r = ranges[next];
          const int64_t from = std::max(r.start, pos);
          const int64_t to = std::min(r.end, blockEnd);
          CRC32Update(block.get() + (from - pos), static_cast<size_t>(to - from), r.crc);
          if (r.end > blockEnd) break;
          ++next;
        }
        pos = blockEnd;
      }
    }
    for (const PayloadRange& r : ranges) {
      computed[r.order] = r.crc ^ 0xFFFFFFFF;
      done[r.order] = true;
    }
    if (containerCRC) {
      CRC.FCRCStatus = (crc ^ 0xFFFFFFFF) == CRC.FCRC32Value ? cfcrcsValid : cfcrcsInvalid;
    } else {
      CRC.FCRCStatus = cfcrcsUnknown;  // nothing to check against: not a mismatch
    }
  }

  // The frames checked on their own, in walk order. A CRC runs about as fast as memory can
  // be read, so only large payloads go to the workers: for a small one, handing it over costs
  // more than checking it, and this thread checks it while the workers read the large ones.
  // A frame whose object stream is read as well (a stream with one position) stays here too.
  std::vector<size_t> pending, large;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (done[i]) continue;
    pending.push_back(i);
    if (frames[i]->StoredSize() >= detail::kWorkerCRCMinSize &&
        frames[i]->SourceGEOBStream() == nullptr)
      large.push_back(i);
  }
  const unsigned threads = detail::TransformThreadsOf(*this);
  size_t next = 0;  // the next pending frame this thread checks
  const auto checkHereUpTo = [&](size_t end) {
    for (; next < pending.size() && pending[next] < end; ++next)
      computed[pending[next]] = FrameCRC(*frames[pending[next]]);
  };
  if (threads > 1 && !large.empty()) {
    detail::RunInOrder<uint32_t>(
        threads, detail::RunsOfOne(large.size()),
        [&](size_t k) { return FrameCRC(*frames[large[k]]); },
        [&](size_t k, uint32_t crc) {
          checkHereUpTo(large[k]);  // what raises first in walk order is what is raised
          computed[large[k]] = crc;
          ++next;
        });
  }
  checkHereUpTo(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    if (computed[i] != frames[i]->CRC32Value) report.Mismatches.push_back({frames[i], computed[i]});
  }
  report.ContainerCRC = CRC.FCRCPresent ? CRC.FCRCStatus : cfcrcsUnknown;
  return report;
}

}  // namespace coffer
