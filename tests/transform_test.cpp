// SPDX-License-Identifier: MIT
// Compression, decompression and deflash of frame payloads, one frame and whole trees.
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/stream.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;
using ::testing::HasSubstr;

// The bytes depend only on size and seed, so tests call this again to get the expected value
// instead of keeping a copy. With seed 1 the state becomes 0x41C67EA6 on the first step, so the
// first 16 bytes are all 0x41.
TBytes Compressible(size_t size, uint32_t seed = 1) {
  // Compressible but not trivial: runs of pseudo-random bytes.
  TBytes out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    // The state advances once per 16 bytes, which gives the runs that make the data shrink. The
    // arithmetic is unsigned, so the overflow wraps in a defined way.
    if (i % 16 == 0) x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// zlib itself, as an independent encoder and decoder. windowBits 15: zlib, -15: raw
// deflate, 31: gzip. A preset dictionary, which payloads never have, when one is given.
TBytes Deflate(const TBytes& in, int windowBits = MAX_WBITS, std::string_view dictionary = {}) {
  // Zeroing the struct leaves the allocator callbacks null, which tells zlib to use its own malloc
  // and free.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // zlib accepts a preset dictionary only after initialisation and before the first deflate call,
  // so this step cannot move down.
  if (!dictionary.empty()) {
    EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                   static_cast<uInt>(dictionary.size())),
              Z_OK);
  }
  // deflateBound depends on the parameters set above, so it is asked only now. The buffer has to
  // hold the whole result, because deflate is called once and must finish in that one call.
  TBytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
  // next_in is a non-const pointer in zlib's default declaration, although deflate only reads
  // through it.
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case; total_out is the number of bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The buffer has one byte more than expected, so output that is one byte too long comes back with
// the wrong size and fails the caller's comparison. Anything longer makes uncompress return an
// error.
TBytes Inflate(const TBytes& in, size_t expectedSize) {
  TBytes out(expectedSize + 1);
  // outSize goes in as the capacity of the buffer and comes out as the number of bytes produced.
  uLongf outSize = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &outSize, in.data(), static_cast<uLong>(in.size())), Z_OK);
  out.resize(outSize);
  return out;
}

class Transform : public FrameListTest {};

// An empty payload can be neither compressed nor decompressed. Both calls report this by returning
// false, and the failed Compress must not set either flag.
TEST_F(Transform, CompressEmptyPayloadFails) {
  TCofferFrame* f = Add({});
  EXPECT_FALSE(f->Compress());
  EXPECT_FALSE(f->Compressed);
  EXPECT_FALSE(f->DataLengthIndicator);
  EXPECT_FALSE(f->DeCompress());
  TMemoryStream out;
  EXPECT_FALSE(f->DeCompressToStream(out));
}

TEST_F(Transform, CompressAndDecompressThousandBytes) {
  const TBytes plain = Compressible(1000);
  TCofferFrame* f = Add(plain);
  ASSERT_TRUE(f->Compress());
  EXPECT_TRUE(f->Compressed);
  EXPECT_TRUE(f->DataLengthIndicator);
  // The field records the size before compression, here the 1000 bytes of plain.
  EXPECT_EQ(f->DataLengthIndicatorValue, 1000);
  const TBytes packed = PayloadOf(*f);
  // This has to be an ASSERT: going on with fewer than two bytes would index past the end below.
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0x78);
  // 0x78 announces deflate with a 32 KiB window, and 0xDA marks the highest compression level.
  // Read as one big-endian number, 0x78DA is 30938, which is 31 * 998, the divisibility a zlib
  // header must have.
  EXPECT_EQ(packed[1], 0xDA);
  EXPECT_EQ(f->Stream->GetPosition(), 0);
  EXPECT_EQ(Inflate(packed, plain.size()), plain);  // plain zlib reads it

  ASSERT_TRUE(f->DeCompress());
  EXPECT_EQ(PayloadOf(*f), plain);
  EXPECT_FALSE(f->Compressed);
  EXPECT_FALSE(f->DataLengthIndicator);
  EXPECT_EQ(f->DataLengthIndicatorValue, 1000);  // kept, though no longer written
  EXPECT_EQ(f->Stream->GetPosition(), 0);
}

TEST_F(Transform, CompressIfSmallerLeavesWhatWouldGrow) {
  TBytes dense(200);
  uint32_t x = 7;
  // Unlike Compressible, this advances the state for each byte, so there are no runs and 200 bytes
  // give zlib nothing to gain.
  for (uint8_t& b : dense) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  struct Case {
    TBytes payload;
    TCompressResult result;
  };
  const Case cases[] = {
      {Compressible(1000), TCompressResult::kCompressed},
      {dense, TCompressResult::kNotSmaller},
      {TBytes{'H', 'i'}, TCompressResult::kNotSmaller},
      {{}, TCompressResult::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.size());
    // A fresh frame is added for each case, so flags set by one case cannot leak into the next.
    TCofferFrame* f = Add(c.payload);
    EXPECT_EQ(f->CompressIfSmaller(), c.result);
    // Both flags are expected to be set only for kCompressed; kNotSmaller and kFailed must leave
    // them clear.
    const bool compressed = c.result == TCompressResult::kCompressed;
    EXPECT_EQ(f->Compressed, compressed);
    EXPECT_EQ(f->DataLengthIndicator, compressed);
    if (compressed) {
      // The packed payload has to save more than 8 bytes: for 1000 bytes of input it must be
      // smaller than 992.
      EXPECT_LT(PayloadOf(*f).size() + 8, c.payload.size());
      ASSERT_TRUE(f->DeCompress());
    }
    EXPECT_EQ(PayloadOf(*f), c.payload) << "left, or given back, as it was";
  }
  // Compress itself compresses whatever it is given, as it always did.
  TCofferFrame* tiny = Add(TBytes{'H', 'i'});
  EXPECT_TRUE(tiny->Compress());
  EXPECT_TRUE(tiny->Compressed);
}

TEST_F(Transform, PayloadsLargerThanOneBlockRoundTrip) {
  // The size is 3 MiB plus 123 bytes, 3145851 in all, so it is not a multiple of 1 MiB and the
  // last piece is a partial one.
  const TBytes plain = Compressible(3 * 0x100000 + 123, 7);
  TCofferFrame* f = Add(plain);
  ASSERT_TRUE(f->Compress());
  EXPECT_EQ(Inflate(PayloadOf(*f), plain.size()), plain);
  ASSERT_TRUE(f->DeCompress());
  EXPECT_EQ(PayloadOf(*f), plain);
}

TEST_F(Transform, DecompressesWhatZlibWrites) {
  // Output far larger than one inflate block: 5 MiB of zeros.
  const TBytes plain(5 * 0x100000, 0);
  // Compressed is not set on this frame, yet DeCompress must succeed: it goes by the payload bytes
  // and not by the flag.
  TCofferFrame* f = Add(Deflate(plain));
  ASSERT_TRUE(f->DeCompress());
  EXPECT_EQ(PayloadOf(*f), plain);

  // Smaller windows than our own 32 KiB are valid zlib streams too.
  const TBytes mixed = Compressible(300000, 3);
  // These are windows of 512 bytes, 4 KiB and 16 KiB. The size is written in the zlib header, so
  // the decoder has to accept the stream's own value.
  for (int windowBits : {9, 12, 14}) {
    SCOPED_TRACE(windowBits);
    TCofferFrame* g = Add(Deflate(mixed, windowBits));
    ASSERT_TRUE(g->DeCompress());
    EXPECT_EQ(PayloadOf(*g), mixed);
  }
}

TEST_F(Transform, TheDataLengthFieldOnlySizesAReservation) {
  // Inflating reserves room from the data length field (or a guess without one). The field
  // comes from the file: whatever it claims, the payload is what the stream holds and the
  // block keeps about what the payload needs, one frame at a time and all frames at once.
  const TBytes plain = Compressible(5 * 0x100000 + 17, 4);
  const TBytes packed = Deflate(plain);
  const struct {
    const char* name;
    bool field;
    // The claims are signed 64-bit, so they can hold both a negative size and 1 TiB. The shift
    // below starts from int64_t{1} because shifting a plain int by 40 would be undefined.
    int64_t claims;
  } cases[] = {
      {"true length", true, static_cast<int64_t>(plain.size())},
      {"claims too little", true, 4096},
      {"claims far too much", true, int64_t{1} << 40},
      {"claims a negative size", true, -1},
      {"no field", false, 0},
  };
  // The same cases run with one thread and with two. Two frames per container give the second
  // thread something to do.
  for (int threads : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      TCoffer box(u"TEST");
      box.TransformThreads = threads;
      std::vector<TCofferFrame*> frames;
      for (int i = 0; i < 2; ++i) {
        TCofferFrame* f = box.AddFrame(u"F");
        f->SetBytes(packed);
        f->Compressed = true;
        f->DataLengthIndicator = c.field;
        f->DataLengthIndicatorValue = c.claims;
        frames.push_back(f);
      }
      box.DeCompressAllFrames();
      for (TCofferFrame* f : frames) {
        EXPECT_FALSE(f->Compressed);
        EXPECT_EQ(PayloadOf(*f), plain);
        auto* memory = dynamic_cast<TMemoryStream*>(f->Stream.get());
        ASSERT_NE(memory, nullptr);
        // At most one eighth of slack is allowed. For the 5242897 bytes of plain the capacity may
        // reach 5898259, so a reservation made from the 1 TiB claim would be caught if it stayed.
        EXPECT_LE(memory->Capacity(), memory->GetSize() + memory->GetSize() / 8);
      }
    }
  }
}

TEST_F(Transform, BadZlibDataFailsAndLeavesTheFrameAlone) {
  const TBytes good = Deflate(Compressible(5000));
  // A zlib stream ends with a four-byte Adler-32 checksum, so this cut leaves the deflate data
  // whole and removes just the checksum.
  TBytes truncated(good.begin(), good.end() - 4);
  TBytes corrupt = good;
  corrupt[good.size() / 2] ^= 0x55;
  TBytes trailing = good;
  trailing.push_back(0);
  TBytes eightTrailing = good;
  eightTrailing.insert(eightTrailing.end(), 8, 0x11);
  TBytes badChecksum = good;
  // The last byte belongs to the Adler-32 checksum: the data inflates in full and the error shows
  // only at the very end.
  badChecksum.back() ^= 0x01;
  TBytes badHeaderCheck = good;
  // This turns 0xDA into 0xDB. 0x78DB is 30939, which leaves a remainder of 1 when divided by 31,
  // so the header check fails.
  badHeaderCheck[1] ^= 0x01;
  TBytes twoStreams = good;
  // A decoder stops at the end of the first stream. The second one then counts as trailing data,
  // even though it is valid by itself.
  twoStreams.insert(twoStreams.end(), good.begin(), good.end());
  const struct {
    const char* name;
    TBytes bytes;
  } cases[] = {
      {"not zlib", {'h', 'e', 'l', 'l', 'o'}},
      {"header only", {0x78, 0xDA}},
      {"truncated", truncated},
      {"corrupt", corrupt},
      {"trailing byte", trailing},
      {"eight trailing bytes", eightTrailing},
      {"two streams", twoStreams},
      {"gzip", Deflate(Compressible(5000), 31)},
      {"raw deflate", Deflate(Compressible(5000), -15)},
      {"bad checksum", badChecksum},
      {"bad header check", badHeaderCheck},
      {"preset dictionary", Deflate(Compressible(5000), MAX_WBITS, "dictionary")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCofferFrame* f = Add(c.bytes);
    f->Compressed = true;
    f->DataLengthIndicator = true;
    f->DataLengthIndicatorValue = 5000;
    // The position is moved off 0 so that the check for 1 below can tell a position that was kept
    // from one that was rewound.
    f->Stream->Seek(1, soBeginning);
    // The address is remembered to show that a failed DeCompress keeps the same stream object, not
    // just an equal copy of its bytes.
    TMemoryStream* before = f->Stream.get();
    EXPECT_FALSE(f->DeCompress());
    EXPECT_EQ(f->Stream.get(), before);
    EXPECT_EQ(PayloadOf(*f), c.bytes);
    EXPECT_EQ(f->Stream->GetPosition(), 1);
    EXPECT_TRUE(f->Compressed);
    EXPECT_TRUE(f->DataLengthIndicator);
    EXPECT_EQ(f->DataLengthIndicatorValue, 5000);
    TMemoryStream out;
    // The frame must be unchanged after this failure as well. What has reached out by then is not
    // checked, so callers cannot count on it being empty.
    EXPECT_FALSE(f->DeCompressToStream(out));
    EXPECT_EQ(PayloadOf(*f), c.bytes);
  }
}

TEST_F(Transform, DoubleCompressNeedsDoubleDecompress) {
  const TBytes plain = Compressible(4000);
  TCofferFrame* f = Add(plain);
  ASSERT_TRUE(f->Compress());
  // This is the size after one layer. It serves as the expected data length of the second Compress
  // and as the expected size after the first DeCompress.
  const int64_t onceSize = f->Stream->GetSize();
  ASSERT_TRUE(f->Compress());  // Compress does not look at Compressed
  EXPECT_EQ(f->DataLengthIndicatorValue, onceSize);
  ASSERT_TRUE(f->DeCompress());
  EXPECT_EQ(f->Stream->GetSize(), onceSize);
  // The first DeCompress has already cleared Compressed, but one zlib layer is left. This call
  // works because DeCompress does not ask the flag.
  ASSERT_TRUE(f->DeCompress());
  EXPECT_EQ(PayloadOf(*f), plain);
}

TEST_F(Transform, DecompressToStreamAppendsAndKeepsTheFrame) {
  const TBytes plain = Compressible(3000);
  TCofferFrame* f = Add(plain);
  ASSERT_TRUE(f->Compress());
  const TBytes packed = PayloadOf(*f);

  TMemoryStream out;
  const TBytes prefix = {1, 2, 3, 4, 5};
  out.WriteBuffer(prefix.data(), 5);
  // The output overwrites the bytes 3, 4 and 5 and then extends the stream, so the result is 1, 2
  // and the 3000 plain bytes, 3002 in all.
  out.Seek(2, soBeginning);  // appended at the current position
  ASSERT_TRUE(f->DeCompressToStream(out));
  TBytes expected = {1, 2};
  expected.insert(expected.end(), plain.begin(), plain.end());
  TBytes got(static_cast<size_t>(out.GetSize()));
  out.Seek(0, soBeginning);
  out.ReadBuffer(got.data(), out.GetSize());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(PayloadOf(*f), packed);
  EXPECT_TRUE(f->Compressed);
  EXPECT_EQ(f->Stream->GetPosition(), 0);

  // Into the frame's own payload: appended after the zlib data, not mixed into it.
  ASSERT_TRUE(f->DeCompressToStream(*f->Stream));
  TBytes both = packed;
  both.insert(both.end(), plain.begin(), plain.end());
  EXPECT_EQ(PayloadOf(*f), both);
}

// A sink that runs out of memory, as a huge inflated output would.
class ExhaustedStream : public TMemoryStream {
 public:
  // The first write throws, so the inflation is interrupted after it has started.
  int64_t Write(const void*, int64_t) override { throw std::bad_alloc(); }
};

TEST_F(Transform, OutOfMemoryWhileInflatingReachesTheCallerAndKeepsTheFrame) {
  TCofferFrame* f = Add(Deflate(TBytes(100000, 0)));
  ExhaustedStream sink;
  // Running out of memory is not the same as bad data: the exception must pass through instead of
  // turning into a false result.
  EXPECT_THROW(f->DeCompressToStream(sink), std::bad_alloc);
  EXPECT_EQ(PayloadOf(*f), Deflate(TBytes(100000, 0)));
  EXPECT_EQ(f->Stream->GetPosition(), 0);
}

// A frame of a container whose in-memory inflation limit is 1000 bytes.
class InflateLimit : public ::testing::Test {
 protected:
  InflateLimit() { coffer.MaxInflateSize = 1000; }
  // Only Compressed is set, not the data length field, so the limit has to act on what is really
  // inflated and not on a claimed size.
  TCofferFrame* AddCompressed(const String& id, size_t plainSize) {
    TCofferFrame* f = AddRaw(coffer, id, Deflate(Compressible(plainSize)));
    f->Compressed = true;
    return f;
  }
  TCoffer coffer{u"EXMP"};
};

TEST_F(InflateLimit, DefaultsToOneGiB) {
  EXPECT_EQ(kDefaultMaxInflateSize, 1073741824);
  EXPECT_EQ(TCoffer().MaxInflateSize, kDefaultMaxInflateSize);
}

TEST_F(InflateLimit, InMemoryInflationStopsPastItAndLeavesTheFrame) {
  // The limit is inclusive: exactly 1000 bytes still inflate, and 1001 are refused.
  TCofferFrame* at = AddCompressed(u"At", 1000);
  ASSERT_TRUE(at->DeCompress());
  EXPECT_EQ(PayloadOf(*at), Compressible(1000));

  TCofferFrame* past = AddCompressed(u"Past", 1001);
  const TBytes packed = PayloadOf(*past);
  const std::function<void()> inMemory[] = {
      [&] { past->DeCompress(); },
      [&] { past->DeCompressToStream(*past->Stream); },  // inflated aside, in memory
  };
  for (const auto& inflate : inMemory) {
    // The whole text is compared because it gives the limit and names the setting to change. Going
    // past the limit raises, whereas bad zlib data just returns false.
    EXPECT_EQ(MessageOf(inflate),
              "The payload inflates to more than 1000 bytes, the limit for decompressing in "
              "memory (MaxInflateSize)");
    EXPECT_EQ(PayloadOf(*past), packed);
    EXPECT_TRUE(past->Compressed);
    EXPECT_EQ(past->Stream->GetPosition(), 0);
  }

  // A copy of the container keeps its limit: its frames stop where the original's do.
  TCoffer copy(u"EXMP");
  copy.Assign(coffer);
  EXPECT_EQ(copy.MaxInflateSize, 1000);
  EXPECT_THAT(MessageOf([&] { copy.FindFrame(u"Past")->DeCompress(); }), HasSubstr("1000 bytes"));

  // Streaming into another stream holds nothing: no limit.
  TMemoryStream out;
  ASSERT_TRUE(past->DeCompressToStream(out));
  EXPECT_EQ(out.GetSize(), 1001);

  // One byte more is enough for the same frame. It also shows that the refused attempts above left
  // its payload usable.
  coffer.MaxInflateSize = 1001;
  ASSERT_TRUE(past->DeCompress());
  EXPECT_EQ(PayloadOf(*past), Compressible(1001));
}

TEST_F(InflateLimit, DecompressingAllFramesGoesOnAndRaisesAtTheEnd) {
  TCofferFrame* big = AddCompressed(u"Big", 5000);
  TCofferFrame* small = AddCompressed(u"Small", 10);
  // This frame lies below the one that goes over the limit, so the walk must descend even into a
  // frame that failed.
  TCofferFrame* deep = AddRaw(*big, u"Deep", Deflate(Compressible(20)));
  deep->Compressed = true;
  // The exception may come only after the walk: Small and Deep, both visited after Big, have to be
  // decompressed by then.
  EXPECT_THAT(MessageOf([&] { coffer.DeCompressAllFrames(); }), HasSubstr("1000 bytes"));
  EXPECT_TRUE(big->Compressed);
  EXPECT_FALSE(small->Compressed);
  EXPECT_FALSE(deep->Compressed);
  EXPECT_EQ(PayloadOf(*deep), Compressible(20));
}

TEST_F(Transform, AllFramesWalkEveryDepthOnce) {
  const TBytes a = Compressible(700, 1), b = Compressible(800, 2), c = Compressible(900, 3);
  TCofferFrame* fa = Add(a);
  TCofferFrame* parent = Add({});  // no payload of its own
  TCofferFrame* fb = Add(b, parent);
  // The tree is fa and parent at the top, fb under parent and fc under fb. The empty parent must
  // neither stop the walk nor raise.
  TCofferFrame* fc = Add(c, fb);

  list.CompressAllFrames();
  list.CompressAllFrames();  // compressed frames are skipped
  for (TCofferFrame* f : {fa, fb, fc}) {
    EXPECT_TRUE(f->Compressed);
    EXPECT_EQ(PayloadOf(*f)[0], 0x78);
  }
  EXPECT_FALSE(parent->Compressed);
  // Each frame holds its own payload only, compressed once.
  EXPECT_EQ(Inflate(PayloadOf(*fb), b.size()), b);
  // Had the second CompressAllFrames packed the payload again, inflating it once would give zlib
  // data instead of c.
  EXPECT_EQ(Inflate(PayloadOf(*fc), c.size()), c);

  list.DeCompressAllFrames();
  EXPECT_EQ(PayloadOf(*fa), a);
  EXPECT_EQ(PayloadOf(*fb), b);
  EXPECT_EQ(PayloadOf(*fc), c);
  for (TCofferFrame* f : {fa, parent, fb, fc}) EXPECT_FALSE(f->Compressed);

  // A frame's own list walks only its sub-frames.
  fb->CompressAllFrames();
  EXPECT_FALSE(fb->Compressed);
  EXPECT_TRUE(fc->Compressed);
}

TEST_F(Transform, AllFramesReachDeepNesting) {
  TCofferFrame* f = Add(Compressible(10));
  // Each new frame goes under the previous one, so f ends as the deepest of a chain of 5001
  // frames. Checking that one frame shows the walk got all the way down.
  for (int depth = 1; depth <= 5000; ++depth) f = Add(Compressible(10), f);
  list.CompressAllFrames();
  EXPECT_TRUE(f->Compressed);
  list.DeCompressAllFrames();
  EXPECT_FALSE(f->Compressed);
  EXPECT_EQ(PayloadOf(*f), Compressible(10));
}

TEST_F(Transform, DeflashCopiesAWindowAndFreesItsSource) {
  const TBytes bytes = Compressible(5000);
  auto source = std::make_unique<TMemoryStream>();
  source->WriteBuffer(bytes.data(), 5000);

  TCofferFrame* memory = Add(Compressible(10));
  // The payload is already in memory, so there is nothing to copy. False means no work here, not
  // an error.
  EXPECT_FALSE(memory->Deflash());

  TCofferFrame* top = Add({});
  TCofferFrame* sub = Add({}, top);
  // The windows are given as start and length: 1000 bytes from offset 100 here, and 3000 bytes
  // from offset 2000, up to the end of the source, below.
  top->Stream = std::make_unique<TVirtualMemoryStream>(source.get(), 100, 1000);
  sub->Stream = std::make_unique<TVirtualMemoryStream>(source.get(), 2000, 3000);
  top->Compressed = true;  // flags are left alone
  list.DeflashAllFrames();
  // The windows were made from a raw pointer, so the source may be freed only after
  // DeflashAllFrames. The payload checks follow this line on purpose.
  source.reset();  // the payloads no longer depend on it

  for (TCofferFrame* f : {top, sub}) {
    EXPECT_FALSE(IsWindow(*f));
    EXPECT_EQ(f->Stream->GetPosition(), 0);
  }
  EXPECT_EQ(PayloadOf(*top), TBytes(bytes.begin() + 100, bytes.begin() + 1100));
  EXPECT_EQ(PayloadOf(*sub), TBytes(bytes.begin() + 2000, bytes.end()));
  EXPECT_TRUE(top->Compressed);
  EXPECT_FALSE(top->Deflash());
}

TEST_F(Transform, CompressReadsAWindowIntoMemory) {
  const TBytes bytes = Compressible(2000);
  TMemoryStream source;
  source.WriteBuffer(bytes.data(), 2000);
  TCofferFrame* f = Add({});
  f->Stream = std::make_unique<TVirtualMemoryStream>(&source, 500, 1500);
  ASSERT_TRUE(f->Compress());
  // The compressed bytes need a stream of their own, so Compress replaces the window with a
  // payload in memory.
  EXPECT_FALSE(IsWindow(*f));
  EXPECT_EQ(source.GetSize(), 2000);  // the source is not touched
  ASSERT_TRUE(f->DeCompress());
  EXPECT_EQ(PayloadOf(*f), TBytes(bytes.begin() + 500, bytes.end()));
}

TEST_F(Transform, DeflashOfAReleasedSourceRaisesAndStaysVirtual) {
  TMemoryStream source;
  const TBytes bytes = Compressible(100);
  source.WriteBuffer(bytes.data(), 100);
  // This is only a token: the window keeps a weak_ptr to it and counts as released once it
  // expires.
  auto alive = std::make_shared<int>(0);

  TCofferFrame* gone = Add({});
  gone->Stream =
      std::make_unique<TVirtualMemoryStream>(&source, 0, 50, std::weak_ptr<const void>(alive));
  TCofferFrame* fine = Add({});
  fine->Stream = std::make_unique<TVirtualMemoryStream>(&source, 50, 50);
  // The token expires while source itself is still there, so the failures below come from the
  // token and not from a dangling pointer. The second window has no token and stays readable.
  alive.reset();

  EXPECT_THROW(gone->Deflash(), Exception);
  EXPECT_TRUE(IsWindow(*gone));
  // The walk copies what it can, then reports the failure.
  EXPECT_THROW(list.DeflashAllFrames(), Exception);
  EXPECT_TRUE(IsWindow(*gone));
  // The failing frame comes first in the list, so this one is copied only if the walk goes on
  // after the failure.
  EXPECT_FALSE(IsWindow(*fine));
  EXPECT_EQ(PayloadOf(*fine), TBytes(bytes.begin() + 50, bytes.end()));
  // Compress never raises: a failed read is a failed compression.
  EXPECT_FALSE(gone->Compress());
  EXPECT_FALSE(gone->Compressed);
}

// ---- Through a container ------------------------------------------------------------------

TEST(ContainerTransform, FlagsFollowTheLastTransformThroughSaveAndLoad) {
  const TBytes plain = Compressible(1000);
  TCoffer box(u"TEST");
  box.SetBytes(u"Packed", plain);
  box.SetBytes(u"Unpacked", plain);
  ASSERT_TRUE(box.FindFrame(u"Packed")->Compress());
  ASSERT_TRUE(box.FindFrame(u"Unpacked")->Compress());
  ASSERT_TRUE(box.FindFrame(u"Unpacked")->DeCompress());

  TMemoryStream file;
  ASSERT_EQ(box.SaveToStream(file), cfrSuccess);
  TCoffer back(u"TEST");
  // Saving has moved the position in the stream, so it is set back for loading to begin at the
  // first byte.
  file.Seek(0, soBeginning);
  ASSERT_EQ(back.LoadFromStream(file), cfrSuccess);
  TCofferFrame* packed = back.FindFrame(u"Packed");
  TCofferFrame* unpacked = back.FindFrame(u"Unpacked");
  ASSERT_NE(packed, nullptr);
  ASSERT_NE(unpacked, nullptr);
  EXPECT_TRUE(packed->Compressed);
  EXPECT_TRUE(packed->DataLengthIndicator);
  EXPECT_EQ(packed->DataLengthIndicatorValue, 1000);
  EXPECT_FALSE(unpacked->Compressed);
  // In memory the old value of 1000 outlives DeCompress, but the indicator decides whether the
  // field is written, and it was cleared.
  EXPECT_FALSE(unpacked->DataLengthIndicator);
  EXPECT_EQ(PayloadOf(*unpacked), plain);
  ASSERT_TRUE(packed->DeCompress());
  EXPECT_EQ(PayloadOf(*packed), plain);
}

TEST(ContainerTransform, DeflashedFramesOutliveTheOpenedFile) {
  TempDir dir;
  const std::string path = (dir / "deflash.cofr").string();
  const String name = FromUtf8(path);
  {
    // The inner scope destroys the writing container before the file is opened again, so the data
    // below can come only from the file.
    TCoffer box(u"TEST");
    box.SetBytes(u"A", Compressible(300, 1));
    box.SetBytes(u"A->B", Compressible(400, 2));
    box.SetBytes(u"A->B->C", Compressible(500, 3));
    ASSERT_EQ(box.SaveToFile(name), cfrSuccess);
  }
  TCoffer opened(u"TEST");
  ASSERT_EQ(opened.OpenFile(name), cfrSuccess);
  TCofferFrame* c = opened.FindFrame(u"A->B->C");
  ASSERT_NE(c, nullptr);
  // Without this check the test could pass for the wrong reason, namely that the payload was in
  // memory from the start.
  EXPECT_TRUE(IsWindow(*c));

  opened.DeflashAllFrames();
  // Deflashing must come before Close and before the file is removed, because afterwards a window
  // would have nothing to read from. Close leaves the frames in the container.
  opened.Close();
  std::remove(path.c_str());
  for (const char16_t* p : {u"A", u"A->B", u"A->B->C"}) {
    EXPECT_FALSE(IsWindow(*opened.FindFrame(p)));
  }
  EXPECT_EQ(opened.GetBytes(u"A"), Compressible(300, 1));
  EXPECT_EQ(opened.GetBytes(u"A->B"), Compressible(400, 2));
  EXPECT_EQ(opened.GetBytes(u"A->B->C"), Compressible(500, 3));
}

}  // namespace
}  // namespace coffer
