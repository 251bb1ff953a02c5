// SPDX-License-Identifier: MIT
// The crypting classes: DES known answers, the result-code contract, the XOR block format
// and the crypto library loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coffer/CofferClassCryptAES256GCM.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferCryptRegistry.h"
#include "coffer/IndyEncryptDES.h"
#include "coffer/platform/stream.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// Points the loader at a missing file for the lifetime of the guard.
class AbsentCryptoLibrary {
 public:
  AbsentCryptoLibrary() { SetCryptoLibraryPath("/nonexistent/libcrypto.so"); }
  ~AbsentCryptoLibrary() { SetCryptoLibraryPath(""); }
};

TEST(CryptClasses, ConstructorsNameTheirMethodAndStartWithoutKey) {
  TCofferCryptIndyDES des;
  TCofferCryptXOR x;
  EXPECT_EQ(des.EncryptionID, 255);
  EXPECT_EQ(x.EncryptionID, 255);
  EXPECT_EQ(des.EncryptionIDGUID.ToBytes(),
            (std::array<uint8_t, 16>{0xD2, 0x63, 0xDB, 0x9F, 0x0E, 0x56, 0x3C, 0x45, 0x98, 0x4D,
                                     0xD2, 0x66, 0x8B, 0xF1, 0x78, 0x9F}));
  EXPECT_EQ(x.EncryptionIDGUID.ToBytes(),
            (std::array<uint8_t, 16>{0x1C, 0x0E, 0x2E, 0xA3, 0x86, 0xEE, 0x66, 0x42, 0xB8, 0x99,
                                     0x3A, 0xFE, 0x22, 0x8A, 0xEF, 0x6B}));
  EXPECT_TRUE(des.Key.empty());
  EXPECT_TRUE(x.Key.empty());
}

TEST(CryptClasses, SetKeyStoresAnsiBytesDesWithTerminatingZero) {
  TCofferCryptIndyDES des;
  TCofferCryptXOR x;
  des.SetKey(u"caf\u00e9");
  x.SetKey(u"caf\u00e9");
  EXPECT_EQ(des.Key, (TBytes{'c', 'a', 'f', 0xE9, 0x00}));
  EXPECT_EQ(x.Key, (TBytes{'c', 'a', 'f', 0xE9}));
  des.SetKey(u"");
  x.SetKey(u"");
  EXPECT_EQ(des.Key, TBytes{0x00});
  EXPECT_TRUE(x.Key.empty());
}

// Expected ciphertexts come from `openssl enc -des-ecb -nosalt -K <key>` (legacy provider).
struct DESVector {
  const char16_t* key;
  const char* plain;
  const char* cipherHex;
};

class DESKnownAnswer : public ::testing::TestWithParam<DESVector> {};

TEST_P(DESKnownAnswer, EncryptsToVectorAndDecryptsBack) {
  const DESVector& v = GetParam();
  TCofferCryptIndyDES des;
  des.SetKey(v.key);
  auto plain = MemoryStreamOf(Ascii(v.plain));
  plain->Seek(3, soBeginning);  // the input is read from its start whatever its position
  TMemoryStream cipher;
  ASSERT_EQ(des.Encrypt(plain.get(), &cipher), kCryptOK);
  EXPECT_EQ(ReadAll(cipher), Hex(v.cipherHex));
  EXPECT_EQ(cipher.GetPosition(), 0);
  EXPECT_EQ(plain->GetPosition(), 0);

  TMemoryStream back;
  ASSERT_EQ(des.Decrypt(&cipher, &back), kCryptOK);
  EXPECT_EQ(ReadAll(back), Ascii(v.plain));
  EXPECT_EQ(back.GetPosition(), 0);
  EXPECT_EQ(cipher.GetPosition(), 0);
}

INSTANTIATE_TEST_SUITE_P(Vectors, DESKnownAnswer,
                         ::testing::Values(
                             // 5 bytes become one block; key bytes 6B 65 79 00, then zero-filled.
                             DESVector{u"key", "hello", "6abeb7e4dfcbaa66"},
                             // 8 bytes get a whole block of padding.
                             DESVector{u"secret12", "ABCDEFGH", "7e62deabc585120fe0e83d84863325ae"},
                             // A 7-character key is completed by its terminating 0x00 ...
                             DESVector{u"abcdefg", "ABCDEFGH", "f3cfa9dea8c6ea72a25e9827b38c171e"},
                             // ... and differs from the same key with an eighth character.
                             DESVector{u"abcdefgh", "ABCDEFGH", "f6f53074e0b32f6c241bc91e5e55b3d6"},
                             // Bytes after the eighth are ignored.
                             DESVector{u"abcdefghXYZ", "ABCDEFGH",
                                       "f6f53074e0b32f6c241bc91e5e55b3d6"},
                             // The key is ANSI (E9), not UTF-8 (C3 A9).
                             DESVector{u"caf\u00e9", "hello", "9690618379647320"}));

TEST(DES, WrongKeyFailsThePaddingCheckButParityBitsAreIgnored) {
  TCofferCryptIndyDES des;
  des.SetKey(u"key");
  auto plain = MemoryStreamOf(Ascii("hello"));
  TMemoryStream cipher, out;
  ASSERT_EQ(des.Encrypt(plain.get(), &cipher), kCryptOK);

  TCofferCryptIndyDES wrong;
  wrong.SetKey(u"kez");
  EXPECT_EQ(wrong.Decrypt(&cipher, &out), kCryptFinalFailed);

  // 'x' differs from 'y' only in the low (parity) bit: the same DES key.
  TCofferCryptIndyDES parity;
  parity.SetKey(u"kex");
  ASSERT_EQ(parity.Decrypt(&cipher, &out), kCryptOK);
  EXPECT_EQ(ReadAll(out), Ascii("hello"));
}

TEST(DES, DamagedCiphertextLengthFails) {
  TCofferCryptIndyDES des;
  des.SetKey(u"key");
  auto damaged = MemoryStreamOf(Hex("6abeb7e4dfcbaa"));  // one byte short of a block
  TMemoryStream out;
  EXPECT_EQ(des.Decrypt(damaged.get(), &out), kCryptFinalFailed);
}

TEST(DES, StreamsAcrossBlocksAsOneEcbStream) {
  TCofferCryptIndyDES des;
  des.SetKey(u"blocks");
  const TBytes plain(10000, 'A');  // crosses two 4096-byte blocks, not block-aligned at 8
  auto in = MemoryStreamOf(plain);
  TMemoryStream cipher;
  ASSERT_EQ(des.Encrypt(in.get(), &cipher), kCryptOK);
  const TBytes c = ReadAll(cipher);
  ASSERT_EQ(c.size(), 10008u);
  // ECB: every full plaintext block "AAAAAAAA" encrypts alike, wherever the 4096 cut fell.
  for (size_t i = 8; i < 10000; i += 8) {
    ASSERT_TRUE(std::equal(c.begin(), c.begin() + 8, c.begin() + static_cast<ptrdiff_t>(i)))
        << "block at " << i;
  }
  TMemoryStream back;
  ASSERT_EQ(des.Decrypt(&cipher, &back), kCryptOK);
  EXPECT_EQ(ReadAll(back), plain);
}

// Result codes shared by every crypting class.
class ResultCodes : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<TCofferCryptBase> Make() { return MakeCrypt(GetParam(), u""); }
};

TEST_P(ResultCodes, GuardsComeInOrder) {
  auto crypt = Make();
  auto data = MemoryStreamOf(Ascii("data"));
  auto empty = MemoryStreamOf({});
  TMemoryStream out;
  // No key yet.
  EXPECT_EQ(crypt->Encrypt(data.get(), &out), kCryptEmptyKey);
  EXPECT_EQ(crypt->Decrypt(data.get(), &out), kCryptEmptyKey);
  crypt->SetKey(u"k");
  EXPECT_EQ(crypt->Encrypt(nullptr, &out), kCryptNilInput);
  EXPECT_EQ(crypt->Encrypt(nullptr, nullptr), kCryptNilInput);
  EXPECT_EQ(crypt->Encrypt(data.get(), nullptr), kCryptNilOutput);
  EXPECT_EQ(crypt->Encrypt(empty.get(), &out), kCryptEmptyInput);
  EXPECT_EQ(crypt->Decrypt(nullptr, &out), kCryptNilInput);
  EXPECT_EQ(crypt->Decrypt(data.get(), nullptr), kCryptNilOutput);
  EXPECT_EQ(crypt->Decrypt(empty.get(), &out), kCryptEmptyInput);
}

TEST_P(ResultCodes, OutputIsReplacedNotAppendedTo) {
  auto crypt = Make();
  crypt->SetKey(u"k");
  auto data = MemoryStreamOf(Ascii("hello"));
  auto out = MemoryStreamOf(TBytes(100, 0xEE));
  out->Seek(50, soBeginning);
  ASSERT_EQ(crypt->Encrypt(data.get(), out.get()), kCryptOK);
  EXPECT_EQ(out->GetSize(), GetParam() ? 8 : 5);
  EXPECT_EQ(out->GetPosition(), 0);
}

TEST_P(ResultCodes, OneStreamAsInputAndOutputKeepsTheData) {
  auto crypt = Make();
  crypt->SetKey(u"k");
  const TBytes plain = Ascii("the same stream both ways");
  auto s = MemoryStreamOf(plain);
  ASSERT_EQ(crypt->Encrypt(s.get(), s.get()), kCryptOK);
  EXPECT_NE(ReadAll(*s), plain);
  EXPECT_EQ(s->GetPosition(), 0);
  ASSERT_EQ(crypt->Decrypt(s.get(), s.get()), kCryptOK);
  EXPECT_EQ(ReadAll(*s), plain);
}

INSTANTIATE_TEST_SUITE_P(Classes, ResultCodes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DES" : "XOR"; });

TEST(XOR, KeyPositionRestartsAtEvery4096ByteBlock) {
  TCofferCryptXOR x;
  x.SetKey(u"abc");
  auto zeros = MemoryStreamOf(TBytes(5000, 0));
  TMemoryStream out;
  ASSERT_EQ(x.Encrypt(zeros.get(), &out), kCryptOK);
  const TBytes c = ReadAll(out);
  ASSERT_EQ(c.size(), 5000u);
  const uint8_t k[] = {'a', 'b', 'c'};
  for (size_t n = 0; n < c.size(); ++n) ASSERT_EQ(c[n], k[(n % 4096) % 3]) << "byte " << n;
  EXPECT_EQ(c[4096], 'a');  // not k[4096 mod 3] = 'b'
}

TEST(XOR, BlocksFollowThePayloadNotTheReads) {
  TCofferCryptXOR x;
  x.SetKey(u"abc");
  TrickleStream chunky(TBytes(5000, 0), /*piece=*/1000);
  auto plain = MemoryStreamOf(TBytes(5000, 0));
  TMemoryStream viaChunks, viaMemory;
  ASSERT_EQ(x.Encrypt(&chunky, &viaChunks), kCryptOK);
  ASSERT_EQ(x.Encrypt(plain.get(), &viaMemory), kCryptOK);
  EXPECT_EQ(ReadAll(viaChunks), ReadAll(viaMemory));
}

TEST(XOR, EncryptTwiceRestores) {
  TCofferCryptXOR x;
  x.SetKey(u"a longer key than the data");
  TBytes plain(9000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  auto in = MemoryStreamOf(plain);
  TMemoryStream once, twice;
  ASSERT_EQ(x.Encrypt(in.get(), &once), kCryptOK);
  EXPECT_NE(ReadAll(once), plain);
  ASSERT_EQ(x.Encrypt(&once, &twice), kCryptOK);
  EXPECT_EQ(ReadAll(twice), plain);
}

TEST(XOR, KeySequenceIsTheLowByteOfTheKeyTextRoundTrippedThroughAnsi) {
  TCofferCryptXOR x;
  x.SetKey(u"\u20AC");  // stored as ANSI 0x80, read back as U+20AC
  auto zeros = MemoryStreamOf(TBytes(3, 0));
  TMemoryStream out;
  ASSERT_EQ(x.Encrypt(zeros.get(), &out), kCryptOK);
  EXPECT_EQ(ReadAll(out), (TBytes{0xAC, 0xAC, 0xAC}));
}

TEST(CryptoLoader, AbsentLibraryRaisesOnEveryDesOperation) {
  {
    AbsentCryptoLibrary absent;
    EXPECT_FALSE(CryptoLibraryLoaded());
    TCofferCryptIndyDES des;
    des.SetKey(u"key");
    auto data = MemoryStreamOf(Ascii("hello"));
    TMemoryStream out;
    for (int pass = 0; pass < 2; ++pass) {  // the failure is remembered, not retried silently
      try {
        des.Encrypt(data.get(), &out);
        FAIL() << "Encrypt did not raise";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error: IdSSLOpenSSLHeaders are not loaded.");
      }
      // The library check comes before the argument checks.
      EXPECT_THROW(des.Decrypt(nullptr, nullptr), Exception);
    }
    // XOR needs no library.
    TCofferCryptXOR x;
    x.SetKey(u"k");
    EXPECT_EQ(x.Encrypt(data.get(), &out), kCryptOK);
  }
  // Restoring the default search loads the library again.
  EXPECT_TRUE(CryptoLibraryLoaded());
  TCofferCryptIndyDES des;
  des.SetKey(u"key");
  auto data = MemoryStreamOf(Ascii("hello"));
  TMemoryStream out;
  ASSERT_EQ(des.Encrypt(data.get(), &out), kCryptOK);
  EXPECT_EQ(ReadAll(out), Hex("6abeb7e4dfcbaa66"));
}

// The texts the classes raise without the library, as raised, each with the hint it gets.
TEST(CryptoLoader, HintNamesWhatToProvideForTheNotLoadedFailuresOnly) {
  std::vector<std::string> raised;
  {
    AbsentCryptoLibrary absent;
    auto data = MemoryStreamOf(Ascii("hello"));
    TMemoryStream out;
    TCofferCryptIndyDES des;
    TCofferCryptAES256GCM aes;
    for (TCofferCryptBase* crypt : std::initializer_list<TCofferCryptBase*>{&des, &aes}) {
      crypt->SetKey(u"key");
      try {
        crypt->Encrypt(data.get(), &out);
        ADD_FAILURE() << "Encrypt did not raise";
      } catch (const Exception& e) {
        raised.push_back(e.what());
      }
    }
    ASSERT_EQ(raised.size(), 2u);
    for (const std::string& message : {raised[0], raised[1], "x.cofr: " + raised[0] + " more"}) {
      EXPECT_EQ(CryptoLibraryHint(message),
                "provide /nonexistent/libcrypto.so, the crypto library this program is pointed at")
          << message;
    }
  }
  // The default search: what the system's package or the program's folder must hold.
#ifdef _WIN32
  const std::string expected = "put libcrypto-3-x64.dll beside the program";
#else
  const std::string expected = "install the libssl3 package, which holds libcrypto.so.3";
#endif
  for (const std::string& message : raised) EXPECT_EQ(CryptoLibraryHint(message), expected);
  // Any other failure gets no hint, a crypting one included.
  for (const char* message : {"", "Error: IdSSLOpenSSLHeaders", "Not valid Coffer found.",
                              "Error: the crypto library is not loaded."}) {
    EXPECT_EQ(CryptoLibraryHint(message), "") << message;
  }
}

#ifdef __linux__
TEST(CryptoLoader, ExplicitPathToTheSystemLibraryWorks) {
  SetCryptoLibraryPath("libcrypto.so.3");
  const bool loaded = CryptoLibraryLoaded();
  SetCryptoLibraryPath("");
  EXPECT_TRUE(loaded);
}
#endif

}  // namespace
}  // namespace coffer
