// SPDX-License-Identifier: MIT
// A frame's content read through its seals: decrypted up front, inflated as it is read.
#include "coffer/FrameContent.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/platform/error.h"
#include "coffer/platform/temporary.h"
#include "src/frames/frame_crypt_output.h"

namespace coffer {
namespace {

constexpr int64_t kInflateBlock = 64 * 1024;

// Inflates a zlib stream as it is read. The inflated size is known once the end is reached
// (GetSize reads to it); a position behind the current one starts again from the source's
// beginning.
class InflatingReader : public TStream {
 public:
  InflatingReader(std::unique_ptr<TStream> source, int64_t limit)
      : FSource(std::move(source)), FLimit(limit), FIn(static_cast<size_t>(kInflateBlock)) {
    Restart();
  }
  ~InflatingReader() override {
    if (FActive) inflateEnd(&FZ);
  }

  int64_t Read(void* buffer, int64_t count) override {
    int64_t done = 0;
    auto* out = static_cast<Bytef*>(buffer);
    while (done < count && !FEnded) {
      if (FZ.avail_in == 0) {
        const int64_t n = FSource->Read(FIn.data(), kInflateBlock);
        if (n <= 0) Damaged();  // the payload ended before the zlib stream did
        FZ.next_in = FIn.data();
        FZ.avail_in = static_cast<uInt>(n);
      }
      const int64_t want = std::min<int64_t>(count - done, kInflateBlock);
      FZ.next_out = out + done;
      FZ.avail_out = static_cast<uInt>(want);
      const int rc = inflate(&FZ, Z_NO_FLUSH);
      const int64_t produced = want - FZ.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Damaged();
      if (rc == Z_BUF_ERROR && FZ.avail_in != 0 && produced == 0) Damaged();
      if (produced > FLimit - FPosition) {
        throw Exception("The payload inflates to more than " + std::to_string(FLimit) +
                        " bytes, the limit for decompressing (MaxInflateSize)");
      }
      done += produced;
      FPosition += produced;
      if (rc == Z_STREAM_END) {
        // Bytes after the zlib stream are damage too: nothing may hide behind it.
        uint8_t probe;
        if (FZ.avail_in != 0 || FSource->Read(&probe, 1) != 0) Damaged();
        FEnded = true;
        FSize = FPosition;
      }
    }
    return done;
  }

  int64_t Write(const void*, int64_t) override {
    throw Exception("The content of a frame is read-only.");
  }

  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = 0;
    if (origin == soCurrent) base = FPosition;
    if (origin == soEnd) base = GetSize();
    int64_t target;
    if (AddOverflows(base, offset, target) || target < 0)
      throw Exception("Invalid stream position");
    if (target < FPosition) Restart();
    Skip(target - FPosition);
    return FPosition;
  }

  int64_t GetSize() override {
    if (FSize < 0) {
      const int64_t keep = FPosition;
      Skip(INT64_MAX);
      Seek(keep, soBeginning);
    }
    return FSize;
  }

  const char* ClassName() const override { return "TInflatingReader"; }

 private:
  [[noreturn]] static void Damaged() {
    throw Exception("The compressed payload is damaged: it cannot be decompressed.");
  }

  void Restart() {
    if (FActive) inflateEnd(&FZ);
    FZ = z_stream{};
    // MAX_WBITS alone: the zlib wrapper only, as the frame transforms read it.
    FActive = inflateInit2(&FZ, MAX_WBITS) == Z_OK;
    if (!FActive) throw Exception("The decompressor could not be started.");
    FSource->Seek(0, soBeginning);
    FPosition = 0;
    FEnded = false;
  }

  // Reads and drops up to count bytes (fewer at the end).
  void Skip(int64_t count) {
    std::vector<uint8_t> scratch(static_cast<size_t>(std::min<int64_t>(count, kInflateBlock)));
    while (count > 0 && !FEnded) {
      const int64_t n = Read(scratch.data(), std::min<int64_t>(count, kInflateBlock));
      if (n == 0) break;
      count -= n;
    }
  }

  std::unique_ptr<TStream> FSource;
  const int64_t FLimit;
  std::vector<Bytef> FIn;
  z_stream FZ{};
  bool FActive = false;
  bool FEnded = false;
  int64_t FPosition = 0;
  int64_t FSize = -1;  // known once the end was reached
};

}  // namespace

std::unique_ptr<TStream> OpenFrameContent(TCofferFrame& Frame, TCofferKeyRing* Keys,
                                          std::string& Problem) {
  Problem.clear();
  std::unique_ptr<TStream> stored;
  if (Frame.Encrypted) {
    TCofferCryptBase* crypt = Keys != nullptr ? Keys->CryptToRead(Frame, "", Problem) : nullptr;
    if (crypt == nullptr) {
      if (Problem.empty()) Problem = "encrypted; no key given";
      return nullptr;
    }
    stored = detail::CryptOutputFor(Frame.StoredSize());
    if (Frame.StoredSize() > 0) {
      const TCofferCryptResult result = Frame.DecryptToStream(crypt, stored.get());
      if (result != kCryptOK) {
        Problem = CryptResultToText(result);
        return nullptr;
      }
    }
    stored->Seek(0, soBeginning);
  } else {
    // A watched window: it raises, rather than reads freed memory, once the frame is gone or
    // holds another payload.
    stored = Frame.GetStream();
    if (stored == nullptr) stored = std::make_unique<TMemoryStream>();
  }
  if (!Frame.Compressed) return stored;
  const int64_t limit = Frame.Root != nullptr ? Frame.Root->MaxInflateSize : kDefaultMaxInflateSize;
  return std::make_unique<InflatingReader>(std::move(stored), limit);
}

}  // namespace coffer
