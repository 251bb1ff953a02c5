// SPDX-License-Identifier: MIT
// What a payload answers without changing: its size, whether it is a window, its bytes in
// memory and a reader of its own; and that readers on several threads do not disturb each
// other.
#include <gtest/gtest.h>

#include <coffer/Coffer.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace coffer::test {
namespace {

const TBytes kSmall = Ascii("tiny");    // held in place
const TBytes kLarge = Pattern(300, 7);  // a memory stream of its own

// A container of every kind of payload a frame can hold, each frame named by its kind, and
// the same container saved to a file and opened, which holds them as windows.
class PayloadKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.AddFrame(u"small")->SetBytes(kSmall);
    memory_.AddFrame(u"large")->SetBytes(kLarge);
    memory_.AddFrame(u"empty")->SetBytes(TBytes());
    ASSERT_EQ(memory_.SaveToFile(file_), cfrSuccess);
    ASSERT_EQ(memory_.SaveToFile(copy_), cfrSuccess);
    ASSERT_EQ(opened_.OpenFile(file_), cfrSuccess);
  }

  TempDir dir_;
  const String file_ = dir_.Name("kinds.cofr");
  // The same bytes for a second reader: on Windows opened_ holds file_ against other opens.
  const String copy_ = dir_.Name("copy.cofr");
  TCoffer memory_{u"TEST"};
  TCoffer opened_{u"TEST"};
};

// What a reader could change: the payload's version, whether it has a stream object, the
// position of that stream, and the bytes.
struct Snapshot {
  uint32_t version;
  const TMemoryStream* stream;
  int64_t position;
  TBytes bytes;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Take(TCofferFrame& frame) {
  TMemoryStream* stream = frame.Stream.MadeStream();
  return {frame.Stream.Version(), stream, stream ? stream->GetPosition() : -1,
          ReadAll(*frame.Stream.OpenReader())};
}

TEST_F(PayloadKinds, ReadingLeavesThePayloadAsItWas) {
  TCofferFrame caller;  // a window onto the caller's stream
  auto callerStream = MemoryStreamOf(kLarge);
  ASSERT_NE(caller.SetStream(callerStream.get(), false), nullptr);
  TCofferFrame moved;  // a stream object, left away from position 0 by its user
  moved.SetBytes(kLarge);
  moved.Stream->SetPosition(17);

  struct Case {
    const char* name;
    TCofferFrame* frame;
    TBytes bytes;
  };
  const std::vector<Case> cases = {
      {"in place", memory_.FindFrame(u"small"), kSmall},
      {"memory stream", memory_.FindFrame(u"large"), kLarge},
      {"window held as its range", opened_.FindFrame(u"large"), kLarge},
      {"small window", opened_.FindFrame(u"small"), kSmall},
      {"window onto a caller's stream", &caller, kLarge},
      {"stream moved by its user", &moved, kLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCofferFrame& frame = *c.frame;
    const Snapshot before = Take(frame);
    EXPECT_EQ(before.bytes, c.bytes);

    const TFramePayload& payload = frame.Stream;
    EXPECT_EQ(payload.Size(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_FALSE(payload.IsEmpty());
    if (const auto view = payload.View()) {
      EXPECT_EQ(TBytes(view->begin(), view->end()), c.bytes);
    }
    // A reader has a position of its own: moving it moves nothing of the frame's.
    std::unique_ptr<TStream> reader = payload.OpenReader();
    reader->SetPosition(3);
    uint8_t byte = 0;
    ASSERT_EQ(reader->Read(&byte, 1), 1);
    EXPECT_EQ(byte, c.bytes[3]);
    EXPECT_EQ(Take(frame), before);

    // The getters and the CRC read the same way: no stream object is left behind for a
    // payload that had none.
    EXPECT_EQ(frame.GetBytes(), c.bytes);
    frame.GetText();
    frame.CalculateCRC32();
    Snapshot after = Take(frame);
    if (before.stream != nullptr) after.position = before.position;  // see the next test
    EXPECT_EQ(after, before);
  }
}

TEST(FramePayload, GettersLeaveAStreamObjectAtTheStart) {
  TCofferFrame frame;
  frame.SetBytes(kLarge);
  frame.Stream->SetPosition(17);
  frame.GetBytes();
  EXPECT_EQ(frame.Stream->GetPosition(), 0);
}

TEST_F(PayloadKinds, SaysWhetherItIsAWindow) {
  auto callerStream = MemoryStreamOf(kLarge);
  TCofferFrame caller;
  caller.SetStream(callerStream.get(), false);
  TCofferFrame fromFile;
  fromFile.SetStreamVirtualFromFile(copy_);
  TCofferFrame materialized;
  materialized.Assign(opened_.FindFrame(u"large"));
  TCofferFrame deflashed;
  deflashed.Assign(opened_.FindFrame(u"large"));
  ASSERT_TRUE(deflashed.Deflash());
  TCofferFrame* used = opened_.FindFrame(u"small");  // used as a stream, it stays a window
  used->Stream->GetSize();
  TCofferFrame virtualFrame;
  TCofferFrame* unbound = virtualFrame.AddFrameVirtual(u"V");

  struct Case {
    const char* name;
    const TCofferFrame* frame;
    bool window;
    const TStream* source;
  };
  const std::vector<Case> cases = {
      {"in place", memory_.FindFrame(u"small"), false, nullptr},
      {"memory stream", memory_.FindFrame(u"large"), false, nullptr},
      {"empty", memory_.FindFrame(u"empty"), false, nullptr},
      {"opened", opened_.FindFrame(u"large"), true, opened_.SourceStream},
      {"copy of an opened one", &materialized, true, opened_.SourceStream},
      {"used as a stream", used, true, opened_.SourceStream},
      {"deflashed", &deflashed, false, nullptr},
      {"caller's stream", &caller, true, callerStream.get()},
      {"virtual without a source", unbound, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame->Stream.IsWindow(), c.window);
    EXPECT_EQ(c.frame->IsVirtual(), c.window);
    EXPECT_EQ(c.frame->Stream.OpenWindow() != nullptr, c.window);
    EXPECT_EQ(c.frame->Stream.WindowSource(), c.source);
    // Bytes of its own are in memory; a window's are not the frame's.
    EXPECT_EQ(c.frame->Stream.Bytes() != nullptr, !c.window && !c.frame->Stream.IsEmpty());
  }
  EXPECT_TRUE(fromFile.Stream.IsWindow());
  EXPECT_FALSE(fromFile.Stream.View().has_value()) << "a file is read, not viewed";
}

TEST(FramePayload, AWindowOntoMemoryIsViewedInPlace) {
  TCoffer original(u"TEST");
  original.AddFrame(u"data")->SetBytes(kLarge);
  TMemoryStream saved;
  ASSERT_EQ(original.SaveToStream(saved), cfrSuccess);
  const TBytes bytes = MemoryBytes(saved);
  TCoffer opened(u"TEST");
  ASSERT_EQ(opened.OpenFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())), cfrSuccess);
  const TFramePayload& payload = opened.Frame(0)->Stream;
  ASSERT_TRUE(payload.IsWindow());
  const auto view = payload.View();
  ASSERT_TRUE(view.has_value());
  EXPECT_GE(view->data(), bytes.data());
  EXPECT_LE(view->data() + view->size(), bytes.data() + bytes.size());
  EXPECT_EQ(TBytes(view->begin(), view->end()), kLarge);
}

TEST_F(PayloadKinds, AnEmptyPayloadHoldsNoDataWhateverItWasMadeAs) {
  TCoffer closed(u"TEST");
  ASSERT_EQ(closed.OpenFile(copy_), cfrSuccess);
  TCofferFrame* gone = closed.FindFrame(u"large");
  closed.Close();

  const std::vector<std::pair<const char*, std::function<void(TCofferFrame&)>>> cases = {
      {"new frame", [](TCofferFrame&) {}},
      {"reset", [](TCofferFrame& f) { f.Stream.reset(); }},
      {"released", [](TCofferFrame& f) { delete f.Stream.release(); }},
      {"empty in place", [](TCofferFrame& f) { f.SetBytes(TBytes()); }},
      {"empty memory stream", [](TCofferFrame& f) { f.ResetPayloadToMemory(); }},
      {"empty stream given", [](TCofferFrame& f) { f.Stream = std::make_unique<TMemoryStream>(); }},
      {"opened empty window", [&](TCofferFrame& f) { f.Assign(opened_.FindFrame(u"empty")); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    TCofferFrame frame;
    make(frame);
    EXPECT_TRUE(frame.Stream.IsEmpty());
    EXPECT_FALSE(frame.Stream);
    EXPECT_TRUE(frame.Stream == nullptr);
    EXPECT_EQ(frame.Stream.Size(), 0);
    EXPECT_EQ(ReadAll(*frame.Stream.OpenReader()), TBytes());
    EXPECT_EQ(frame.GetBytes(), TBytes());
    // Once it holds bytes it tests true.
    frame.SetBytes(kSmall);
    EXPECT_TRUE(frame.Stream);
    EXPECT_FALSE(frame.Stream == nullptr);
  }
  // A window whose source was closed still claims its bytes, so that nothing reads as an empty
  // value or is saved as one: its reader says the source is gone.
  EXPECT_EQ(gone->Stream.Size(), static_cast<int64_t>(kLarge.size()));
  EXPECT_TRUE(gone->Stream);
  uint8_t byte = 0;
  EXPECT_THROW(gone->Stream.OpenReader()->Read(&byte, 1), Exception);
}

// Two threads read the payloads of different frames of one container at once: windows onto
// one file, in place and memory streams alike. Run under the thread sanitizer too.
TEST(FramePayload, TwoThreadsReadDifferentFramesAtOnce) {
  constexpr int kFrames = 200;
  TempDir dir;
  const String file = dir.Name("many.cofr");
  {
    TCoffer box(u"TEST");
    for (int i = 0; i < kFrames; ++i)
      box.AddFrame(u"f")->SetBytes(
          Pattern(static_cast<size_t>(i * 13 % 90), static_cast<uint8_t>(i)));
    ASSERT_EQ(box.SaveToFile(file), cfrSuccess);
  }
  TCoffer loaded(u"TEST");
  ASSERT_EQ(loaded.LoadFromFile(file), cfrSuccess);
  TCoffer opened(u"TEST");
  ASSERT_EQ(opened.OpenFile(file), cfrSuccess);

  for (TCoffer* box : {&loaded, &opened}) {
    std::vector<int> mismatches(2, 0);
    auto readHalf = [&](int half) {
      for (int round = 0; round < 20; ++round) {
        for (int i = half; i < kFrames; i += 2) {
          TCofferFrame& frame = *box->Frame(i);
          const TBytes want = Pattern(static_cast<size_t>(i * 13 % 90), static_cast<uint8_t>(i));
          if (frame.GetBytes() != want) ++mismatches[half];
          if (ReadAll(*frame.Stream.OpenReader()) != want) ++mismatches[half];
          if (frame.Stream.Size() != static_cast<int64_t>(want.size())) ++mismatches[half];
        }
      }
    };
    std::thread other(readHalf, 1);
    readHalf(0);
    other.join();
    EXPECT_EQ(mismatches, std::vector<int>(2, 0));
    if (box == &opened) {
      for (TCofferFrame* frame : box->GetFrames()) EXPECT_EQ(frame->Stream.MadeStream(), nullptr);
    }
  }
}

}  // namespace
}  // namespace coffer::test
