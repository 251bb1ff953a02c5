// SPDX-License-Identifier: MIT
// How frames and payloads are held: frames from their container's storage, small payloads
// and opened windows held in place until a caller uses them as streams.
#include <gtest/gtest.h>

#include <coffer/Coffer.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_util.h"

namespace coffer::test {
namespace {

// One container of frames whose payloads straddle the in-place limit, sub-frames included.
void Fill(TCoffer& box) {
  for (int64_t size : {int64_t{0}, int64_t{1}, TFramePayload::kInlineCapacity,
                       TFramePayload::kInlineCapacity + 1, int64_t{5000}}) {
    TCofferFrame* f = box.AddFrame(u"f" + FromUtf8(std::to_string(size)));
    f->SetBytes(Pattern(static_cast<size_t>(size), static_cast<uint8_t>(size)));
    f->AddFrame(u"sub")->SetInteger32(static_cast<int32_t>(size));
  }
}

void ExpectFilled(TCoffer& box) {
  ASSERT_EQ(box.FrameCount(), 5);
  for (TCofferFrame* f : box.GetFrames()) {
    const auto size = static_cast<size_t>(std::stoi(ToUtf8(f->ID.substr(1))));
    SCOPED_TRACE(size);
    EXPECT_EQ(f->Stream.Size(), static_cast<int64_t>(size));
    EXPECT_EQ(f->GetBytes(), Pattern(size, static_cast<uint8_t>(size)));
    EXPECT_EQ(f->GetInteger32(u"sub"), static_cast<int32_t>(size));
    // The same bytes through the stream forms, which make the stream object.
    std::unique_ptr<TStream> window = f->GetStream();
    if (size == 0) {
      EXPECT_EQ(window, nullptr);
    } else {
      EXPECT_EQ(ReadAll(*window), Pattern(size, static_cast<uint8_t>(size)));
    }
    EXPECT_EQ(f->Stream->GetSize(), static_cast<int64_t>(size));
    EXPECT_EQ(f->Stream->GetPosition(), 0);
  }
}

TEST(FrameStorage, PayloadsOfEverySizeSurviveSaveLoadOpenAndAssign) {
  TCoffer original(u"TEST");
  Fill(original);
  TMemoryStream saved;
  ASSERT_EQ(original.SaveToStream(saved), cfrSuccess);
  const TBytes bytes = MemoryBytes(saved);

  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "load");
    TCoffer back(u"TEST");
    ASSERT_EQ(open ? back.OpenFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()))
                   : back.LoadFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())),
              cfrSuccess);
    // Saving before anything was used writes the very same bytes.
    TMemoryStream again;
    ASSERT_EQ(back.SaveToStream(again), cfrSuccess);
    EXPECT_EQ(MemoryBytes(again), bytes);
    TCoffer copy(u"TEST");
    copy.Assign(back);
    ExpectFilled(back);
    ExpectFilled(copy);
  }
}

// Names on both sides of the in-place limit, and one beyond Latin-1, read like Strings and
// survive copies, moves and a save in either name encoding.
TEST(FrameStorage, NamesReadLikeStringsOnBothSidesOfTheInPlaceLimit) {
  const String omega(3, u'\u03A9');
  const std::vector<String> names = {u"A",  u"n0000000",      String(11, u'x'), String(12, u'y'),
                                     omega, String(300, u'z')};
  for (const String& name : names) {
    SCOPED_TRACE(ToUtf8(name));
    TFrameName id(name);
    EXPECT_EQ(id.IsShort(), name.size() <= TFrameName::kInlineUnits);
    EXPECT_EQ(id, name);
    EXPECT_EQ(String(id), name);
    EXPECT_EQ(id.size(), name.size());
    EXPECT_EQ(id.c_str()[id.size()], u'\0');
    EXPECT_EQ(String(id.begin(), id.end()), name);
    EXPECT_EQ(id + u"->" + id, name + u"->" + name);
    EXPECT_LT(id, name + u"!");
    TFrameName copy = id;
    copy = copy;  // a self-assignment keeps the name
    TFrameName moved = std::move(copy);
    EXPECT_EQ(moved, id);
    EXPECT_TRUE(copy.empty());
    moved = u"other";
    EXPECT_EQ(moved, u"other");
    EXPECT_EQ(id, name);
  }
  EXPECT_EQ(TFrameName(), u"");
  EXPECT_EQ(TFrameName().c_str()[0], u'\0');

  for (TCofferFrameNameEncoding encoding : {cffneUnicode, cffneUTF8}) {
    TCoffer box(u"TEST");
    box.FrameNameEncoding = encoding;
    for (const String& name : names) box.AddFrame(name)->AddFrame(name)->SetInteger8(1);
    TMemoryStream saved;
    ASSERT_EQ(box.SaveToStream(saved), cfrSuccess);
    TCoffer back(u"TEST");
    saved.SetPosition(0);
    ASSERT_EQ(back.LoadFromStream(saved), cfrSuccess);
    ASSERT_EQ(back.FrameCount(), static_cast<int64_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(back.Frame(static_cast<int64_t>(i))->ID, names[i]);
      EXPECT_EQ(back.GetInteger8(names[i] + u"->" + names[i]), 1);
    }
  }
}

TEST(FrameStorage, FramesOutliveTheirContainerInAnotherList) {
  TCoffer target(u"TEST");
  auto source = std::make_unique<TCoffer>(u"TEST");
  Fill(*source);
  // Two frames move over; the source then goes with the rest.
  for (int i = 0; i < 2; ++i) {
    TCofferFrame* moved = source->GetFrames().back();
    source->GetFrames().pop_back();
    moved->Parent = &target;
    moved->Root = &target;
    moved->Index = target.GetFrames().size();
    target.GetFrames().push_back(moved);
  }
  source.reset();
  ASSERT_EQ(target.FrameCount(), 2);
  EXPECT_EQ(target.Frame(0)->GetBytes(), Pattern(5000, static_cast<uint8_t>(5000)));
  EXPECT_TRUE(target.DeleteFrame(int64_t{0}));
  EXPECT_EQ(target.Frame(0)->GetInteger32(u"sub"), TFramePayload::kInlineCapacity + 1);
  // A container emptied and filled again reuses its storage.
  target.DeleteAllFrames();
  Fill(target);
  ExpectFilled(target);
}

// Large containers hand their storage on to the next ones: two built side by side from what
// a third gave back must not share a block, and a container emptied and filled again gets
// storage that holds.
TEST(FrameStorage, StorageGivenBackServesLaterContainersWithoutSharing) {
  constexpr int kFrames = 40000;  // several of the largest chunks
  auto name = [](int box, int i) {
    return FromUtf8("b" + std::to_string(box) + "f" + std::to_string(i));
  };
  auto add = [&](TCoffer& box, int which, int i) {
    const int64_t value = int64_t{which} << 32 | i;
    box.AddFrame(name(which, i))->SetBytes(&value, sizeof value);
  };
  auto expect = [&](TCoffer& box, int which) {
    ASSERT_EQ(box.FrameCount(), kFrames);
    int wrong = 0;
    for (int i = 0; i < kFrames; ++i) {
      const TCofferFrame* f = box.Frame(i);
      int64_t value = 0;
      const TBytes bytes = box.Frame(i)->GetBytes();
      if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
      wrong += f->ID != name(which, i) || value != (int64_t{which} << 32 | i);
    }
    EXPECT_EQ(wrong, 0) << "container " << which;
  };
  {
    TCoffer first(u"TEST");
    for (int i = 0; i < kFrames; ++i) add(first, 0, i);
  }
  TCoffer a(u"TEST"), b(u"TEST");
  for (int i = 0; i < kFrames; ++i) add(a, 1, i), add(b, 2, i);
  expect(a, 1);
  expect(b, 2);
  a.DeleteAllFrames();
  TCoffer c(u"TEST");
  for (int i = 0; i < kFrames; ++i) add(a, 1, i), add(c, 3, i);
  expect(a, 1);
  expect(b, 2);
  expect(c, 3);
}

TEST(FrameStorage, PayloadReadsLikeAPointer) {
  TCofferFrame frame;
  frame.SetBytes(Ascii("abc"));
  EXPECT_TRUE(frame.Stream);
  EXPECT_FALSE(frame.Stream == nullptr);
  EXPECT_EQ(frame.Stream.MadeStream(), nullptr);  // still in place
  const uint32_t version = frame.Stream.Version();
  TMemoryStream* stream = frame.Stream.get();
  EXPECT_EQ(frame.Stream.Version(), version);  // making the stream keeps the payload
  EXPECT_EQ(frame.Stream.MadeStream(), stream);
  EXPECT_EQ(&*frame.Stream, stream);

  std::unique_ptr<TMemoryStream> taken(frame.Stream.release());
  EXPECT_EQ(MemoryBytes(*taken), Ascii("abc"));
  EXPECT_FALSE(frame.Stream);
  EXPECT_EQ(frame.Stream.get(), nullptr);
  EXPECT_EQ(frame.GetBytes(), TBytes());

  frame.Stream = std::move(taken);
  EXPECT_EQ(frame.GetBytes(), Ascii("abc"));
  frame.Stream.reset();
  EXPECT_EQ(frame.Stream.Size(), 0);
  frame.ResetPayloadToMemory();
  EXPECT_FALSE(frame.Stream) << "an empty payload holds no data";
  EXPECT_NE(frame.Stream.get(), nullptr);
  EXPECT_NE(frame.Stream.Version(), version);
}

TEST(FrameStorage, AnOpenedWindowUsedAsAStreamStillWatchesItsSource) {
  TempDir dir;
  {
    TCoffer box(u"TEST");
    Fill(box);
    ASSERT_EQ(box.SaveToFile(dir.Name("c.cofr")), cfrSuccess);
  }
  TCoffer box(u"TEST");
  ASSERT_EQ(box.OpenFile(dir.Name("c.cofr")), cfrSuccess);
  TCofferFrame* frame = box.Frame(4);
  EXPECT_TRUE(frame->IsVirtual());
  EXPECT_EQ(frame->Stream->GetSize(), 5000);
  std::unique_ptr<TStream> window = frame->GetStream();
  box.Close();
  uint8_t byte = 0;
  EXPECT_THROW(frame->Stream->Read(&byte, 1), Exception);
  EXPECT_THROW(box.Frame(3)->Stream->Read(&byte, 1), Exception);  // made after the close
  EXPECT_THROW(window->Read(&byte, 1), Exception);
}

}  // namespace
}  // namespace coffer::test
