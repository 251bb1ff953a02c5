// SPDX-License-Identifier: MIT
// The transforms over all frames on several threads: whatever the thread count, the same
// saved bytes, the same exception and the same frames left as they were.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coffer/CofferCRC32.h"
#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/FrameTree.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// Text-like bytes: words from a small vocabulary, so zlib has something to find.
TBytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"coffer ", "frame ", "payload ", "zlib ", "stream ",
                                       "record ", "tree ",  "thread ",  "crc ",  "\n"};
  TBytes out;
  out.reserve(size);
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    for (const char* w = kWords[(x >> 16) % 10]; *w != 0 && out.size() < size; ++w) {
      out.push_back(static_cast<uint8_t>(*w));
    }
  }
  return out;
}

TBytes Zlib(const TBytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  TBytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

TCofferFrame* AddCompressed(TCofferFramesBase& list, const String& id, const TBytes& plain) {
  TCofferFrame* f = AddRaw(list, id, Zlib(plain));
  f->Compressed = true;
  f->DataLengthIndicator = true;
  f->DataLengthIndicatorValue = static_cast<int64_t>(plain.size());
  return f;
}

// Frames of every sort the transforms meet: nested, already compressed, with CRCs, empty,
// many small ones (several tasks' worth) and one past the size that deflates to a file.
void BuildMixedTree(TCoffer& box) {
  for (int i = 0; i < 500; ++i) {
    TCofferFrame* f = AddRaw(box, u"Small", Text(100 + (i * 37) % 3000, i));
    f->CRCWrite = i % 3 == 0;
    if (i % 50 == 0) AddRaw(*f, u"Empty", {});
    if (i % 70 == 0) AddCompressed(*f, u"Packed", Text(5000, 1000 + i));
    if (i % 90 == 0) {
      TCofferFrame* mid = AddRaw(*f, u"Mid", Text(20000, 2000 + i));
      AddRaw(*mid, u"Deep", Text(3000, 3000 + i))->CRCWrite = true;
    }
  }
  // Past what deflates in memory; mostly noise, so that level 9 gets through it quickly.
  static const TBytes large = [] {
    TBytes bytes = Pattern((8 << 20) + 4096, 77);
    const TBytes text = Text(1 << 20, 77);
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
  }();
  AddRaw(box, u"Large", large)->CRCWrite = true;
  AddRaw(box, u"Tail", Text(500, 78));
}

TBytes Saved(TCoffer& box) {
  TMemoryStream out;
  EXPECT_EQ(box.SaveToStream(out), 0);
  return MemoryBytes(out);
}

// A crypting class that can be cloned: adds a key byte to each byte. It raises for a payload
// that starts with "FAIL", and answers kCryptFinalFailed for one that starts with "BAD".
class CloneableCrypt : public TCofferCryptBase {
 public:
  CloneableCrypt() {
    EncryptionID = 0x42;
    EncryptionIDGUID.D1 = 0x1234;
  }
  void SetKey(const String& KeyANSIString) override {
    Key.assign(KeyANSIString.begin(), KeyANSIString.end());
  }
  TCofferCryptResult Encrypt(TStream* In, TStream* Out) override { return Run(In, Out, +1); }
  TCofferCryptResult Decrypt(TStream* In, TStream* Out) override { return Run(In, Out, -1); }
  std::unique_ptr<TCofferCryptBase> Clone() const override {
    auto copy = std::make_unique<CloneableCrypt>();
    copy->Key = Key;
    return copy;
  }

 private:
  TCofferCryptResult Run(TStream* In, TStream* Out, int sign) {
    if (In == nullptr) return kCryptNilInput;
    In->Seek(0, soBeginning);
    TBytes bytes = ReadAll(*In);
    if (bytes.empty()) return kCryptEmptyInput;
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4));
    if (head == "FAIL") throw Exception("the crypting class gave up");
    if (head.starts_with("BAD")) return kCryptFinalFailed;
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(bytes[i] + sign * Key[i % Key.size()]);
    }
    Out->SetSize(0);
    Out->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    Out->Seek(0, soBeginning);
    In->Seek(0, soBeginning);
    return kCryptOK;
  }
};

constexpr int kThreadCounts[] = {3, 8};

// Builds the tree with build, runs op with one thread and with each count of kThreadCounts,
// and expects the same message (empty: none) and the same saved container each time.
void ExpectSameAsOneThread(const std::function<void(TCoffer&)>& build,
                           const std::function<void(TCoffer&)>& op) {
  TCoffer serial(u"TEST");
  build(serial);
  serial.TransformThreads = 1;
  const std::string serialMessage = MessageOf([&] { op(serial); });
  const TBytes serialBytes = Saved(serial);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TCoffer box(u"TEST");
    build(box);
    box.TransformThreads = threads;
    EXPECT_EQ(MessageOf([&] { op(box); }), serialMessage);
    EXPECT_TRUE(Saved(box) == serialBytes);
  }
}

TEST(ParallelTransform, MixedTreeGivesTheBytesOfOneThread) {
  struct Case {
    const char* name;
    std::function<void(TCoffer&)> op;
  };
  const Case cases[] = {
      {"compress", [](TCoffer& b) { b.CompressAllFrames(); }},
      {"decompress", [](TCoffer& b) { b.DeCompressAllFrames(); }},
      {"compress, decompress",
       [](TCoffer& b) {
         b.CompressAllFrames();
         b.DeCompressAllFrames();
       }},
      {"decompress to files",
       [](TCoffer& b) {
         b.InflateToTemporaryFiles = true;
         b.CompressAllFrames();
         b.DeCompressAllFrames();
       }},
      {"encrypt with the container's object",
       [](TCoffer& b) {
         b.Crypt = std::make_unique<CloneableCrypt>();
         b.Crypt->SetKey(u"key");
         b.EncryptAllFrames();
       }},
      {"encrypt, decrypt with a given object",
       [](TCoffer& b) {
         CloneableCrypt crypt;
         crypt.SetKey(u"other");
         b.EncryptAllFrames(&crypt);
         b.DecryptAllFrames(&crypt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAsOneThread(BuildMixedTree, c.op);
  }
}

TEST(ParallelTransform, RoundTripRestoresEveryPayload) {
  TCoffer box(u"TEST");
  BuildMixedTree(box);
  box.TransformThreads = 4;
  box.DeCompressAllFrames();
  const TBytes plain = Saved(box);
  box.CompressAllFrames();
  EXPECT_FALSE(Saved(box) == plain);
  box.DeCompressAllFrames();
  EXPECT_TRUE(Saved(box) == plain);
}

// A frame in the middle of the tree that makes the transform fail, built by mark.
void BuildWithFailure(TCoffer& box, const std::function<void(TCofferFrame&)>& mark) {
  for (int i = 0; i < 900; ++i) {
    TCofferFrame* f = AddRaw(box, u"F", Text(500 + i, i));
    if (i == 450) mark(*f);
  }
}

TEST(ParallelTransform, FailuresStopWhereOneThreadStops) {
  struct Case {
    const char* name;
    std::function<void(TCofferFrame&)> mark;
    std::function<void(TCoffer&)> op;
  };
  const auto encrypt = [](TCoffer& b) {
    b.Crypt = std::make_unique<CloneableCrypt>();
    b.Crypt->SetKey(u"k");
    b.EncryptAllFrames();
  };
  const Case cases[] = {
      // Raises: the frames before are encrypted, those after untouched.
      {"crypting class raises", [](TCofferFrame& f) { SetRawPayload(f, Ascii("FAIL here")); },
       encrypt},
      // Answers a failure: that frame stays, the others go on.
      {"crypting class fails", [](TCofferFrame& f) { SetRawPayload(f, Ascii("BAD here")); },
       encrypt},
      {"GUID of another method",
       [](TCofferFrame& f) {
         f.Encrypted = true;
         f.EncryptionIDGUID.D1 = 0x9999;
       },
       [](TCoffer& b) {
         b.Crypt = std::make_unique<CloneableCrypt>();
         b.Crypt->SetKey(u"k");
         b.DecryptAllFrames();
       }},
      {"damaged compressed payload",
       [](TCofferFrame& f) {
         TBytes packed = Zlib(Text(4000, 5));
         packed[packed.size() / 2] ^= 0x55;
         SetRawPayload(f, packed);
         f.Compressed = true;
       },
       [](TCoffer& b) { b.DeCompressAllFrames(); }},
      {"compressed payload that inflates past the limit",
       [](TCofferFrame& f) {
         SetRawPayload(f, Zlib(TBytes(3 << 20, 'x')));
         f.Compressed = true;
       },
       [](TCoffer& b) {
         b.MaxInflateSize = 2 << 20;
         b.CompressAllFrames();
         b.DeCompressAllFrames();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAsOneThread([&](TCoffer& b) { BuildWithFailure(b, c.mark); }, c.op);
  }
}

// The inflation limit holds for all frames together, in tree order: wherever in the tree the
// budget runs out, the same frames are decompressed and the same error raised.
TEST(ParallelTransform, InflationLimitRunsOutAtTheSameFrame) {
  // Compressed once: zlib's level 9 is slow on text this repetitive.
  static const std::vector<TBytes> plain = [] {
    std::vector<TBytes> frames;
    for (int i = 0; i < 200; ++i) {
      frames.push_back(Text(5000 + 1000 * (i % 7), i));
      if (i % 40 == 0) frames.push_back(Text(100000, i));
    }
    return frames;
  }();
  static const std::vector<TBytes> packed = [] {
    std::vector<TBytes> frames;
    for (const TBytes& p : plain) frames.push_back(Zlib(p));
    return frames;
  }();
  const auto build = [](TCoffer& b) {
    for (size_t i = 0; i < packed.size(); ++i) {
      TCofferFrame* f = AddRaw(b, u"F", packed[i]);
      f->Compressed = true;
      f->DataLengthIndicator = true;
      f->DataLengthIndicatorValue = static_cast<int64_t>(plain[i].size());
    }
  };
  for (const int64_t limit : {int64_t{0}, int64_t{30000}, int64_t{700000}, int64_t{1} << 30}) {
    for (const bool toFiles : {false, true}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + (toFiles ? " to files" : ""));
      ExpectSameAsOneThread(build, [&](TCoffer& b) {
        b.MaxInflateSize = limit;
        b.InflateToTemporaryFiles = toFiles;
        b.DeCompressAllFrames();
      });
    }
  }
}

TEST(ParallelTransform, CrcCheckFindsTheSameMismatchesInOrder) {
  TCoffer box(u"TEST");
  BuildMixedTree(box);
  box.SetWriteCRC32ForFrames(true);
  TMemoryStream saved;
  ASSERT_EQ(box.SaveToStream(saved), 0);
  TCoffer loaded(u"TEST");
  saved.Seek(0, soBeginning);
  ASSERT_EQ(loaded.LoadFromStream(saved), 0);
  // Damage every 61st payload after loading, and the large one that the workers check: the
  // check must name exactly those.
  std::vector<TCofferFrame*> damaged;
  int n = 0;
  ForEachFrame(loaded, [&](TCofferFrame& f) {
    if ((++n % 61 == 0 || f.StoredSize() >= (8 << 20)) && f.StoredSize() > 0) {
      TBytes bytes = PayloadOf(f);
      bytes[0] ^= 1;
      SetRawPayload(f, bytes);
      damaged.push_back(&f);
    }
  });
  ASSERT_GT(damaged.size(), 5u);
  for (int threads : {1, 4}) {
    loaded.TransformThreads = threads;
    const TCofferCRCReport report = loaded.CheckCRCs();
    ASSERT_EQ(report.Mismatches.size(), damaged.size()) << threads;
    for (size_t i = 0; i < damaged.size(); ++i) {
      EXPECT_EQ(report.Mismatches[i].Frame, damaged[i]);
      EXPECT_EQ(report.Mismatches[i].Computed,
                CRC32(PayloadOf(*damaged[i]).data(), PayloadOf(*damaged[i]).size()));
    }
  }
}

TEST(ParallelTransform, SaveTakesLargeFrameCRCsOnWorkers) {
  // Large payloads in memory have their CRCs taken by the workers before the records are
  // written; one replaced while the save runs (here from its progress event) gets the CRC of
  // its new bytes, never the one taken before.
  const auto build = [](TCoffer& box) {
    for (int i = 0; i < 4; ++i) {
      TCofferFrame* f = AddRaw(box, u"Large", Pattern((3 << 19) + i, static_cast<uint32_t>(i)));
      AddRaw(*f, u"Small", Text(100, i));
    }
    box.SetWriteCRC32ForFrames(true);
  };
  TCoffer serial(u"TEST");
  build(serial);
  serial.TransformThreads = 1;
  const TBytes serialBytes = Saved(serial);
  TCoffer box(u"TEST");
  build(box);
  box.TransformThreads = 4;
  EXPECT_TRUE(Saved(box) == serialBytes);

  TCofferFrame* last = box.Frame(3);
  const TBytes replacement = Pattern(static_cast<size_t>(last->StoredSize()), 99);
  bool replaced = false;
  box.OnProgress = [&](TCoffer&, TCofferProgressType, double) {
    if (!replaced) SetRawPayload(*last, replacement), replaced = true;
  };
  const TBytes saved = Saved(box);
  ASSERT_TRUE(replaced);
  TCoffer loaded(u"TEST");
  TMemoryStream in;
  in.WriteBuffer(saved.data(), static_cast<int64_t>(saved.size()));
  in.Seek(0, soBeginning);
  ASSERT_EQ(loaded.LoadFromStream(in), 0);
  const TCofferCRCReport report = loaded.CheckCRCs();
  EXPECT_EQ(report.FramesChecked, 8);
  EXPECT_TRUE(report.Mismatches.empty());
  EXPECT_TRUE(PayloadOf(*loaded.Frame(3)) == replacement);
}

// Events reach the caller's thread only, whatever the workers do.
TEST(ParallelTransform, EventsComeFromTheCallingThread) {
  TCoffer box(u"TEST");
  BuildMixedTree(box);
  box.TransformThreads = 4;
  const std::thread::id caller = std::this_thread::get_id();
  int foreign = 0;
  double lastProgress = -1;
  bool inOrder = true;
  box.OnFramesChanged = [&](const TFramesChange&) {
    if (std::this_thread::get_id() != caller) ++foreign;
  };
  box.OnProgress = [&](TCoffer&, TCofferProgressType, double progress) {
    if (std::this_thread::get_id() != caller) ++foreign;
    if (progress < lastProgress) inOrder = false;
    lastProgress = progress;
  };
  box.CompressAllFrames();
  box.SetWriteCRC32ForFrames(true);
  Saved(box);
  box.CheckCRCs();
  box.DeCompressAllFrames();
  EXPECT_EQ(foreign, 0);
  EXPECT_TRUE(inOrder);
  EXPECT_GE(lastProgress, 0);
}

}  // namespace
}  // namespace coffer
