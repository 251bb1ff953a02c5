// SPDX-License-Identifier: MIT
// Which channel each kind of operation answers on: result codes for load, open and save,
// nullptr from setters, exceptions for misuse, and running out of memory as its own case.
// The guard that maps exceptions to those answers is tested on its own and through the
// entry points that rely on it.
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "coffer/CofferContainer.h"
#include "coffer/platform/error.h"
#include "src/base/guard.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// The compiler holds the entry points to their channel: these may not raise at all.
static_assert(noexcept(std::declval<TCoffer&>().SaveToStream(std::declval<TStream&>())));
static_assert(noexcept(std::declval<TCoffer&>().SaveToFile(String())));
static_assert(noexcept(std::declval<TCofferFrame&>().SetText(String())));
static_assert(noexcept(std::declval<TCofferFrame&>().SetBytes(TBytes())));
static_assert(
    noexcept(std::declval<TCofferFramesBase&>().WriteAllFrames(std::declval<TStream&>())));
// Loads, opens and getters let std::bad_alloc through; misuse raises.
static_assert(!noexcept(std::declval<TCofferFrame&>().GetStream()));
static_assert(!noexcept(std::declval<TCofferFrame&>().CalculateCRC32()));
static_assert(!noexcept(std::declval<TCoffer&>().LoadFromStream(std::declval<TStream&>())));
static_assert(!noexcept(std::declval<TCofferFramesBase&>().AddFrame(String())));
// Codes keep their numbers and pass as plain integers.
static_assert(std::is_same_v<std::underlying_type_t<TCofferResult>, int>);
static_assert(cfrNotCoffer == 15 && kCryptFinalFailed == -4);

template <class E>
int ThrowAs() {
  throw E("boom");
}

TEST(Guard, EveryExceptionBecomesTheFallbackAndOutOfMemoryFollowsThePolicy) {
  EXPECT_EQ(Guarded(7, [] { return 1; }), 1);
  EXPECT_EQ(Guarded(7, [] { return ThrowAs<std::runtime_error>(); }), 7);
  EXPECT_EQ(Guarded(7, [] { return ThrowAs<Exception>(); }), 7);
  EXPECT_EQ(Guarded(7, []() -> int { throw 42; }), 7);
  EXPECT_EQ(Guarded(7, []() -> int { throw std::bad_alloc(); }), 7);
  EXPECT_EQ(Guarded<OnOutOfMemory::kRaise>(7, [] { return ThrowAs<std::out_of_range>(); }), 7);
  EXPECT_THROW(Guarded<OnOutOfMemory::kRaise>(7, []() -> int { throw std::bad_alloc(); }),
               std::bad_alloc);
  bool ran = false;
  Guarded([&] {
    ran = true;
    throw std::runtime_error("dropped");
  });
  EXPECT_TRUE(ran);
  static_assert(noexcept(Guarded(0, [] { return 0; })));
  static_assert(!noexcept(Guarded<OnOutOfMemory::kRaise>(0, [] { return 0; })));
}

// Stream writes that fail in different ways: each save reports 6 and raises nothing.
class ThrowingSink : public TMemoryStream {
 public:
  explicit ThrowingSink(int kind) : FKind(kind) {}
  int64_t Write(const void*, int64_t) override {
    if (FKind == 0) throw std::bad_alloc();
    if (FKind == 1) throw Exception("Stream write error");
    throw std::runtime_error("anything else");
  }

 private:
  int FKind;
};

TEST(ErrorChannels, ASaveThatMeetsAnyExceptionAnswersWriteErrorAndRaisesNothing) {
  TCoffer coffer(u"EXMP");
  coffer.SetText(u"A", u"value");
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    ThrowingSink sink(kind);
    EXPECT_EQ(coffer.SaveToStream(sink), cfrErrorWritingFile);
    EXPECT_EQ(coffer.SaveToStream(sink, false, true), cfrErrorWritingFile);
  }
}

// A source that raises while a setter copies it: the setter answers nullptr and the frame
// keeps its payload and type; running out of memory is answered the same way.
class ThrowingSource : public TMemoryStream {
 public:
  ThrowingSource(bool outOfMemory) : FOutOfMemory(outOfMemory) { WriteBuffer("abcdef", 6); }
  int64_t Read(void*, int64_t) override {
    if (FOutOfMemory) throw std::bad_alloc();
    throw Exception("Stream read error");
  }

 private:
  bool FOutOfMemory;
};

TEST(ErrorChannels, ASetterThatFailsAnswersNullptrAndLeavesTheFrameAsItWas) {
  TCoffer coffer(u"EXMP");
  TCofferFrame* frame = coffer.SetInteger32(u"N", 5);
  for (bool outOfMemory : {false, true}) {
    ThrowingSource source(outOfMemory);
    EXPECT_EQ(frame->SetGEOB(u"text/plain", u"a.txt", u"", source), nullptr);
    EXPECT_EQ(frame->FrameType, cfftInteger32);
    EXPECT_EQ(frame->GetInteger32(), 5);
  }
}

}  // namespace
}  // namespace coffer
