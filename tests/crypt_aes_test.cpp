// SPDX-License-Identifier: MIT
// AES-256-GCM: agreement with other implementations, refusal of every damaged payload, key
// reuse across frames and threads, a container round trip, and the class registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "coffer/CofferClassCryptAES256GCM.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferContainer.h"
#include "coffer/CofferCryptRegistry.h"
#include "coffer/FrameTree.h"
#include "coffer/IndyEncryptDES.h"
#include "coffer/platform/error.h"
#include "coffer/platform/stream.h"
#include "src/frames/frame_binding.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;
using AES = TCofferCryptAES256GCM;

// Fast enough for tables of cases; the format carries the count, so nothing else changes.
constexpr uint32_t kFewIterations = 1000;

// GTEST_SKIP returns from the function it expands in, so this has to be a macro: inside a helper
// function it would leave only the helper and the test would run on.
#define SKIP_WITHOUT_AES()                                                             \
  do {                                                                                 \
    if (!CryptoLibraryLoaded()) GTEST_SKIP() << "the crypto library is not available"; \
  } while (0)

// Writes two lowercase digits per byte, high half first: 0xE9 gives 14 and 9, hence "e9".
std::string HexOf(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The command's standard output, or nullopt when it did not exit with 0 (or, on Windows,
// where the reference tools are not at hand).
std::optional<std::string> RunCommand(const std::string& command) {
#ifdef _WIN32
  (void)command;
  return std::nullopt;
#else
  // popen hands the text to a shell, so callers may use quotes and pipes. In a pipeline the
  // redirection and the exit status belong to the last command only.
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The pipe is read to its end first, so the command cannot block on a full pipe. A tool that is
  // not installed also ends here, because the shell then exits with a nonzero status.
  if (pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
#endif
}

// EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
// value. After a failure the caller still gets whatever the stream holds.
TBytes Encrypted(AES& aes, const TBytes& plain) {
  auto in = MemoryStreamOf(plain);
  TMemoryStream out;
  EXPECT_EQ(aes.Encrypt(in.get(), &out), kCryptOK);
  return ReadAll(out);
}

// The output is copied to plain whatever the result, which lets callers check that a refused
// payload produced no bytes at all.
TCofferCryptResult DecryptInto(AES& aes, const TBytes& payload, TBytes& plain) {
  auto in = MemoryStreamOf(payload);
  TMemoryStream out;
  const TCofferCryptResult rc = aes.Decrypt(in.get(), &out);
  plain = ReadAll(out);
  return rc;
}

// Sealed under binding; opened with the binding given (nullptr: unbound Decrypt).
TBytes EncryptedBound(AES& aes, const TBytes& plain, const TBytes& binding) {
  auto in = MemoryStreamOf(plain);
  TMemoryStream out;
  EXPECT_EQ(aes.EncryptBound(in.get(), &out, binding), kCryptOK);
  return ReadAll(out);
}

// A null binding and an empty one are different cases: null calls Decrypt, while an empty TBytes
// still goes through DecryptBound.
TCofferCryptResult OpenBound(AES& aes, const TBytes& payload, const TBytes* binding,
                             TBytes& plain) {
  auto in = MemoryStreamOf(payload);
  TMemoryStream out;
  const TCofferCryptResult rc =
      binding != nullptr ? aes.DecryptBound(in.get(), &out, *binding) : aes.Decrypt(in.get(), &out);
  plain = ReadAll(out);
  return rc;
}

TEST(AES256GCM, AgreesWithOpensslKdfAndAnIndependentGcm) {
  SKIP_WITHOUT_AES();
  if (!RunCommand("/usr/bin/python3 -c 'import cryptography'") || !RunCommand("openssl version")) {
    GTEST_SKIP() << "needs the openssl command and Python's cryptography module";
  }
  AES aes;  // the default iteration count: what real payloads use
  aes.SetKey(u"correct horse \u00e9t\u00e9");  // non-ASCII: the key is the text's UTF-8
  const TBytes plain = Pattern(70000, 7);
  const TBytes payload = Encrypted(aes, plain);
  // GCM is a stream mode and adds no padding, so the size grows by exactly the header and the tag.
  ASSERT_EQ(payload.size(), AES::kHeaderSize + plain.size() + AES::kTagSize);
  EXPECT_EQ(payload[0], 1);  // version
  EXPECT_EQ(payload[1], 1);  // PBKDF2-HMAC-SHA-256
  // The count is stored in four bytes, lowest first: 600000 is 0x000927C0, stored as C0 27 09 00.
  EXPECT_EQ(payload[2] | payload[3] << 8 | payload[4] << 16 | payload[5] << 24, 600000);

  // The salt follows the version, the derivation byte and the four count bytes, so it begins at
  // offset 6. It has to come from the payload, or openssl would derive another key.
  const std::string salt = HexOf(&payload[6], AES::kSaltSize);
  const std::optional<std::string> key = RunCommand(
      "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:correct horse \xc3\xa9t\xc3\xa9'"
      " -kdfopt hexsalt:" +
      salt + " -kdfopt iter:600000 PBKDF2 | tr -d ':'");
  ASSERT_TRUE(key.has_value());
  // The pipeline reports the status of tr, not of openssl, so a failed derivation would show up
  // here as a wrong length. A 32-byte key makes 64 hex digits once the colons are gone.
  ASSERT_EQ(key->size(), 64u);

  // Python opens our payload and seals the same plain text under a nonce of its own.
  const auto dir =
      std::filesystem::temp_directory_path() / ("coffer_aes_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  WriteFile(dir / "ours", payload);
  // A bound payload: the binding follows the header in the authenticated data.
  const TBytes binding = Hex("0c000000416c62756d2d3e5469746c6501");
  // The script compares the opened text with b'bound', so the two literals have to stay equal.
  const TBytes bound = EncryptedBound(aes, Ascii("bound"), binding);
  WriteFile(dir / "bound", bound);
  WriteFile(dir / "binding", binding);
  // The script passes the whole 34-byte header as authenticated data, takes the nonce from bytes
  // 22 to 33 and treats the rest as ciphertext followed by the tag. Its own payload keeps the
  // first 22 header bytes, so the salt, the count and therefore the key still apply, and only the
  // nonce becomes 00 to 0B. A failed decryption or assert makes Python exit with an error, which
  // RunCommand turns into nullopt.
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key = bytes.fromhex(sys.argv[1]); p = open(sys.argv[2], 'rb').read()\n"
      "head = p[:34]; plain = AESGCM(key).decrypt(p[22:34], p[34:], head)\n"
      "open(sys.argv[3], 'wb').write(plain)\n"
      "nonce = bytes(range(12)); theirs = head[:22] + nonce\n"
      "open(sys.argv[4], 'wb').write(theirs + AESGCM(key).encrypt(nonce, plain, theirs))\n"
      "b = open(sys.argv[5], 'rb').read(); aad = b[:34] + open(sys.argv[6], 'rb').read()\n"
      "assert b[0] == 2 and AESGCM(key).decrypt(b[22:34], b[34:], aad) == b'bound'\n";
  WriteFile(dir / "script.py", script);
  // The order matches sys.argv 1 to 6: the key, our payload, the two files the script writes
  // (plain and theirs), then the bound payload and its binding.
  const auto result = RunCommand("/usr/bin/python3 " + (dir / "script.py").string() + " " + *key +
                                 " " + (dir / "ours").string() + " " + (dir / "plain").string() +
                                 " " + (dir / "theirs").string() + " " + (dir / "bound").string() +
                                 " " + (dir / "binding").string());
  ASSERT_TRUE(result.has_value()) << "Python refused the payload";
  EXPECT_EQ(FileBytes(dir / "plain"), plain);

  TBytes back;
  // This is the opposite direction: the class has to take the nonce from the payload it is given,
  // as it never produced this one itself.
  EXPECT_EQ(DecryptInto(aes, FileBytes(dir / "theirs"), back), kCryptOK);
  EXPECT_EQ(back, plain);
  std::filesystem::remove_all(dir);
}

// The expected codes fall into two groups. Damage that the header or the length gives away yields
// kCryptBadPayload; damage that only the authentication tag can reveal yields kCryptFinalFailed.
TEST(AES256GCM, EveryDamagedPayloadIsRefusedWithoutOutput) {
  SKIP_WITHOUT_AES();
  AES aes;
  aes.SetIterationsForTesting(kFewIterations);
  aes.SetKey(u"key");
  const TBytes plain = Ascii("the frame's secret payload");
  const TBytes payload = Encrypted(aes, plain);
  const size_t ct = AES::kHeaderSize;
  const size_t tag = payload.size() - AES::kTagSize;

  struct Case {
    const char* what;
    size_t offset;
    uint8_t mask;
    TCofferCryptResult expected;
  };
  // Each mask is XORed into one byte. The count 1000 is stored as E8 03 00 00: flipping the lowest
  // bit gives 1001, a usable count that merely derives another key, so the tag fails. Flipping all
  // bits of the top byte gives 0xFF0003E8, over four billion, which has to be rejected as a bad
  // header instead of being run.
  const Case cases[] = {
      {"version", 0, 0x01, kCryptBadPayload},
      {"key derivation", 1, 0x01, kCryptBadPayload},
      {"iteration count", 2, 0x01, kCryptFinalFailed},
      {"iteration count past the limit", 5, 0xFF, kCryptBadPayload},
      {"salt first", 6, 0x80, kCryptFinalFailed},
      {"salt last", 21, 0x01, kCryptFinalFailed},
      {"nonce first", 22, 0x01, kCryptFinalFailed},
      {"nonce last", 33, 0x40, kCryptFinalFailed},
      {"ciphertext first", ct, 0x01, kCryptFinalFailed},
      {"ciphertext last", tag - 1, 0x01, kCryptFinalFailed},
      {"tag first", tag, 0x01, kCryptFinalFailed},
      {"tag last", payload.size() - 1, 0x80, kCryptFinalFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes damaged = payload;
    damaged[c.offset] ^= c.mask;
    TBytes out;
    EXPECT_EQ(DecryptInto(aes, damaged, out), c.expected);
    EXPECT_TRUE(out.empty());

    // In place: the stream keeps its damaged payload, not half-decrypted bytes.
    auto same = MemoryStreamOf(damaged);
    // With one stream as input and output, this holds only if nothing is written back before the
    // tag has been verified.
    EXPECT_EQ(aes.Decrypt(same.get(), same.get()), c.expected);
    EXPECT_EQ(ReadAll(*same), damaged);
  }

  // Header and tag take 34 + 16 = 50 bytes, so lengths 1 to 49 cannot be a payload. From 50 on the
  // shape is plausible, but the last 16 bytes left are not the real tag. The loop stops one byte
  // short of the intact payload.
  for (size_t length = 0; length < payload.size(); ++length) {
    SCOPED_TRACE(length);
    TBytes out;
    const TBytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
    const TCofferCryptResult expected = length == 0 ? kCryptEmptyInput
                                        : length < AES::kHeaderSize + AES::kTagSize
                                            ? kCryptBadPayload
                                            : kCryptFinalFailed;
    EXPECT_EQ(DecryptInto(aes, cut, out), expected);
    EXPECT_TRUE(out.empty());
  }

  // This object keeps the default iteration count although the payload was made with 1000. The
  // count is read from the payload, so the differing key alone causes the refusal.
  AES wrong;
  wrong.SetKey(u"kez");
  TBytes out;
  EXPECT_EQ(DecryptInto(wrong, payload, out), kCryptFinalFailed);
  EXPECT_TRUE(out.empty());
  // The object that refused all the damaged payloads still opens the intact one, so a failure
  // leaves nothing behind in it.
  EXPECT_EQ(DecryptInto(aes, payload, out), kCryptOK);
  EXPECT_EQ(out, plain);
}

// Keeping one salt lets an object reuse its derived key for many payloads. The nonce then has to
// change each time, because GCM loses its protection when a nonce is repeated under the same key.
TEST(AES256GCM, OneSaltPerObjectAFreshNoncePerPayload) {
  SKIP_WITHOUT_AES();
  AES first, second;
  for (AES* aes : {&first, &second}) {
    aes->SetIterationsForTesting(kFewIterations);
    aes->SetKey(u"key");
  }
  const TBytes plain = Ascii("same text");
  const TBytes a = Encrypted(first, plain), b = Encrypted(first, plain),
               c = Encrypted(second, plain);
  // The slices follow the header layout: 16 bytes of salt at offset 6, then 12 bytes of nonce at
  // offset 22.
  auto salt = [](const TBytes& p) { return TBytes(p.begin() + 6, p.begin() + 22); };
  auto nonce = [](const TBytes& p) { return TBytes(p.begin() + 22, p.begin() + 34); };
  EXPECT_EQ(salt(a), salt(b));
  EXPECT_NE(nonce(a), nonce(b));
  EXPECT_NE(salt(a), salt(c));

  // Each object opens the other's payloads; a new key forgets the derived one.
  TBytes out;
  // The two objects have different salts, so each must derive the key from the salt in the payload
  // and not use the one it derived for itself.
  EXPECT_EQ(DecryptInto(second, a, out), kCryptOK);
  EXPECT_EQ(DecryptInto(first, c, out), kCryptOK);
  first.SetKey(u"other");
  // If the key derived from the old text were still in use after SetKey, this payload would open.
  EXPECT_EQ(DecryptInto(first, a, out), kCryptFinalFailed);
  EXPECT_NE(salt(Encrypted(first, plain)), salt(a));

  // A clone (each task of a parallel transform has one) shares the salt and the derived key
  // until either is given a new key, which leaves the other as it was.
  const std::unique_ptr<TCofferCryptBase> clone = second.Clone();
  // A cast to a reference throws when Clone returns some other class, so the test fails here
  // instead of going on with a null pointer.
  auto& cloned = dynamic_cast<AES&>(*clone);
  EXPECT_EQ(salt(Encrypted(cloned, plain)), salt(c));
  cloned.SetKey(u"other");
  EXPECT_NE(salt(Encrypted(cloned, plain)), salt(c));
  EXPECT_EQ(DecryptInto(cloned, c, out), kCryptFinalFailed);
  // The last check is on the original: setting a new key on the clone must not have replaced the
  // state they shared.
  EXPECT_EQ(DecryptInto(second, c, out), kCryptOK);
}

// The key and the count are set before the threads start; only Encrypt and Decrypt run
// concurrently on the shared object.
TEST(AES256GCM, OneObjectServesSeveralThreads) {
  SKIP_WITHOUT_AES();
  AES aes;
  aes.SetIterationsForTesting(kFewIterations);
  aes.SetKey(u"key");
  std::vector<std::thread> threads;
  // Each thread increments its own element, so no lock is needed, and the vector is read only
  // after every thread has been joined.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The length depends on both thread and pass, for example 1000 + 3 * 100 + 24 = 1324 for
        // the last pass of the last thread. No two texts have equal length, so data mixed up
        // between threads would be noticed.
        const TBytes plain =
            Pattern(1000 + static_cast<size_t>(t * 100 + i), static_cast<uint8_t>(i));
        auto in = MemoryStreamOf(plain);
        TMemoryStream sealed, opened;
        if (aes.Encrypt(in.get(), &sealed) != kCryptOK ||
            aes.Decrypt(&sealed, &opened) != kCryptOK || ReadAll(opened) != plain) {
          ++failures[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(AES256GCM, SurvivesAContainerWithCrcsAndCompression) {
  SKIP_WITHOUT_AES();
  auto aes = std::make_unique<AES>();
  aes->SetIterationsForTesting(kFewIterations);
  aes->SetKey(u"container key");
  TCoffer box(u"TEST");
  // The container takes ownership and aes is null afterwards, so the key and the count have to be
  // set before this line.
  box.AssignCryptingClass(std::move(aes));
  const TBytes big = Pattern(200000, 3);
  box.SetBytes(u"Big", big);
  box.SetBytes(u"Small", Ascii("x"));
  for (const char16_t* id : {u"Big", u"Small"}) {
    TCofferFrame* f = box.FindFrame(id);
    f->CRCWrite = true;
    // Compression comes before encryption because ciphertext has no redundancy left to compress.
    // The reading side below undoes the steps in the opposite order.
    ASSERT_TRUE(f->Compress());
    ASSERT_EQ(f->Encrypt(), kCryptOK);
  }
  TMemoryStream file;
  ASSERT_EQ(box.SaveToStream(file), cfrSuccess);

  TCoffer back(u"TEST");
  auto reader = std::make_unique<AES>();
  reader->SetKey(u"container key");  // the payload names its own iteration count
  back.AssignCryptingClass(std::move(reader));
  file.Seek(0, soBeginning);
  ASSERT_EQ(back.LoadFromStream(file), cfrSuccess);
  for (const char16_t* id : {u"Big", u"Small"}) {
    TCofferFrame* f = back.FindFrame(id);
    ASSERT_NE(f, nullptr);
    // The checksum is checked while the frame is still encrypted and compressed, as it was when it
    // was saved.
    EXPECT_TRUE(f->CRC32Valid());
    EXPECT_EQ(f->EncryptionIDGUID, kCofferCryptAES256GCMGUID);
    ASSERT_EQ(f->Decrypt(), kCryptOK);
    ASSERT_TRUE(f->DeCompress());
  }
  EXPECT_EQ(back.GetBytes(u"Big"), big);
  EXPECT_EQ(back.GetBytes(u"Small"), Ascii("x"));
}

TEST(AES256GCMBinding, ABoundPayloadOpensOnlyUnderItsOwnBinding) {
  SKIP_WITHOUT_AES();
  AES aes;
  aes.SetIterationsForTesting(kFewIterations);
  aes.SetKey(u"key");
  const TBytes plain = Ascii("Alice's pin");
  const TBytes binding = Hex("0c000000416c62756d2d3e5469746c6501");
  const TBytes bound = EncryptedBound(aes, plain, binding);
  ASSERT_EQ(bound.size(), AES::kHeaderSize + plain.size() + AES::kTagSize);
  EXPECT_EQ(bound[0], AES::kVersionBound);
  EXPECT_EQ(Encrypted(aes, plain)[0], AES::kVersion);  // unbound stays as earlier releases

  TBytes otherPath = binding, otherType = binding, shorter = binding, longer = binding;
  // Byte 4 is the first byte of the path, after the four length bytes: 0x41 'A' becomes 0x61 'a',
  // so the two paths differ only in case.
  otherPath[4] ^= 0x20;
  otherType.back() = 2;
  shorter.pop_back();
  longer.push_back(0);
  TBytes downgraded = bound;
  downgraded[0] = AES::kVersion;  // the version is authenticated: no way around the binding
  const TBytes empty;
  struct Case {
    const char* what;
    const TBytes& payload;
    const TBytes* binding;
    TCofferCryptResult expected;
  };
  // The payloads are held by reference and the bindings by pointer, so the locals above must
  // outlive the table. Unbound Decrypt has to refuse a bound payload too, otherwise a caller could
  // skip the binding without noticing.
  const Case cases[] = {
      {"its own binding", bound, &binding, kCryptOK},
      {"another path", bound, &otherPath, kCryptFinalFailed},
      {"another frame type", bound, &otherType, kCryptFinalFailed},
      {"a binding cut short", bound, &shorter, kCryptFinalFailed},
      {"a binding with more", bound, &longer, kCryptFinalFailed},
      {"an empty binding", bound, &empty, kCryptFinalFailed},
      {"unbound Decrypt", bound, nullptr, kCryptFinalFailed},
      {"version byte set back to 1", downgraded, &binding, kCryptFinalFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes out;
    EXPECT_EQ(OpenBound(aes, c.payload, c.binding, out), c.expected);
    // On success the plain text must match exactly; on any refusal the output must be empty.
    EXPECT_EQ(out, c.expected == kCryptOK ? plain : TBytes{});
  }
}

// A payload written by a release before the binding: "written by 1.x" under the key "key",
// 1000 iterations, salt 00..0F, nonce A0..AB (made with an independent AES-GCM).
const char* const kVersion1Payload =
    "0101e8030000000102030405060708090a0b0c0d0e0fa0a1a2a3a4a5a6a7a8a9aaab"
    "a7c053536cdd7a7c5f5f2bef5e8909ebf0ccedc6b06bb204ec723e75a4f4";

TEST(AES256GCMBinding, PayloadsOfEarlierReleasesStillDecryptUnderAnyFrame) {
  SKIP_WITHOUT_AES();
  auto aes = std::make_unique<AES>();
  // No iteration count is set, since the 1000 comes from the payload's header: E8 03 00 00.
  aes->SetKey(u"key");
  const TBytes old = Hex(kVersion1Payload);
  TBytes out;
  ASSERT_EQ(DecryptInto(*aes, old, out), kCryptOK);
  EXPECT_EQ(out, Ascii("written by 1.x"));

  TCoffer box(u"TEST");
  box.AssignCryptingClass(std::move(aes));
  TCofferFrame* f = box.SetBytes(u"Old->Secret", Ascii("placeholder"));
  ASSERT_NE(f, nullptr);
  // The sealed bytes are put in directly and the three fields set by hand, so the frame looks
  // encrypted without Encrypt having run, which would have written a bound payload.
  SetRawPayload(*f, old);
  f->Encrypted = true;
  f->EncryptionMethod = 255;
  f->EncryptionIDGUID = kCofferCryptAES256GCMGUID;
  TMemoryStream file;
  ASSERT_EQ(box.SaveToStream(file), cfrSuccess);
  TCoffer back(u"TEST");
  auto reader = std::make_unique<AES>();
  reader->SetKey(u"key");
  back.AssignCryptingClass(std::move(reader));
  file.Seek(0, soBeginning);
  ASSERT_EQ(back.LoadFromStream(file), cfrSuccess);
  TCofferFrame* g = back.FindFrame(u"Old->Secret");
  ASSERT_NE(g, nullptr);
  g->ID = u"Renamed";  // version 1 binds nothing, so nothing here can break it
  g->FrameType = cfftText;
  ASSERT_EQ(g->Decrypt(), kCryptOK);
  EXPECT_EQ(PayloadOf(*g), Ascii("written by 1.x"));
}

TEST(AES256GCMBinding, BindingIsTheLengthPrefixedPathAndTheFrameType) {
  TCoffer box(u"TEST");
  // The example of docs/format.md, "Encryption".
  TCofferFrame* title = box.SetText(u"Album->Title", u"x");
  ASSERT_NE(title, nullptr);
  ASSERT_EQ(title->FrameType, cfftText);
  // The bytes read as a length of 12, lowest byte first, the 12 bytes of "Album->Title", and 01
  // for the frame type.
  EXPECT_EQ(FrameCryptBinding(*title), Hex("0c000000416c62756d2d3e5469746c6501"));
  // UTF-8 of the names; a lone surrogate counts as U+FFFD, as a UTF-8 container saves it.
  TCofferFrame* odd = box.SetBytes(u"\u00e9\xd800", Ascii("x"));
  ASSERT_NE(odd, nullptr);
  odd->FrameType = 200;
  // The length counts UTF-8 bytes, not characters: C3 A9 and EF BF BD make 5, although the name
  // has two UTF-16 units. The final C8 is the frame type 200.
  EXPECT_EQ(FrameCryptBinding(*odd), Hex("05000000c3a9efbfbdc8"));
}

// Two users' pins of equal length (so their payloads can change places in a file), encrypted
// through the frame operations, one by one and over all frames in parallel.
TBytes SavedPins() {
  auto aes = std::make_unique<AES>();
  aes->SetIterationsForTesting(kFewIterations);
  aes->SetKey(u"key");
  TCoffer box(u"TEST");
  box.AssignCryptingClass(std::move(aes));
  box.TransformThreads = 2;
  box.SetText(u"Users->Alice->Pin", u"1111");
  box.SetText(u"Users->Alice->Note", u"hello");
  box.SetText(u"Users->Bob->Pin", u"2222");
  // One frame is encrypted alone and the others by EncryptAllFrames, so the version check below
  // covers both ways of writing a bound payload.
  EXPECT_EQ(box.FindFrame(u"Users->Alice->Note")->Encrypt(), kCryptOK);
  box.EncryptAllFrames();
  for (const char16_t* path : {u"Users->Alice->Pin", u"Users->Alice->Note", u"Users->Bob->Pin"}) {
    const TCofferFrame* f = box.FindFrame(path);
    EXPECT_TRUE(f->Encrypted);
    EXPECT_EQ(PayloadOf(*f).at(0), AES::kVersionBound);
  }
  TMemoryStream file;
  EXPECT_EQ(box.SaveToStream(file), cfrSuccess);
  return ReadAll(file);
}

// The key is the only setting the reader needs. The caller owns the container, and frame pointers
// taken from it are valid only as long as it lives.
std::unique_ptr<TCoffer> LoadPins(const TBytes& file) {
  auto box = std::make_unique<TCoffer>(u"TEST");
  auto aes = std::make_unique<AES>();
  aes->SetKey(u"key");
  box->AssignCryptingClass(std::move(aes));
  auto stream = MemoryStreamOf(file);
  EXPECT_EQ(box->LoadFromStream(*stream), cfrSuccess);
  return box;
}

TEST(AES256GCMBinding, APayloadTakenOutOfItsFrameFailsAuthentication) {
  SKIP_WITHOUT_AES();
  const TBytes saved = SavedPins();
  const auto swapPayloads = [](TCoffer& box) {
    TCofferFrame* a = box.FindFrame(u"Users->Alice->Pin");
    TCofferFrame* b = box.FindFrame(u"Users->Bob->Pin");
    // Both payloads are copied before either frame is written; otherwise the second write would
    // put back what the first had just stored.
    const TBytes pa = PayloadOf(*a), pb = PayloadOf(*b);
    // A fatal assertion in a lambda leaves only the lambda, so the test itself continues after a
    // failure here.
    ASSERT_EQ(pa.size(), pb.size());
    SetRawPayload(*a, pb);
    SetRawPayload(*b, pa);
  };
  const auto moveUnderCarol = [](TCoffer& box) {
    TCofferFrame* pin = box.FindFrame(u"Users->Alice->Pin");
    TCofferFrame* moved = box.FindFrame(u"Users")->AddFrame(u"Carol")->AddFrame(u"Pin");
    ASSERT_TRUE(moved->Assign(pin));
    // The old frame is deleted only after Assign has read from it, and pin must not be used from
    // here on.
    pin->Delete();
    ASSERT_EQ(FramePath(*moved), u"Users->Carol->Pin");
  };
  struct Case {
    const char* what;
    std::function<void(TCoffer&)> edit;
    const char16_t* victim;  // the path of the edited frame afterwards
    TCofferCryptResult expected;
  };
  // The first case is the control: it shows that saving and loading alone do not break a payload.
  // The ancestor case leaves the pin's own fields untouched, yet its path changes, and with it the
  // binding.
  const std::vector<Case> cases = {
      {"nothing changed", [](TCoffer&) {}, u"Users->Alice->Pin", kCryptOK},
      {"payloads of two frames swapped", swapPayloads, u"Users->Alice->Pin", kCryptFinalFailed},
      {"frame renamed", [](TCoffer& box) { box.FindFrame(u"Users->Alice->Pin")->ID = u"Pim"; },
       u"Users->Alice->Pim", kCryptFinalFailed},
      {"ancestor renamed", [](TCoffer& box) { box.FindFrame(u"Users->Alice")->ID = u"Alicf"; },
       u"Users->Alicf->Pin", kCryptFinalFailed},
      {"frame type changed",
       [](TCoffer& box) { box.FindFrame(u"Users->Alice->Pin")->FrameType = cfftUnknown; },
       u"Users->Alice->Pin", kCryptFinalFailed},
      {"moved under another parent", moveUnderCarol, u"Users->Carol->Pin", kCryptFinalFailed},
  };
  // Every way a frame's payload is decrypted: alone, into a stream, and over several frames
  // in parallel with cloned objects.
  enum Way { kFrame, kToStream, kInParallel };
  for (const Case& c : cases) {
    for (const Way way : {kFrame, kToStream, kInParallel}) {
      SCOPED_TRACE(std::string(c.what) + ", way " + std::to_string(way));
      std::unique_ptr<TCoffer> box = LoadPins(saved);
      c.edit(*box);
      TMemoryStream edited;  // what an attacker writes back
      ASSERT_EQ(box->SaveToStream(edited), cfrSuccess);
      // The edited container is saved and loaded again, so the decryption sees what a reader of
      // the file would see. The assignment destroys the old container, which is why the victim is
      // looked up only afterwards.
      box = LoadPins(ReadAll(edited));
      TCofferFrame* victim = box->FindFrame(c.victim);
      ASSERT_NE(victim, nullptr);
      const TBytes sealed = PayloadOf(*victim);
      // No case expects this starting value, so if the parallel callback never reported the
      // victim, the comparison below would fail.
      TCofferCryptResult result = kCryptEmptyInput;
      TMemoryStream plain;
      if (way == kFrame) {
        result = victim->Decrypt();
      } else if (way == kToStream) {
        result = victim->DecryptToStream(&plain);
      } else {
        std::vector<TCofferFrame*> frames;
        ForEachFrame(*box, [&frames](TCofferFrame& f) {
          if (f.Encrypted) frames.push_back(&f);
        });
        // With fewer than two frames the parallel way would not exercise several payloads at once.
        ASSERT_GE(frames.size(), 2u);
        // The callback receives the frame's index in the list along with its result, so only the
        // victim's result is kept and the other frames' results are ignored.
        TCofferFramesBase::DecryptFrames(
            frames, [](const TCofferFrame& f) { return f.Root->Crypt.get(); }, 2,
            [&](size_t i, TCofferCryptResult rc) {
              if (frames[i] == victim) result = rc;
            });
      }
      EXPECT_EQ(result, c.expected);
      if (c.expected == kCryptOK) {
        if (way == kToStream) {
          const TBytes streamed = ReadAll(plain);
          // Decrypting to a stream leaves the frame itself sealed, so it can still be decrypted in
          // place, and both ways must give the same bytes.
          ASSERT_EQ(victim->Decrypt(), kCryptOK);
          EXPECT_EQ(streamed, PayloadOf(*victim));
        }
        EXPECT_EQ(box->GetText(c.victim), u"1111");
      } else {
        // A refused frame keeps its encrypted flag and its sealed bytes, so a failed attempt loses
        // nothing.
        EXPECT_TRUE(victim->Encrypted);
        EXPECT_EQ(PayloadOf(*victim), sealed);
        EXPECT_EQ(plain.GetSize(), 0);
      }
    }
  }
}

TEST(AES256GCM, WithoutTheCryptoLibraryItRaisesAndArgumentsComeFirst) {
  AES aes;
  aes.SetKey(u"key");
  // The path applies to the whole process, not to this object, so it is restored further down,
  // before the test can skip or end.
  SetCryptoLibraryPath("/nonexistent/libcrypto.so");
  auto in = MemoryStreamOf(Ascii("x"));
  TMemoryStream out;
  // A missing library is raised as an exception and not returned as a result code. Setting the key
  // beforehand works without the library.
  EXPECT_EQ(MessageOf([&] { aes.Encrypt(in.get(), &out); }),
            "Error: the crypto library with AES-256-GCM is not loaded.");
  EXPECT_EQ(MessageOf([&] { aes.Decrypt(in.get(), &out); }),
            "Error: the crypto library with AES-256-GCM is not loaded.");
  // This has to come before the skip check, which would otherwise look at the nonexistent path and
  // always skip the rest.
  SetCryptoLibraryPath("");
  SKIP_WITHOUT_AES();
  AES noKey;
  // With the library present, problems with the arguments come back as result codes. Each call
  // here has exactly one thing wrong with it.
  EXPECT_EQ(noKey.Encrypt(in.get(), &out), kCryptEmptyKey);
  EXPECT_EQ(aes.Encrypt(nullptr, &out), kCryptNilInput);
  EXPECT_EQ(aes.Decrypt(in.get(), nullptr), kCryptNilOutput);
}

// A class of a third party: its own files and one registrar line.
constexpr TGUID kRot13GUID{0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
class TRot13Crypt : public TCofferCryptXOR {
 public:
  // The base constructor runs first and sets the XOR identifier, which is replaced here. It has to
  // equal the GUID in the registrar entry, since containers and lookups identify the class by it.
  TRot13Crypt() { EncryptionIDGUID = kRot13GUID; }
};
// As a namespace-scope object this registers the class during static initialization, so the entry
// is already there when the tests run.
const TCofferCryptRegistrar kRot13Registrar{
    {"rot13", "ROT-13", kRot13GUID, false, [] { return std::make_unique<TRot13Crypt>(); }}};

TEST(CryptRegistry, NamesGUIDsAndFactoriesOfEveryClass) {
  struct Case {
    const char* name;
    TGUID guid;
    bool secure;
  };
  const Case cases[] = {{"aes", kCofferCryptAES256GCMGUID, true},
                        {"des", kCofferCryptIndyDESGUID, false},
                        {"xor", kCofferCryptXORGUID, false},
                        {"rot13", kRot13GUID, false}};
  // Each class is looked up and created both by name and by GUID, and the created object must
  // carry the same GUID as its entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto byName = FindCryptClass(c.name);
    // Fatal, because the next lines dereference the optional.
    ASSERT_TRUE(byName.has_value());
    EXPECT_EQ(byName->GUID, c.guid);
    EXPECT_EQ(byName->Secure, c.secure);
    EXPECT_EQ(FindCryptClass(c.guid)->Name, c.name);
    EXPECT_EQ(CreateCryptClass(c.name)->EncryptionIDGUID, c.guid);
    EXPECT_EQ(CreateCryptClass(c.guid)->EncryptionIDGUID, c.guid);
  }
  EXPECT_TRUE(kRot13Registrar.Registered());
  EXPECT_EQ(CryptClasses().front().Name, "aes");
  EXPECT_EQ(CreateCryptClass("rc4"), nullptr);
  EXPECT_EQ(CreateCryptClass(TGUID{}), nullptr);
}

TEST(CryptRegistry, ATakenNameOrGUIDOrAnEmptyEntryIsRefused) {
  auto make = [] { return std::make_unique<TCofferCryptXOR>(); };
  // This GUID belongs to no registered class, so each entry below has a single reason to be
  // refused: a taken name, a taken GUID, no name, or no factory.
  const TGUID fresh{0x0A0B0C0D, 1, 2, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_FALSE(RegisterCryptClass({"des", "Another DES", fresh, false, make}));
  EXPECT_FALSE(RegisterCryptClass({"new", "Same GUID", kCofferCryptXORGUID, false, make}));
  EXPECT_FALSE(RegisterCryptClass({"", "No name", fresh, false, make}));
  EXPECT_FALSE(RegisterCryptClass({"new", "No factory", fresh, false, nullptr}));
  // A refused entry must leave no trace, and the existing "des" entry must keep its own display
  // name.
  EXPECT_FALSE(FindCryptClass("new").has_value());
  EXPECT_EQ(FindCryptClass("des")->DisplayName, "DES");
}

}  // namespace
}  // namespace coffer
