// SPDX-License-Identifier: MIT
// Helpers shared by the test suites: byte literals, the contents of streams and payloads,
// streams that misbehave on purpose, crypting objects, and scratch folders and files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferCryptBase.h"
#include "coffer/CofferFrames.h"
#include "coffer/platform/stream.h"

namespace coffer::test {

// ---- Byte literals ---------------------------------------------------------------------------

// The characters of text as bytes.
TBytes Ascii(std::string_view text);
// Pairs of hexadecimal digits as bytes ("6abe" gives 6A BE).
TBytes Hex(std::string_view hex);
// n bytes first, first + 1, ... (wrapping at 256).
TBytes Iota(size_t n, uint8_t first = 0);
// n bytes that do not repeat in short cycles and differ in every byte from seed to seed.
TBytes Pattern(size_t n, uint8_t seed);

// ---- Streams ---------------------------------------------------------------------------------

// Every byte of the stream, read from its start; the position is put back.
TBytes ReadAll(TStream& stream);
// The block of a memory stream, taken without reading through the stream.
TBytes MemoryBytes(TCustomMemoryStream& stream);
// Replaces the stream's bytes; the position is left at the end, as after writing.
void Fill(TMemoryStream& stream, const TBytes& bytes);
// A memory stream holding bytes, at position 0.
std::unique_ptr<TMemoryStream> MemoryStreamOf(const TBytes& bytes);

// A stream that is neither a memory nor a file stream: it reads and seeks, takes no writes,
// and leaves everything else to the base class. A read hands out at most `piece` bytes, as
// a pipe does; with failAfter >= 0, reading at or past that offset raises.
class TrickleStream : public TStream {
 public:
  explicit TrickleStream(TBytes bytes, int64_t piece = int64_t{1} << 30, int64_t failAfter = -1);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  const char* ClassName() const override { return "TrickleStream"; }

 private:
  TBytes FBytes;
  int64_t FPiece;
  int64_t FFailAfter;
  int64_t FPos = 0;
};

// A memory stream whose writes raise "No space left on device" once `allowed` bytes are
// written.
class FailingStream : public TMemoryStream {
 public:
  explicit FailingStream(int64_t allowed) : FAllowed(allowed) {}
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  int64_t FAllowed;
  int64_t FWritten = 0;
};

// ---- Frames ----------------------------------------------------------------------------------

// The bytes of the frame's payload; the position is put back.
TBytes PayloadOf(const TCofferFrame& frame);
// The same as a string, for readable comparisons with text.
std::string PayloadText(const TCofferFrame& frame);
// Gives the frame an in-memory payload of bytes at position 0 without any setter, so the
// frame type and flags stay as they were.
void SetRawPayload(TCofferFrame& frame, const TBytes& bytes);
// A new frame called id holding payload, added without any setter.
TCofferFrame* AddRaw(TCofferFramesBase& list, const String& id, const TBytes& payload);
// Whether the payload is a window onto another stream.
bool IsWindow(const TCofferFrame& frame);

// A fixture with a frame list that belongs to no container.
class FrameListTest : public ::testing::Test {
 protected:
  // A frame "F" holding bytes, added to parent (to the list when there is none).
  TCofferFrame* Add(const TBytes& bytes, TCofferFramesBase* parent = nullptr) {
    return AddRaw(parent != nullptr ? *parent : list, u"F", bytes);
  }
  TCofferFramesBase list;
};

inline const TLanguageID kEng{'e', 'n', 'g'};
inline const TLanguageID kDeu{'d', 'e', 'u'};

// A frame type no setter stamps, to show which setters keep the type.
inline constexpr uint8_t kUntouchedType = 77;

// A setter applied to a frame, the payload it stores and the frame type it leaves.
struct SetterCase {
  const char* name;
  std::function<TCofferFrame*(TCofferFrame&)> set;
  TBytes payload;
  uint8_t frameType;
};

// Applies each case to a frame of type kUntouchedType holding a longer, compressed and
// encrypted old payload, and expects the frame back, the new payload alone and plain, the
// frame type, and position 0.
void ExpectSetterCases(const std::vector<SetterCase>& cases);

// ---- Errors and crypting ---------------------------------------------------------------------

// The message of the coffer::Exception fn raises, "(nothing raised)" when it raises none.
std::string MessageOf(const std::function<void()>& fn);

// A DES or XOR crypting object, keyed unless key is empty.
std::unique_ptr<TCofferCryptBase> MakeCrypt(bool des, const String& key);

// ---- Files -----------------------------------------------------------------------------------

// The path as library text.
String NameOf(const std::filesystem::path& path);
TBytes FileBytes(const std::filesystem::path& path);
std::string FileText(const std::filesystem::path& path);
// Creates or replaces the file.
void WriteFile(const std::filesystem::path& path, const TBytes& bytes);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// A new, empty folder under the system's temporary folder, removed with everything in it
// when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "coffer-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return FPath; }
  std::filesystem::path operator/(const std::string& leaf) const { return FPath / leaf; }
  // The name of leaf in the folder as library text.
  String Name(const std::string& leaf) const { return NameOf(FPath / leaf); }

 private:
  std::filesystem::path FPath;
};

// A fixture with the name of one scratch file (not created) in a folder of its own.
class TempFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::filesystem::path path_ = dir_ / "file.bin";
  const String name_ = NameOf(path_);
};

}  // namespace coffer::test
