// SPDX-License-Identifier: MIT
// Keys as bytes or text, the method a frame is read with, and new values written into
// sealed frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coffer/CofferClassCryptAES256GCM.h"
#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferContainer.h"
#include "coffer/CofferCryptRegistry.h"
#include "coffer/CofferFrames.h"
#include "coffer/CofferKeyRing.h"
#include "coffer/FrameContent.h"
#include "coffer/platform/stream.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// Exercises key rings by sealing data with one ring and opening it with the same or another, so
// that equal and different keys show in the result. EncryptWith and DecryptWith do this on plain
// bytes, taking the method object from the ring by name. Later tests seal whole frames, replace
// their values through plain setters or WriteKeepingSeal, and check a saved and reloaded copy with
// ReadBack. The last ones read sealed frames through OpenFrameContent without changing them. Where
// a frame gets both seals it is compressed first and encrypted second, so reading undoes them in
// reverse.
TBytes EncryptWith(TCofferKeyRing& keys, const char* method, const TBytes& plain) {
  TCofferCryptBase* crypt = keys.CryptFor(method);
  EXPECT_NE(crypt, nullptr);
  auto in = MemoryStreamOf(plain);
  TMemoryStream out;
  EXPECT_EQ(crypt->Encrypt(in.get(), &out), kCryptOK);
  return ReadAll(out);
}

// The plain text, or nothing when decryption refused the key.
std::optional<TBytes> DecryptWith(TCofferKeyRing& keys, const char* method, const TBytes& sealed) {
  auto in = MemoryStreamOf(sealed);
  TMemoryStream out;
  // A method that can tell a wrong key ends here with no value; one that cannot goes on and
  // returns wrong bytes. Callers compare the optional with the plain text, which covers both
  // outcomes.
  if (keys.CryptFor(method)->Decrypt(in.get(), &out) != kCryptOK) return std::nullopt;
  return ReadAll(out);
}

// Every method, by the name the registry gives it; the names carry the class for filters.
class KeyRingMethods : public ::testing::TestWithParam<const char*> {};
// The parameter picks the method and the lambda supplies the end of the test name, as in
// Methods/KeyRingMethods.BinaryKeysAreUsedByteForByte/AES.
INSTANTIATE_TEST_SUITE_P(Methods, KeyRingMethods, ::testing::Values("aes", "des", "xor"),
                         [](const auto& info) {
                           // The parameter is a char pointer, so it is wrapped in a string to
                           // compare the characters and not the addresses.
                           return std::string(info.param) == "aes"   ? std::string("AES")
                                  : std::string(info.param) == "des" ? std::string("DES")
                                                                     : std::string("XOR");
                         });

TEST_P(KeyRingMethods, BinaryKeysAreUsedByteForByte) {
  // Neither is UTF-8: decoded as text, both would collapse into replacement characters.
  TCofferKeyRing first, second;
  first.SetKeyBytes(TBytes{0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x02, 0x03, 0x04});
  // The last four bytes match those of the first key. If the leading bytes were replaced by one
  // and the same character, the two keys would become equal and the final check would fail.
  second.SetKeyBytes(TBytes{0x80, 0x80, 0x80, 0x80, 0x01, 0x02, 0x03, 0x04});
  const TBytes plain = Ascii("meet at noon, by the old mill");
  const TBytes sealed = EncryptWith(first, GetParam(), plain);
  EXPECT_EQ(DecryptWith(first, GetParam(), sealed), plain);
  EXPECT_NE(DecryptWith(second, GetParam(), sealed), plain);
}

// Text and bytes go in by different setters, but ASCII characters must give the same key either
// way, whichever method uses it.
TEST_P(KeyRingMethods, AnAsciiTextAndItsBytesAreOneKey) {
  TCofferKeyRing text, bytes;
  text.SetKeyText(u"correct horse");
  bytes.SetKeyBytes(Ascii("correct horse"));
  const TBytes plain = Ascii("battery staple");
  EXPECT_EQ(DecryptWith(bytes, GetParam(), EncryptWith(text, GetParam(), plain)), plain);
}

TEST(KeyRing, TellsWhichMethodsCannotKeepATextKey) {
  // Each flag says whether that method keeps the text key intact. The middle one is xorKept
  // because xor is a reserved word in C++.
  struct Case {
    String key;
    bool des, xorKept, aes;
  };
  const Case cases[] = {
      {u"plain ascii", true, true, true},
      {u"caf\u00E9 \u20AC", true, true, true},  // both in the ANSI code page
      {u"\u4E2D\u6587", false, false, true},    // the same key as "??" once converted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UTF16ToUTF8(c.key));
    TCofferKeyRing keys;
    keys.SetKeyText(c.key);
    EXPECT_EQ(keys.KeyKeptBy(FindCryptClass("des")->GUID), c.des);
    EXPECT_EQ(keys.KeyKeptBy(kCofferCryptXORGUID), c.xorKept);
    EXPECT_EQ(keys.KeyKeptBy(kCofferCryptAES256GCMGUID), c.aes);
    // Replaces the text key on the same ring. Bytes need no conversion, so even XOR, which may
    // have lost the text just before, must now report the key as kept.
    keys.SetKeyBytes(Ascii("\x80\x81"));
    EXPECT_TRUE(keys.KeyKeptBy(kCofferCryptXORGUID)) << "bytes are always kept";
  }
}

// One trailing line break, "\n" or "\r\n", is dropped as something an editor adds. Any further one
// belongs to the key, so "key\n\n" gives "key\n".
TEST(KeyRing, KeyFilesAreBytesLessOneLineBreak) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string key;
  };
  const Case cases[] = {{"key\n", "key"},
                        {"key\r\n", "key"},
                        {"key\n\n", "key\n"},
                        {"\xFF\x00k", "\xFF\x00k"},
                        {"key", "key"}};
  TCofferKeyRing expected;
  for (const Case& c : cases) {
    WriteFile(dir / "key", c.content);
    TCofferKeyRing keys;
    keys.SetKeyFromFile(dir.Name("key"));
    expected.SetKeyBytes(TBytes(c.key.begin(), c.key.end()));
    // The same XOR key sequence: the same output for the same input.
    const TBytes plain = Ascii("some plain text");
    EXPECT_EQ(EncryptWith(keys, "xor", plain), EncryptWith(expected, "xor", plain));
  }
  // One byte over the limit, the smallest file that must be refused for its size.
  WriteFile(dir / "big", std::string(kMaxKeyFileSize + 1, 'k'));
  TCofferKeyRing keys;
  EXPECT_THROW(keys.SetKeyFromFile(dir.Name("big")), Exception);
  EXPECT_THROW(keys.SetKeyFromFile(dir.Name("missing")), Exception);
  // Neither failed call may leave part of a key behind, or later encryption would run with a key
  // nobody chose.
  EXPECT_TRUE(keys.Empty());
}

TEST(KeyRing, AFrameIsReadWithTheMethodItsRecordNames) {
  TCofferFramesBase list;
  TCofferFrame* frame = list.AddFrame(u"F");
  frame->SetText(u"value");
  TCofferKeyRing keys;
  keys.SetKeyText(u"k");
  ASSERT_EQ(frame->Encrypt(keys.CryptFor("xor")), kCryptOK);

  std::string problem;
  // With no method named by the caller, the one stored in the frame's record decides. Comparing
  // pointers works because the ring gives the same object each time it is asked for the same
  // method.
  EXPECT_EQ(keys.CryptToRead(*frame, "", problem), keys.CryptFor("xor"));
  EXPECT_EQ(keys.CryptToRead(*frame, "xor", problem), keys.CryptFor("xor"));
  // A named method that contradicts the record is refused rather than tried, and the message tells
  // which method the frame really needs.
  EXPECT_EQ(keys.CryptToRead(*frame, "aes", problem), nullptr);
  EXPECT_NE(problem.find("XOR"), std::string::npos) << problem;

  // A record that names no known class (a version-1 file) is read with the class named.
  frame->EncryptionIDGUID = TGUID{};
  EXPECT_EQ(keys.CryptToRead(*frame, "", problem), nullptr);
  EXPECT_NE(problem.find("unknown method"), std::string::npos) << problem;
  // Here the caller's choice is accepted because the record offers nothing to contradict it.
  EXPECT_EQ(keys.CryptToRead(*frame, "xor", problem), keys.CryptFor("xor"));

  TCofferKeyRing none;
  // Naming the method is not enough: without a key the result is null, with a reason of its own.
  EXPECT_EQ(none.CryptToRead(*frame, "xor", problem), nullptr);
  EXPECT_NE(problem.find("no key"), std::string::npos) << problem;
}

// ---- New values in sealed frames -------------------------------------------------------

// What a saved and loaded container gives back for "T", unsealed with keys.
String ReadBack(TCoffer& box, TCofferKeyRing& keys, bool& compressed, bool& encrypted) {
  TMemoryStream saved;
  EXPECT_EQ(box.SaveToStream(saved), cfrSuccess);
  // Saving leaves the position at the end of the stream, and loading would find nothing to read
  // from there.
  saved.SetPosition(0);
  TCoffer back;
  EXPECT_EQ(back.LoadFromStream(saved), cfrSuccess);
  TCofferFrame* t = back.FindFrame(u"T");
  // Both flags are copied before the steps below unseal the frame, so the caller learns how it was
  // stored.
  compressed = t->Compressed;
  encrypted = t->Encrypted;
  // Decryption has to come first: when both seals are present, the compressed data only appears
  // once the encryption is removed. The method is looked up by the GUID that was saved with the
  // frame.
  if (t->Encrypted) {
    EXPECT_EQ(t->Decrypt(keys.CryptFor(t->EncryptionIDGUID)), kCryptOK);
  }
  if (t->Compressed) {
    EXPECT_TRUE(t->DeCompress());
  }
  return t->GetText();
}

TEST(SealedWrite, PlainSettersLeaveAFrameThatReadsBack) {
  // A setter on a sealed frame stores a plain payload; the container must read it back.
  TCofferKeyRing keys;
  keys.SetKeyText(u"k");
  for (const bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "compressed");
    TCoffer box;
    TCofferFrame* t = box.FrameExistsOrAdd(u"T");
    t->SetText(String(200, u'x'));
    ASSERT_TRUE(encrypt ? t->Encrypt(keys.CryptFor("xor")) == kCryptOK : t->Compress());
    t->SetText(u"new value");
    // Both start as true so that the final check passes only if ReadBack really found the frame
    // plain.
    bool compressed = true, encrypted = true;
    EXPECT_EQ(ReadBack(box, keys, compressed, encrypted), u"new value");
    // If the old flags survived the setter, the reader would try to decrypt or inflate plain text.
    EXPECT_FALSE(compressed || encrypted);
  }
}

TEST(SealedWrite, ANewValueKeepsTheSeal) {
  struct Case {
    const char* name;
    bool compress, encrypt;
  };
  const Case cases[] = {{"compressed", true, false},
                        {"encrypted", false, true},
                        {"compressed, then encrypted", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCofferKeyRing keys;
    keys.SetKeyText(u"k");
    TCoffer box;
    TCofferFrame* t = box.FrameExistsOrAdd(u"T");
    // The old value is long and repetitive while the new one is short. The compressed seal must be
    // kept whether or not so short a value gets any smaller.
    t->SetText(String(200, u'x'));
    if (c.compress) {
      ASSERT_TRUE(t->Compress());
    }
    if (c.encrypt) {
      ASSERT_EQ(t->Encrypt(keys.CryptFor("xor")), kCryptOK);
    }
    std::string problem;
    // The setter is passed as a function, so the caller writes a plain value and the helper takes
    // care of the seal. Success is shown by returning the same frame, and failure by null with the
    // reason in problem.
    EXPECT_EQ(WriteKeepingSeal(
                  *t, [](TCofferFrame& f) { return f.SetText(u"new value"); }, &keys, problem),
              t)
        << problem;
    bool compressed = false, encrypted = false;
    EXPECT_EQ(ReadBack(box, keys, compressed, encrypted), u"new value");
    // Checked on the reloaded copy, so the seal must have reached the saved data and not just the
    // frame in memory.
    EXPECT_EQ(compressed, c.compress);
    EXPECT_EQ(encrypted, c.encrypt);
  }
}

TEST(SealedWrite, AnEncryptedFrameWithoutItsKeyIsRefusedUnchanged) {
  TCofferKeyRing keys, none;
  keys.SetKeyText(u"k");
  TCofferFramesBase list;
  TCofferFrame* t = list.AddFrame(u"T");
  t->SetText(u"old");
  ASSERT_EQ(t->Encrypt(keys.CryptFor("xor")), kCryptOK);
  // Taken after encryption, as the stored bytes that every refused attempt below must leave alone.
  const TBytes before = PayloadOf(*t);
  bool called = false;
  const auto setter = [&called](TCofferFrame& f) {
    called = true;
    return f.SetText(u"new value");
  };
  std::string problem;
  // An empty ring and no ring at all must be refused alike. The cast gives both list entries the
  // same type, without which the braced list has no type to deduce.
  for (TCofferKeyRing* ring : {&none, static_cast<TCofferKeyRing*>(nullptr)}) {
    EXPECT_EQ(WriteKeepingSeal(*t, setter, ring, problem), nullptr);
    EXPECT_NE(problem.find("XOR"), std::string::npos) << problem;
  }
  t->EncryptionIDGUID = TGUID{};  // a class this program does not have
  EXPECT_EQ(WriteKeepingSeal(*t, setter, &keys, problem), nullptr);
  EXPECT_NE(problem.find("unknown method"), std::string::npos) << problem;
  // Covers all three attempts: the refusal comes before the setter runs, so there is no
  // half-written value to undo.
  EXPECT_FALSE(called);
  EXPECT_TRUE(t->Encrypted);
  EXPECT_EQ(PayloadOf(*t), before);
}

// ---- Reading sealed frames ---------------------------------------------------------------

TBytes ReadThrough(TStream& stream) {
  TBytes out;
  uint8_t block[7001];  // an odd size, so reads end inside the inflater's blocks
  // Starts at the stream's current position and stops when Read returns zero or less, so after a
  // seek it collects just the remainder.
  for (int64_t n; (n = stream.Read(block, sizeof block)) > 0;)
    out.insert(out.end(), block, block + n);
  return out;
}

TEST(FrameContent, ReadsThroughEverySealAndSeeksBothWays) {
  TBytes plain;  // compressible, and larger than the inflater's blocks
  // The numbers run 0, 919, 838 and so on, which varies the lines while the repeated "line " keeps
  // them compressible. The loop ends with the first line that brings the size to 300000 or more.
  for (int i = 0; plain.size() < 300000; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000) + "\n";
    plain.insert(plain.end(), line.begin(), line.end());
  }
  TCofferKeyRing keys;
  keys.SetKeyText(u"k");
  struct Case {
    const char* name;
    bool compress, encrypt;
  };
  for (const Case& c : {Case{"plain", false, false}, Case{"compressed", true, false},
                        Case{"encrypted", false, true}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    TCoffer box;
    TCofferFrame* f = box.FrameExistsOrAdd(u"F");
    SetRawPayload(*f, plain);
    if (c.compress) {
      ASSERT_TRUE(f->Compress());
    }
    if (c.encrypt) {
      ASSERT_EQ(f->Encrypt(keys.CryptFor("xor")), kCryptOK);
    }
    std::string problem;
    std::unique_ptr<TStream> content = OpenFrameContent(*f, &keys, problem);
    ASSERT_NE(content, nullptr) << problem;
    EXPECT_EQ(ReadThrough(*content), plain);
    EXPECT_EQ(content->GetSize(), static_cast<int64_t>(plain.size()));
    // The stream stands at its end here, so this goes backwards. Compressed data can only be
    // unpacked from its start, so such a seek has to begin again and skip forward to byte 123457.
    content->Seek(123457, soBeginning);
    uint8_t b = 0;
    ASSERT_EQ(content->Read(&b, 1), 1);
    EXPECT_EQ(b, plain[123457]);
    // An offset from the end needs the unpacked size, not the size of the stored payload.
    content->Seek(-10, soEnd);
    EXPECT_EQ(ReadThrough(*content), TBytes(plain.end() - 10, plain.end()));
    EXPECT_EQ(f->Compressed, c.compress) << "the frame itself stays as it is";
    EXPECT_EQ(f->Encrypted, c.encrypt);
  }
}

TEST(FrameContent, RefusesWhatItCannotShowWhole) {
  TCoffer box;
  box.MaxInflateSize = 1 << 20;
  TCofferFrame* bomb = box.FrameExistsOrAdd(u"Bomb");
  // 4 MiB of zeros pack into very little but unpack to four times the limit of 1 MiB set above.
  SetRawPayload(*bomb, TBytes(4u << 20, 0));
  ASSERT_TRUE(bomb->Compress());
  TCofferFrame* damaged = box.FrameExistsOrAdd(u"Damaged");
  SetRawPayload(*damaged, Pattern(5000, 3));
  ASSERT_TRUE(damaged->Compress());
  TBytes broken = PayloadOf(*damaged);
  // A zlib stream closes with a four-byte checksum, so this changes its third byte. The data still
  // unpacks, and the fault only shows once the end is reached.
  broken[broken.size() - 2] ^= 0xFF;  // the Adler-32 at the end
  SetRawPayload(*damaged, broken);
  // The flag is set after the raw write, so that the altered bytes are taken as compressed data
  // and not as a plain value.
  damaged->Compressed = true;
  TCofferFrame* trailing = box.FrameExistsOrAdd(u"Trailing");
  SetRawPayload(*trailing, Ascii("value"));
  ASSERT_TRUE(trailing->Compress());
  TBytes longer = PayloadOf(*trailing);
  // The stream itself is intact, but one byte follows its end, and that must count as damage too.
  longer.push_back(0);
  SetRawPayload(*trailing, longer);
  trailing->Compressed = true;

  struct Case {
    TCofferFrame* frame;
    const char* message;
  };
  for (const Case& c :
       {Case{bomb, "MaxInflateSize"}, Case{damaged, "damaged"}, Case{trailing, "damaged"}}) {
    SCOPED_TRACE(UTF16ToUTF8(c.frame->ID));
    std::string problem;
    std::unique_ptr<TStream> content = OpenFrameContent(*c.frame, nullptr, problem);
    // Opening succeeds even for these frames, because their faults come to light only while
    // unpacking.
    ASSERT_NE(content, nullptr);
    EXPECT_NE(MessageOf([&] { ReadThrough(*content); }).find(c.message), std::string::npos);
    // Asking for the size must fail with the same reason as reading, so that a caller is not given
    // a length for content it cannot get.
    EXPECT_NE(MessageOf([&] { content->GetSize(); }).find(c.message), std::string::npos);
  }

  TCofferKeyRing keys, none;
  keys.SetKeyText(u"k");
  ASSERT_EQ(trailing->Encrypt(keys.CryptFor("xor")), kCryptOK);
  std::string problem;
  // A missing key is known before any data is read, so it gives null and a message at once instead
  // of an exception on the first read.
  EXPECT_EQ(OpenFrameContent(*trailing, &none, problem), nullptr);
  EXPECT_NE(problem.find("no key"), std::string::npos) << problem;
}

}  // namespace
}  // namespace coffer
