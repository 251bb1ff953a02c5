// SPDX-License-Identifier: MIT
#include "support/test_util.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferClassCryptXOR.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/error.h"
#include "coffer/platform/text.h"

namespace coffer::test {

namespace fs = std::filesystem;

// ---- Byte literals ---------------------------------------------------------------------------

TBytes Ascii(std::string_view text) { return TBytes(text.begin(), text.end()); }

// Parses two digits at a time in base 16. The bound i + 1 < size stops before an unpaired last
// digit, so "6ab" gives only 6A.
TBytes Hex(std::string_view hex) {
  TBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TBytes Iota(size_t n, uint8_t first) {
  TBytes v(n);
  // The sum is formed as size_t and cut to eight bits by the cast: first 250 with i = 10 is 260,
  // stored as 4.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TBytes Pattern(size_t n, uint8_t seed) {
  TBytes v(n);
  // The term i * 7 alone repeats every 256 bytes. Adding i >> 8 shifts each further block by one,
  // so with seed 0 offset 0 holds 0 and offset 256 holds 1.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// ---- Streams ---------------------------------------------------------------------------------

TBytes ReadAll(TStream& stream) {
  const int64_t position = stream.GetPosition();
  TBytes bytes(static_cast<size_t>(stream.GetSize()));
  stream.SetPosition(0);
  // An empty vector's data() may be null, so an empty stream is not read at all.
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(position);
  return bytes;
}

// Copies straight from the block, so the position is neither used nor moved. Bytes still waiting
// in an adapter's buffer do not appear, which lets tests see whether a flush has happened.
TBytes MemoryBytes(TCustomMemoryStream& stream) {
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  return TBytes(p, p + stream.GetSize());
}

void Fill(TMemoryStream& stream, const TBytes& bytes) {
  // Clearing first keeps the tail of longer old contents from surviving a shorter fill.
  stream.Clear();
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::unique_ptr<TMemoryStream> MemoryStreamOf(const TBytes& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  Fill(*stream, bytes);
  // Fill leaves the position at the end, where a first read would return nothing.
  stream->SetPosition(0);
  return stream;
}

TrickleStream::TrickleStream(TBytes bytes, int64_t piece, int64_t failAfter)
    : FBytes(std::move(bytes)), FPiece(piece), FFailAfter(failAfter) {}

// A read that starts before the failure offset is cut short there, and only the next one raises.
// With failAfter 10, position 8 and a large piece, a request for 5 returns 2 bytes; the read after
// that throws.
int64_t TrickleStream::Read(void* buffer, int64_t count) {
  if (FFailAfter >= 0 && FPos >= FFailAfter) throw Exception("Stream read error");
  int64_t n = std::min({count, FPiece, static_cast<int64_t>(FBytes.size()) - FPos});
  if (FFailAfter >= 0) n = std::min(n, FFailAfter - FPos);
  // The remaining count is negative when Seek has gone beyond the end; that counts as end of data
  // and must not reach memcpy as a huge size_t.
  if (n <= 0) return 0;
  std::memcpy(buffer, FBytes.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

int64_t TrickleStream::Write(const void*, int64_t) { return 0; }

// The result is not limited to the size, and an origin other than soBeginning or soCurrent counts
// from the end.
int64_t TrickleStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0
                       : origin == soCurrent ? FPos
                                             : static_cast<int64_t>(FBytes.size());
  FPos = base + offset;
  return FPos;
}

// A write is taken whole or not at all: with 5 allowed and 3 written, a write of 3 raises and
// stores nothing, while a write of 2 still fits. The total counts bytes written, not the stream's
// size, so overwriting uses up the allowance too.
int64_t FailingStream::Write(const void* buffer, int64_t count) {
  if (FWritten + count > FAllowed) throw Exception("No space left on device");
  FWritten += count;
  return TMemoryStream::Write(buffer, count);
}

// ---- Frames ----------------------------------------------------------------------------------

TBytes PayloadOf(const TCofferFrame& frame) { return ReadAll(*frame.Stream.OpenReader()); }

std::string PayloadText(const TCofferFrame& frame) {
  const TBytes bytes = PayloadOf(frame);
  return std::string(bytes.begin(), bytes.end());
}

void SetRawPayload(TCofferFrame& frame, const TBytes& bytes) {
  // The reset must come before the write, because a payload that is a window would pass the bytes
  // on to its source.
  frame.ResetPayloadToMemory();
  if (!bytes.empty()) frame.Stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  frame.Stream->SetPosition(0);
}

TCofferFrame* AddRaw(TCofferFramesBase& list, const String& id, const TBytes& payload) {
  TCofferFrame* frame = list.AddFrame(id);
  SetRawPayload(*frame, payload);
  return frame;
}

bool IsWindow(const TCofferFrame& frame) { return frame.Stream.IsWindow(); }

void ExpectSetterCases(const std::vector<SetterCase>& cases) {
  for (const SetterCase& c : cases) {
    // Adds the case's name to each failure reported in this pass of the loop.
    SCOPED_TRACE(c.name);
    TCofferFrame frame;
    frame.FrameType = kUntouchedType;
    // The old payload has to be longer than the new one, or a leftover tail would go unnoticed.
    SetRawPayload(frame, TBytes(40, 9));
    // The old payload was sealed: the new one is plain and must not be saved as sealed.
    frame.Compressed = frame.DataLengthIndicator = frame.Encrypted = true;
    frame.EncryptionMethod = 255;
    // Setters hand back the frame they were called on, so the address is compared and not the
    // contents.
    EXPECT_EQ(c.set(frame), &frame);
    EXPECT_EQ(PayloadOf(frame), c.payload);
    EXPECT_EQ(frame.FrameType, c.frameType);
    EXPECT_EQ(frame.Stream->GetPosition(), 0);
    EXPECT_FALSE(frame.Compressed || frame.DataLengthIndicator || frame.Encrypted);
    EXPECT_EQ(frame.EncryptionMethod, 0);
  }
}

// ---- Errors and crypting ---------------------------------------------------------------------

std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

std::unique_ptr<TCofferCryptBase> MakeCrypt(bool des, const String& key) {
  std::unique_ptr<TCofferCryptBase> crypt;
  if (des) {
    crypt = std::make_unique<TCofferCryptIndyDES>();
  } else {
    crypt = std::make_unique<TCofferCryptXOR>();
  }
  if (!key.empty()) crypt->SetKey(key);
  return crypt;
}

// ---- Files -----------------------------------------------------------------------------------

String NameOf(const fs::path& path) { return FromUtf8(path.string()); }

TBytes FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The streambuf iterators take each byte as it is, without skipping white space. A file that
  // cannot be opened gives an empty result, so emptiness alone does not prove that the file
  // exists.
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the file can be read back straight away.
void WriteFile(const fs::path& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir(std::string_view prefix) {
  const fs::path base = fs::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / (std::string(prefix) + "-" + std::to_string(random()));
    // create_directory returns false when the folder already exists, so an existing folder is
    // never adopted and later deleted; another random number is tried instead. Other errors throw
    // from this call.
    if (fs::create_directory(candidate)) {
      FPath = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no new temporary folder under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there and does not throw it out of
  // the destructor.
  fs::remove_all(FPath, ignored);
}

}  // namespace coffer::test
