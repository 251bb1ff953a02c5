// SPDX-License-Identifier: MIT
// Keyless payload transforms: zlib compression and decompression, and deflashing a virtual
// payload into memory. Each builds the new payload completely before it replaces the old one.
#include <zlib.h>

#ifdef COFFER_USE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/FrameTree.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/temporary.h"
#include "src/base/parallel.h"
#include "src/base/stream_read.h"
#include "src/records/record_layout.h"
#include "src/storage/list_extra.h"
#include "src/storage/parallel_frames.h"
#include "src/storage/payload_io.h"

namespace coffer {
namespace {

using payload::TakeTemporaryFile;

// zlib counts in 32-bit units; blocks stay well below that.
constexpr int64_t kZlibBlock = kCopyBlockSize;

std::unique_ptr<Bytef[]> NewBuffer(int64_t size) {
  return std::make_unique_for_overwrite<Bytef[]>(static_cast<size_t>(size));
}

class DeflateStream {
 public:
  DeflateStream() = default;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  ~DeflateStream() {
    if (FActive) deflateEnd(&FZ);
  }
  bool Init() {
    // Level 9, 32 KiB window, memory level 8: the stored payload starts with 78 DA.
    FActive =
        deflateInit2(&FZ, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return FActive;
  }
  z_stream FZ{};

 private:
  bool FActive = false;
};

class InflateStream {
 public:
  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (FActive) inflateEnd(&FZ);
  }
  bool Init() {
    // MAX_WBITS alone: the zlib wrapper only; raw deflate and gzip data are refused.
    FActive = inflateInit2(&FZ, MAX_WBITS) == Z_OK;
    return FActive;
  }
  z_stream FZ{};

 private:
  bool FActive = false;
};

// Deflated output past this many bytes goes on to a temporary file: a compressed payload
// costs bounded memory whatever its size.
constexpr int64_t kDeflatedInMemory = 8 * kZlibBlock;

// A transform's output: in memory while small, then in a nameless temporary file.
class SpillingOutput {
 public:
  void Write(const void* bytes, int64_t count) {
    if (!FFile && FMemory->GetSize() + count > kDeflatedInMemory) {
      FFile = std::make_unique<TTemporaryFileStream>();
      FFile->WriteBuffer(FMemory->Memory(), FMemory->GetSize());
      FMemory->Clear();
    }
    if (FFile) {
      FFile->WriteBuffer(bytes, count);
    } else {
      FMemory->WriteBuffer(bytes, count);
    }
  }
  int64_t Size() { return FFile ? FFile->GetSize() : FMemory->GetSize(); }
  // Makes the output the frame's payload; a file goes to the frame's slot for it, which
  // fileSlot() gives.
  template <class FileSlot>
  void MoveInto(TCofferFrame& frame, FileSlot&& fileSlot) {
    if (FFile) {
      const int64_t size = FFile->GetSize();
      TakeTemporaryFile(frame, std::move(FFile), size, fileSlot());
      return;
    }
    FMemory->Seek(0, soBeginning);
    frame.Stream = std::move(FMemory);  // a window goes, its source stays
  }

 private:
  std::unique_ptr<TMemoryStream> FMemory = std::make_unique<TMemoryStream>();
  std::unique_ptr<TTemporaryFileStream> FFile;
};

// Deflates all `total` bytes of source (from position 0) into sink. False when the source
// ends early or zlib fails; stream errors raise.
bool DeflateTo(TStream& source, int64_t total, SpillingOutput& sink) {
  DeflateStream deflater;
  if (!deflater.Init()) return false;
  z_stream& z = deflater.FZ;

  const int64_t inSize = std::clamp<int64_t>(total, 1, kZlibBlock);
  const int64_t outSize = std::clamp<int64_t>(
      static_cast<int64_t>(deflateBound(&z, static_cast<uLong>(inSize))), 64, kZlibBlock);
  auto in = NewBuffer(inSize);
  auto out = NewBuffer(outSize);

  source.Seek(0, soBeginning);
  int64_t consumed = 0;
  int flush = Z_NO_FLUSH;
  bool finished = false;
  while (flush != Z_FINISH) {
    const int64_t n = std::min(inSize, total - consumed);
    if (n > 0) {
      if (ReadUpTo(source, in.get(), n) != n) return false;  // never compress a truncated payload
      consumed += n;
    }
    flush = consumed == total ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.get();
      z.avail_out = static_cast<uInt>(outSize);
      const int rc = deflate(&z, flush);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
      if (rc == Z_STREAM_END) finished = true;
      const int64_t produced = outSize - z.avail_out;
      if (produced > 0) sink.Write(out.get(), produced);
    } while (z.avail_out == 0);
  }
  return finished;
}

// Input and output blocks for inflating one payload. Small payloads get small blocks: a 1 MiB
// buffer per tiny frame costs more than it saves.
struct InflateBuffers {
  explicit InflateBuffers(TStream& source)
      : inSize(std::clamp<int64_t>(source.GetSize(), 1, kZlibBlock)),
        outSize(std::clamp<int64_t>(inSize * 4, 4096, kZlibBlock)),
        in(NewBuffer(inSize)),
        out(NewBuffer(outSize)) {}
  const int64_t inSize;
  const int64_t outSize;
  std::unique_ptr<Bytef[]> in;
  std::unique_ptr<Bytef[]> out;
};

// Raised when inflating would pass the container's MaxInflateSize. A transform in memory
// cannot hold more; a payload that claims more is a bomb or needs a raised limit, and either
// way the frame stays as it was. With several frames inflated in one operation the limit
// holds for all of them together (whole is false once some of it is used).
class InflateLimitExceeded : public Exception {
 public:
  InflateLimitExceeded(int64_t limit, bool whole, bool inMemory)
      : Exception((whole ? "The payload inflates to more than " + std::to_string(limit) + " bytes"
                         : "The payloads inflate to more than " + std::to_string(limit) +
                               " bytes in all") +
                  (inMemory ? ", the limit for decompressing in memory (MaxInflateSize)"
                            : ", the limit for decompressing (MaxInflateSize)")) {}
};

// Raised when the bytes that frames inflated at once may share (see InflatedOutput) run
// out: the frame is then inflated again on its own, where the exact limit is known.
struct SharedBudgetSpent {};

// Counts what an inflater hands out and passes it to the sink, up to the budget; limit is
// what the budget was carved from, for the message.
class InflatedOutput {
 public:
  // With pool, every byte is also taken from it, and SharedBudgetSpent raised when it has
  // too few left.
  InflatedOutput(TStream& sink, int64_t budget, int64_t limit, std::atomic<int64_t>* pool = nullptr)
      : FSink(sink),
        FMemory(dynamic_cast<TMemoryStream*>(&sink)),
        FBudget(budget),
        FLimit(limit),
        FPool(pool) {}
  void Write(const Bytef* bytes, int64_t count) {
    if (count <= 0) return;
    if (count > FBudget - FTotal) {
      const bool inMemory = dynamic_cast<TTemporaryFileStream*>(&FSink) == nullptr;
      throw InflateLimitExceeded(FLimit, FBudget >= FLimit, inMemory);
    }
    if (FMemory != nullptr) GrowWithinBudget(count);
    if (FPool != nullptr) {
      int64_t left = FPool->load();
      do {
        if (left < count) throw SharedBudgetSpent{};
      } while (!FPool->compare_exchange_weak(left, left - count));
    }
    FTotal += count;
    FSink.WriteBuffer(bytes, count);
  }
  int64_t Total() const { return FTotal; }

 private:
  // A memory sink grows by half its size, as memory streams do, but never past what the
  // budget lets it hold: a payload refused at the limit then costs the limit, not the next
  // growth step beyond it.
  void GrowWithinBudget(int64_t count) {
    const int64_t end = FMemory->GetPosition() + count;
    const int64_t capacity = FMemory->Capacity();
    if (end <= capacity) return;
    int64_t most;
    if (AddOverflows(FMemory->GetPosition(), FBudget - FTotal, most)) most = INT64_MAX;
    FMemory->SetCapacity(std::max(end, std::min(capacity + capacity / 2, most)));
  }

  TStream& FSink;
  TMemoryStream* const FMemory;  // the sink, when it is a memory stream
  const int64_t FBudget;
  const int64_t FLimit;
  std::atomic<int64_t>* const FPool;
  int64_t FTotal = 0;
};

// zlib's inflater: the reference, and the only one on platforms without a faster one.
bool ZlibInflateTo(TStream& source, InflatedOutput& sink) {
  InflateStream inflater;
  if (!inflater.Init()) return false;
  z_stream& z = inflater.FZ;

  InflateBuffers buffers(source);
  const int64_t inSize = buffers.inSize, outSize = buffers.outSize;
  auto& in = buffers.in;
  auto& out = buffers.out;

  source.Seek(0, soBeginning);
  for (;;) {
    if (z.avail_in == 0) {
      const int64_t n = source.Read(in.get(), inSize);
      if (n <= 0) return false;  // the input ended before the zlib stream did
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(outSize);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const int64_t produced = outSize - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    // Z_BUF_ERROR with input left and no output is no progress at all: give up rather
    // than loop.
    if (rc == Z_BUF_ERROR && z.avail_in != 0 && produced == 0) return false;
    sink.Write(out.get(), produced);
    if (rc == Z_STREAM_END) break;
  }
  if (z.avail_in != 0) return false;
  uint8_t probe;
  return source.Read(&probe, 1) == 0;
}

#ifdef COFFER_USE_ISAL
// True for the two header bytes of a zlib stream that ISA-L inflates exactly as zlib does:
// deflate with the full 32 KiB window, a valid check value, no preset dictionary. Every
// payload the library compresses starts so (78 DA). Anything else goes to zlib, so that odd
// and corrupt streams are judged by one inflater only.
bool PlainZlibHeader(const uint8_t header[2]) {
  const unsigned cmf = header[0], flg = header[1];
  return cmf == 0x78 && ((cmf << 8) | flg) % 31 == 0 && (flg & 0x20) == 0;
}

// ISA-L's inflater, about twice as fast as zlib's on x86-64; same contract as ZlibInflateTo.
// It checks the Adler-32 trailer itself (ISAL_ZLIB).
bool IsalInflateTo(TStream& source, InflatedOutput& sink) {
  InflateBuffers buffers(source);
  const int64_t inSize = buffers.inSize, outSize = buffers.outSize;
  auto& in = buffers.in;
  auto& out = buffers.out;
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_ZLIB;

  source.Seek(0, soBeginning);
  bool inputEnded = false;
  for (;;) {
    // ISA-L takes input ahead into its own buffer, so an empty input may still leave output
    // to come: read on, and give up only when a call with no new input makes no progress.
    if (state->avail_in == 0 && !inputEnded) {
      const int64_t n = source.Read(in.get(), inSize);
      inputEnded = n <= 0;
      state->next_in = in.get();
      state->avail_in = static_cast<uint32_t>(std::max<int64_t>(n, 0));
    }
    const uint32_t inBefore = state->avail_in;
    state->next_out = out.get();
    state->avail_out = static_cast<uint32_t>(outSize);
    const int rc = isal_inflate(state.get());
    if (rc < 0 || rc == ISAL_NEED_DICT) return false;
    const int64_t produced = outSize - state->avail_out;
    sink.Write(out.get(), produced);
    if (state->block_state == ISAL_BLOCK_FINISH) break;
    // The input ended before the zlib stream did, or nothing moves at all.
    if (produced == 0 && state->avail_in == inBefore && (inputEnded || inBefore != 0)) {
      return false;
    }
  }
  // Bytes after the stream may sit in ISA-L's bit buffer as well as in the input.
  if (state->avail_in != 0 || state->read_in_length != 0) return false;
  uint8_t probe;
  return source.Read(&probe, 1) == 0;
}
#endif

// Inflates the one zlib stream that source holds (from position 0) and writes the output to
// sink at its position. False for anything but exactly one complete zlib stream: data that
// is not zlib, damaged, truncated, or followed by further bytes (the payload format has
// nothing after the stream, so trailing bytes mean the payload is not what it claims).
// More than budget bytes of output raise InflateLimitExceeded (naming limit); inflated
// counts the bytes written. With pool, see InflatedOutput.
bool InflateTo(TStream& source, TStream& sinkStream,
               int64_t budget = std::numeric_limits<int64_t>::max(), int64_t limit = -1,
               int64_t* inflated = nullptr, std::atomic<int64_t>* pool = nullptr) {
  InflatedOutput sink(sinkStream, budget, limit < 0 ? budget : limit, pool);
  struct Count {
    InflatedOutput& sink;
    int64_t* inflated;
    ~Count() {
      if (inflated != nullptr) *inflated = sink.Total();
    }
  } count{sink, inflated};
#ifdef COFFER_USE_ISAL
  uint8_t header[2];
  source.Seek(0, soBeginning);
  if (ReadUpTo(source, header, 2) == 2 && PlainZlibHeader(header)) {
    return IsalInflateTo(source, sink);
  }
#endif
  return ZlibInflateTo(source, sink);
}

int64_t InflateLimit(const TCofferFrame& frame) {
  return frame.Root != nullptr ? frame.Root->MaxInflateSize : kDefaultMaxInflateSize;
}

// An empty memory stream for the inflated payload of frame, with room for what it will
// likely inflate to: the data length field where the frame has one, else four times the
// stored size. One block from the start spares the copies and page faults of growing, and
// lets a large one be backed by large pages. The guess is only a reservation: it never
// passes what deflate can make of the stored bytes, the budget, or kInflateReserveCap, and
// FitInflated gives back what the payload did not use.
std::unique_ptr<TMemoryStream> InflateSink(const TCofferFrame& frame, int64_t budget) {
  constexpr int64_t kInflateReserveMin = int64_t{1} << 20;
  constexpr int64_t kInflateReserveCap = int64_t{256} << 20;
  constexpr int64_t kDeflateMaxRatio = 1032;  // deflate's best: 258 bytes per 2 bits
  auto sink = std::make_unique<TMemoryStream>();
  const int64_t stored = frame.StoredSize();
  if (stored <= 0 || stored > kInflateReserveCap) return sink;
  int64_t expected = frame.DataLengthIndicator ? frame.DataLengthIndicatorValue : stored * 4;
  expected = std::min({expected, stored * kDeflateMaxRatio, budget, kInflateReserveCap});
  if (expected >= kInflateReserveMin) {
    try {
      sink->SetCapacity(expected);
    } catch (const std::bad_alloc&) {  // no room for the guess: grow as the bytes come
    }
  }
  return sink;
}

// Gives back the room InflateSink reserved beyond what the payload took.
void FitInflated(TMemoryStream& sink) {
  if (sink.Capacity() - sink.GetSize() > sink.GetSize() / 8) sink.SetCapacity(sink.GetSize());
}

// Makes packed (the deflated form of total bytes) the frame's payload.
template <class FileSlot>
void CommitCompressed(TCofferFrame& frame, SpillingOutput& packed, int64_t total,
                      FileSlot&& fileSlot) {
  packed.MoveInto(frame, fileSlot);
  frame.DataLengthIndicatorValue = total;
  frame.Compressed = true;
  frame.DataLengthIndicator = true;
}

// Compress and CompressIfSmaller: with onlyIfSmaller, a payload whose record would not get
// shorter (the data length field included) is left as it is. fileSlot() gives the frame's
// slot for a file behind its payload.
template <class FileSlot>
TCompressResult CompressFrame(TCofferFrame& frame, bool onlyIfSmaller, FileSlot fileSlot) {
  std::optional<int64_t> oldPosition;
  try {
    const int64_t total = frame.StoredSize();
    if (total <= 0) return TCompressResult::kFailed;
    oldPosition = frame.Stream->GetPosition();
    SpillingOutput packed;
    if (!DeflateTo(*frame.Stream, total, packed) || packed.Size() <= 0) {
      RestorePosition(*frame.Stream, oldPosition);
      return TCompressResult::kFailed;
    }
    const int64_t added = frame.DataLengthIndicator ? 0 : layout::kDataLengthFieldSize;
    if (onlyIfSmaller && packed.Size() + added >= total) {
      RestorePosition(*frame.Stream, oldPosition);
      return TCompressResult::kNotSmaller;
    }
    CommitCompressed(frame, packed, total, fileSlot);
    return TCompressResult::kCompressed;
  } catch (const std::bad_alloc&) {  // out of memory is an error, not a failed transform
    if (frame.Stream != nullptr) RestorePosition(*frame.Stream, oldPosition);
    throw;
  } catch (const std::exception&) {
    if (frame.Stream != nullptr) RestorePosition(*frame.Stream, oldPosition);
    return TCompressResult::kFailed;
  }
}

// What a worker makes of one frame for CompressAllFrames: the deflated payload, or nothing
// where Compress() would fail.
std::optional<SpillingOutput> DeflatePayload(const TCofferFrame& frame) {
  try {
    const int64_t total = frame.StoredSize();
    if (total <= 0) return std::nullopt;
    const std::unique_ptr<TStream> reader = frame.Stream.OpenReader();
    SpillingOutput packed;
    if (!DeflateTo(*reader, total, packed) || packed.Size() <= 0) return std::nullopt;
    return packed;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What a worker makes of one frame for DeCompressAllFrames. Until it is put in place it
// holds its bytes of the shared pool, and gives them back when dropped.
struct InflatedPayload {
  enum State { kFailed, kInflated, kOnItsOwn };
  explicit InflatedPayload(std::atomic<int64_t>& pool) : pool(&pool) {}
  InflatedPayload(InflatedPayload&& other) noexcept
      : state(other.state),
        output(std::move(other.output)),
        size(other.size),
        pool(other.pool),
        held(std::exchange(other.held, 0)) {}
  InflatedPayload& operator=(InflatedPayload&&) = delete;
  ~InflatedPayload() { Release(); }
  void Release() { pool->fetch_add(std::exchange(held, 0)); }

  State state = kFailed;
  std::unique_ptr<TStream> output;  // a TMemoryStream, or a TTemporaryFileStream
  int64_t size = 0;
  std::atomic<int64_t>* pool;
  int64_t held = 0;  // bytes taken from pool
};

InflatedPayload InflatePayload(const TCofferFrame& frame, std::atomic<int64_t>& pool) {
  InflatedPayload result(pool);
  if (frame.StoredSize() <= 0) return result;
  const bool toFile = frame.Root != nullptr && frame.Root->InflateToTemporaryFiles;
  int64_t inflated = 0;
  try {
    const std::unique_ptr<TStream> reader = frame.Stream.OpenReader();
    std::unique_ptr<TStream> sink;
    if (toFile) {
      sink = std::make_unique<TTemporaryFileStream>();
    } else {
      sink = InflateSink(frame, pool.load());
    }
    const bool ok =
        InflateTo(*reader, *sink, std::numeric_limits<int64_t>::max(), -1, &inflated, &pool);
    result.held = inflated;
    if (!ok) {
      result.Release();
      return result;
    }
    if (!toFile) FitInflated(static_cast<TMemoryStream&>(*sink));
    result.state = InflatedPayload::kInflated;
    result.output = std::move(sink);
    result.size = inflated;
  } catch (const SharedBudgetSpent&) {
    result.held = inflated;
    result.Release();
    result.state = InflatedPayload::kOnItsOwn;
  } catch (const std::bad_alloc&) {
    pool.fetch_add(inflated);
    throw;
  } catch (const std::exception&) {  // as DeCompress: the frame stays compressed
    result.held = inflated;
    result.Release();
  }
  return result;
}

// Makes a worker's inflated output the frame's payload, as DeCompress does.
void CommitInflated(TCofferFrame& frame, InflatedPayload& item,
                    std::unique_ptr<TStream>& fileSlot) {
  item.held = 0;  // the bytes now count against the budget itself
  if (auto* file = dynamic_cast<TTemporaryFileStream*>(item.output.get())) {
    item.output.release();
    TakeTemporaryFile(frame, std::unique_ptr<TTemporaryFileStream>(file), item.size, fileSlot);
  } else {
    item.output->Seek(0, soBeginning);
    frame.Stream =
        std::unique_ptr<TMemoryStream>(static_cast<TMemoryStream*>(item.output.release()));
  }
  frame.Compressed = false;
  frame.DataLengthIndicator = false;
}

}  // namespace

bool TCofferFrame::Compress() {
  const auto fileSlot = [this]() -> auto& { return Extra().file; };
  return CompressFrame(*this, false, fileSlot) == TCompressResult::kCompressed;
}

TCompressResult TCofferFrame::CompressIfSmaller() {
  const auto fileSlot = [this]() -> auto& { return Extra().file; };
  return CompressFrame(*this, true, fileSlot);
}

bool TCofferFrame::DeCompress() {
  int64_t budget = InflateLimit(*this);
  return DeCompress(budget);
}

bool TCofferFrame::DeCompress(int64_t& Budget) {
  std::optional<int64_t> oldPosition;
  try {
    if (StoredSize() <= 0) return false;
    oldPosition = Stream->GetPosition();
    const int64_t limit = InflateLimit(*this);
    int64_t inflated = 0;
    if (Root != nullptr && Root->InflateToTemporaryFiles) {
      // On disk: the payload becomes a window over the file, which the frame owns.
      auto file = std::make_unique<TTemporaryFileStream>();
      if (!InflateTo(*Stream, *file, Budget, limit, &inflated)) {
        RestorePosition(*Stream, oldPosition);
        return false;
      }
      TakeTemporaryFile(*this, std::move(file), inflated, Extra().file);
    } else {
      std::unique_ptr<TMemoryStream> unpacked = InflateSink(*this, Budget);
      if (!InflateTo(*Stream, *unpacked, Budget, limit, &inflated)) {
        RestorePosition(*Stream, oldPosition);
        return false;
      }
      FitInflated(*unpacked);
      unpacked->Seek(0, soBeginning);
      Stream = std::move(unpacked);
    }
    Budget -= inflated;
    Compressed = false;
    DataLengthIndicator = false;  // DataLengthIndicatorValue keeps its last value
    return true;
  } catch (const std::bad_alloc&) {  // out of memory is an error, not a failed transform
    if (Stream != nullptr) RestorePosition(*Stream, oldPosition);
    throw;
  } catch (const InflateLimitExceeded&) {
    if (Stream != nullptr) RestorePosition(*Stream, oldPosition);
    throw;
  } catch (const std::exception&) {
    if (Stream != nullptr) RestorePosition(*Stream, oldPosition);
    return false;
  }
}

bool TCofferFrame::DeCompressToStream(TStream& UnCompressedStream) {
  try {
    if (StoredSize() <= 0) return false;
    bool ok;
    if (&UnCompressedStream == Stream.get()) {
      // Appending to the payload while reading it would corrupt both: inflate aside first
      // (in memory, so within the limit).
      TMemoryStream unpacked;
      ok = InflateTo(*Stream, unpacked, InflateLimit(*this));
      if (ok) {
        UnCompressedStream.Seek(0, soEnd);
        unpacked.Seek(0, soBeginning);
        UnCompressedStream.CopyFrom(unpacked, 0);
      }
    } else {
      ok = InflateTo(*Stream, UnCompressedStream);
    }
    Stream->Seek(0, soBeginning);
    return ok;
  } catch (const std::bad_alloc&) {
    if (Stream != nullptr) RestorePosition(*Stream, 0);
    throw;
  } catch (const InflateLimitExceeded&) {
    if (Stream != nullptr) RestorePosition(*Stream, 0);
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCofferFrame::Deflash() {
  const std::unique_ptr<TVirtualMemoryStream> window = Stream.OpenWindow();
  if (window == nullptr) return false;
  auto copy = std::make_unique<TMemoryStream>();
  window->SaveToStream(*copy);  // read errors reach the caller; the frame stays virtual
  if (copy->GetSize() != window->GetSize()) throw Exception("Stream read error");
  copy->Seek(0, soBeginning);
  Stream = std::move(copy);  // frees the window only, never its source
  return true;
}

void TCofferFramesBase::CompressFrames(
    const std::vector<TCofferFrame*>& Frames, bool OnlyIfSmaller, int Threads,
    const std::function<void(size_t Index, TCompressResult Result)>& OnResult) {
  const auto report = [&OnResult](size_t i, TCompressResult result) {
    if (OnResult) OnResult(i, result);
  };
  const unsigned threads = detail::TransformThreadCount(Threads);
  if (threads <= 1 || Frames.size() < 2) {
    for (size_t i = 0; i < Frames.size(); ++i) {
      TCofferFrame& frame = *Frames[i];
      report(i, OnlyIfSmaller      ? frame.CompressIfSmaller()
                : frame.Compress() ? TCompressResult::kCompressed
                                   : TCompressResult::kFailed);
    }
    return;
  }
  detail::RunInOrder<std::optional<SpillingOutput>>(
      threads, detail::RunsOfFrames(Frames),
      [&Frames](size_t i) { return DeflatePayload(*Frames[i]); },
      [&](size_t i, std::optional<SpillingOutput>& packed) {
        TCofferFrame& frame = *Frames[i];
        TCompressResult result = TCompressResult::kFailed;
        if (packed) {
          // As CompressFrame decides it.
          const int64_t total = frame.StoredSize();
          const int64_t added = frame.DataLengthIndicator ? 0 : layout::kDataLengthFieldSize;
          if (OnlyIfSmaller && packed->Size() + added >= total) {
            result = TCompressResult::kNotSmaller;
          } else {
            const auto fileSlot = [&frame]() -> auto& { return frame.Extra().file; };
            CommitCompressed(frame, *packed, total, fileSlot);
            result = TCompressResult::kCompressed;
          }
        }
        report(i, result);
      });
}

void TCofferFramesBase::CompressAllFrames() {
  const unsigned threads = detail::TransformThreadsOf(*this);
  if (threads <= 1) {
    ForEachFrame(*this, [](TCofferFrame& frame) {
      if (!frame.Compressed) frame.Compress();
    });
    return;
  }
  CompressFrames(
      detail::FramesToTransform(*this, [](const TCofferFrame& f) { return !f.Compressed; }), false,
      static_cast<int>(threads));
}

void TCofferFramesBase::DeCompressFrames(
    const std::vector<TCofferFrame*>& Frames, int64_t& Budget, int Threads,
    const std::function<void(size_t Index, bool Decompressed)>& OnResult,
    const std::function<void(size_t Index, const Exception& Error)>& OnError) {
  const auto decompressOne = [&](size_t i) {
    bool done = false;
    try {
      done = Frames[i]->DeCompress(Budget);
    } catch (const Exception& e) {
      if (!OnError) throw;
      OnError(i, e);
      return;
    }
    if (OnResult) OnResult(i, done);
  };
  const unsigned threads = detail::TransformThreadCount(Threads);
  if (threads <= 1 || Frames.size() < 2) {
    for (size_t i = 0; i < Frames.size(); ++i) decompressOne(i);
    return;
  }

  // The frames inflating at once share what is left of the budget after the frames before
  // them: pool is that minus what the frames in flight took so far. A frame that finds too
  // little there is inflated again on its own, once the frames before it are done, with the
  // budget exactly as the one-by-one run would have it.
  const std::vector<size_t> runs = detail::RunsOfFrames(Frames);
  std::atomic<int64_t> pool{Budget};
  detail::OrderedPipeline<detail::RunResult<InflatedPayload>> pipeline(
      threads, runs.size() - 1, 2 * static_cast<size_t>(threads), [&](size_t run) {
        return detail::PrepareRun<InflatedPayload>(
            runs[run], runs[run + 1], [&](size_t i) { return InflatePayload(*Frames[i], pool); });
      });
  for (size_t run = 0; run + 1 < runs.size(); ++run) {
    detail::RunResult<InflatedPayload> result = pipeline.Take();
    for (size_t k = 0; k < result.items.size(); ++k) {
      const size_t i = runs[run] + k;
      InflatedPayload& item = result.items[k];
      if (item.state == InflatedPayload::kOnItsOwn) {
        // The rest of this run and all work ahead is dropped; from here the frames of this
        // run go one by one.
        pipeline.Pause();
        result.items.clear();
        result.error = nullptr;
        for (size_t j = i; j < runs[run + 1]; ++j) decompressOne(j);
        pool.store(Budget);
        pipeline.Resume();
        break;
      }
      const bool done = item.state == InflatedPayload::kInflated;
      if (done) {
        CommitInflated(*Frames[i], item, Frames[i]->Extra().file);
        Budget -= item.size;
      }
      if (OnResult) OnResult(i, done);
    }
    if (result.error) std::rethrow_exception(result.error);
  }
}

void TCofferFramesBase::DeCompressAllFrames() {
  // A frame past the inflation limit stays compressed and the others go on; the first such
  // error is raised at the end, so that the caller learns of it.
  // One limit for the whole walk: the frames inflate into memory together.
  std::exception_ptr firstError;
  int64_t budget = Root != nullptr ? Root->MaxInflateSize : kDefaultMaxInflateSize;
  const unsigned threads = detail::TransformThreadsOf(*this);
  if (threads <= 1) {
    ForEachFrame(*this, [&firstError, &budget](TCofferFrame& frame) {
      if (!frame.Compressed) return;
      try {
        frame.DeCompress(budget);
      } catch (const Exception&) {
        if (!firstError) firstError = std::current_exception();
      }
    });
  } else {
    DeCompressFrames(
        detail::FramesToTransform(*this, [](const TCofferFrame& f) { return f.Compressed; }),
        budget, static_cast<int>(threads), {}, [&firstError](size_t, const Exception&) {
          if (!firstError) firstError = std::current_exception();
        });
  }
  if (firstError) std::rethrow_exception(firstError);
}

void TCofferFramesBase::DeflashAllFrames() {
  // Every frame that can be copied is copied; the first read error is raised at the end,
  // so that a caller never takes a tree that still depends on its source for a free one.
  std::exception_ptr firstError;
  ForEachFrame(*this, [&firstError](TCofferFrame& frame) {
    try {
      frame.Deflash();
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  });
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace coffer
