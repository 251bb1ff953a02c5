// SPDX-License-Identifier: MIT
// Running out of memory reaches the caller as std::bad_alloc: a getter never answers it with
// an empty value, a transform never with a quiet failure. The allocations that fail are
// real ones: this test program replaces operator new with one that refuses, while a ceiling
// is set, every block at least as large as the ceiling.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/platform/stream.h"
#include "support/test_util.h"

namespace {

std::atomic<size_t> gCeiling{std::numeric_limits<size_t>::max()};

void* Allocate(size_t size) {
  if (size >= gCeiling.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace coffer {
namespace {

using namespace test;

// Allocations of at least `bytes` fail while the object lives.
class AllocationCeiling {
 public:
  explicit AllocationCeiling(size_t bytes) { gCeiling = bytes; }
  ~AllocationCeiling() { gCeiling = std::numeric_limits<size_t>::max(); }
  AllocationCeiling(const AllocationCeiling&) = delete;
  AllocationCeiling& operator=(const AllocationCeiling&) = delete;
};

constexpr size_t kLarge = 300000;       // characters or bytes of each large value
constexpr size_t kCeiling = 64 * 1024;  // far below what reading a large value needs

const String kLongText(kLarge, u'x');

struct GetterCase {
  const char* name;
  std::function<TCofferFrame*(TCofferFrame&)> set;
  std::function<void(TCofferFrame&)> get;
};

std::vector<GetterCase> GetterCases() {
  String s;
  TLanguageID language{};
  const TBytes large = Pattern(kLarge, 3);
  return {
      {"GetText", [](TCofferFrame& f) { return f.SetText(kLongText); },
       [](TCofferFrame& f) { f.GetText(); }},
      {"GetURL", [](TCofferFrame& f) { return f.SetURL(kLongText); },
       [](TCofferFrame& f) { f.GetURL(); }},
      {"GetDateTime", [](TCofferFrame& f) { return f.SetTextUTF8(kLongText); },
       [](TCofferFrame& f) { f.GetDateTime(); }},
      {"GetTextInformation",
       [](TCofferFrame& f) { return f.SetTextInformationUTF8(u"d", kLongText); },
       [s](TCofferFrame& f) mutable { f.GetTextInformation(s); }},
      {"GetComment", [](TCofferFrame& f) { return f.SetComment(kLongText, kEng, u"d"); },
       [s, language](TCofferFrame& f) mutable { f.GetComment(language, s); }},
      {"GetUserDefinedURLLink",
       [](TCofferFrame& f) { return f.SetUserDefinedURLLink(kLongText, u"d"); },
       [s](TCofferFrame& f) mutable { f.GetUserDefinedURLLink(s); }},
      {"GetUFID", [](TCofferFrame& f) { return f.SetUFID(u"owner", kLongText); },
       [s](TCofferFrame& f) mutable { f.GetUFID(s); }},
      {"GetBytes", [large](TCofferFrame& f) { return f.SetBytes(large); },
       [](TCofferFrame& f) { f.GetBytes(); }},
      {"GetGEOB", [large](TCofferFrame& f) { return f.SetGEOB(u"a/b", u"n", u"d", large); },
       [s](TCofferFrame& f) mutable {
         String mime, name;
         f.GetGEOB(mime, name, s);
       }},
      {"keyed GetText", [](TCofferFrame& f) { return f.SetText(kLongText); },
       [](TCofferFrame& f) { f.Parent->GetText(f.ID); }},
  };
}

// The first frame of coffer as a window: coffer saved into saved and opened in opened;
// nullptr when any step fails.
TCofferFrame* OpenedFirstFrame(TCoffer& coffer, TMemoryStream& saved, TCoffer& opened) {
  if (coffer.SaveToStream(saved) != 0) return nullptr;
  saved.SetPosition(0);
  if (opened.OpenStream(saved) != 0 || opened.FrameCount() == 0) return nullptr;
  TCofferFrame* frame = opened.Frame(0);
  return IsWindow(*frame) ? frame : nullptr;
}

// Every getter that builds its value in memory, on an in-memory payload and on a window
// onto an opened container's source.
TEST(OutOfMemory, GettersRaiseItInsteadOfAnsweringEmpty) {
  for (const GetterCase& c : GetterCases()) {
    SCOPED_TRACE(c.name);
    TCoffer coffer(u"EXMP");
    TCofferFrame* frame = coffer.AddFrame(u"F");
    ASSERT_NE(c.set(*frame), nullptr);
    const TBytes payload = PayloadOf(*frame);
    {
      AllocationCeiling ceiling(kCeiling);
      EXPECT_THROW(c.get(*frame), std::bad_alloc);
    }
    EXPECT_EQ(PayloadOf(*frame), payload);
    EXPECT_EQ(frame->Stream->GetPosition(), 0);

    TMemoryStream saved;
    TCoffer opened;
    TCofferFrame* window = OpenedFirstFrame(coffer, saved, opened);
    ASSERT_NE(window, nullptr);
    {
      AllocationCeiling ceiling(kCeiling);
      EXPECT_THROW(c.get(*window), std::bad_alloc);
    }
    EXPECT_EQ(PayloadOf(*window), payload);
  }
}

// A CRC that cannot be computed for want of memory is not a CRC of 0: a save would store
// it, a load would report a mismatch.
TEST(OutOfMemory, FrameCRCRaisesItInsteadOfAnsweringZero) {
  TCoffer coffer(u"EXMP");
  TCofferFrame* frame = coffer.AddFrame(u"F");
  ASSERT_NE(frame->SetBytes(Pattern(kLarge, 5)), nullptr);
  const uint32_t crc = frame->CalculateCRC32();
  TMemoryStream saved;
  TCoffer opened;
  TCofferFrame* window = OpenedFirstFrame(coffer, saved, opened);
  ASSERT_NE(window, nullptr);
  {
    AllocationCeiling ceiling(kCeiling);
    EXPECT_THROW(window->CalculateCRC32(), std::bad_alloc);
    EXPECT_THROW(window->CRC32Valid(), std::bad_alloc);
  }
  EXPECT_EQ(window->CalculateCRC32(), crc);
}

// Compressing and decompressing need buffers: without them the frame stays as it was and
// the caller learns why.
TEST(OutOfMemory, TransformsRaiseItAndKeepTheFrame) {
  const TBytes plain(kLarge, 7);
  TCoffer coffer(u"EXMP");
  TCofferFrame* frame = AddRaw(coffer, u"F", plain);
  {
    AllocationCeiling ceiling(1024);
    EXPECT_THROW(frame->Compress(), std::bad_alloc);
    EXPECT_THROW(coffer.CompressAllFrames(), std::bad_alloc);
  }
  EXPECT_FALSE(frame->Compressed);
  EXPECT_EQ(PayloadOf(*frame), plain);

  ASSERT_TRUE(frame->Compress());
  const TBytes packed = PayloadOf(*frame);
  {
    AllocationCeiling ceiling(1024);
    EXPECT_THROW(frame->DeCompress(), std::bad_alloc);
    EXPECT_THROW(coffer.DeCompressAllFrames(), std::bad_alloc);
    TMemoryStream out;
    EXPECT_THROW(frame->DeCompressToStream(out), std::bad_alloc);
  }
  EXPECT_TRUE(frame->Compressed);
  EXPECT_EQ(PayloadOf(*frame), packed);
  EXPECT_EQ(frame->Stream->GetPosition(), 0);
}

}  // namespace
}  // namespace coffer
