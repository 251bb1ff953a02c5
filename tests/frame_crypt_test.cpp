// SPDX-License-Identifier: MIT
// Frame encryption: the guards, the payload replacement, the tree walks, and the
// container's current crypting object.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coffer/CofferClassCryptAES256GCM.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/stream.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

constexpr const char* kNotAssigned = "Crypting class object not assigned.";

// The frame fields encryption touches, to show a failed call changed nothing.
struct CryptState {
  // Compared by address, so a failed call that swapped in a new stream with the same bytes would
  // still be caught.
  TMemoryStream* stream;
  TBytes payload;
  bool encrypted;
  uint8_t method;
  TGUID guid;
  bool operator==(const CryptState&) const = default;
};
CryptState StateOf(TCofferFrame& f) {
  return {f.Stream.get(), ReadAll(*f.Stream), f.Encrypted, f.EncryptionMethod, f.EncryptionIDGUID};
}

// A frame list with no container above it.
class FrameCrypt : public FrameListTest {};

// The guard must act before anything is changed. One snapshot is taken at the start and compared
// after each call, so a change made by any of them fails the test.
TEST_F(FrameCrypt, MissingCryptingObjectRaisesAndChangesNothing) {
  TCofferFrame* f = Add(Ascii("payload"));
  const CryptState before = StateOf(*f);
  TMemoryStream s;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Encrypt(nil)", [&] { f->Encrypt(nullptr); }},
      {"Decrypt(nil)", [&] { f->Decrypt(nullptr); }},
      {"EncryptFromStream(nil)", [&] { f->EncryptFromStream(nullptr, &s); }},
      {"DecryptToStream(nil)", [&] { f->DecryptToStream(nullptr, &s); }},
      // Outside a container there is no container object to fall back on.
      {"Encrypt()", [&] { f->Encrypt(); }},
      {"Decrypt()", [&] { f->Decrypt(); }},
      {"EncryptFromStream()", [&] { f->EncryptFromStream(&s); }},
      {"DecryptToStream()", [&] { f->DecryptToStream(&s); }},
      {"EncryptAllFrames(nil)", [&] { list.EncryptAllFrames(nullptr); }},
      {"EncryptAllFrames()", [&] { list.EncryptAllFrames(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MessageOf(call), kNotAssigned);
    EXPECT_EQ(StateOf(*f), before);
  }
}

// The parameter picks the class: true for DES, false for XOR.
class FrameCryptRoundTrip : public FrameCrypt, public ::testing::WithParamInterface<bool> {};

TEST_P(FrameCryptRoundTrip, EncryptThenDecryptRestoresPayloadAndFields) {
  const bool des = GetParam();
  auto crypt = MakeCrypt(des, u"secret");
  // Seventeen bytes is one more than two 8-byte DES blocks, so DES pads to 24 while XOR keeps the
  // length at 17.
  const TBytes plain = Ascii("seventeen bytes!!");
  TCofferFrame* f = Add(plain);
  f->FrameType = cfftText;

  ASSERT_EQ(f->Encrypt(crypt.get()), kCryptOK);
  EXPECT_TRUE(f->Encrypted);
  // Both classes store method 255, so the method number can't tell them apart; the GUID does.
  EXPECT_EQ(f->EncryptionMethod, 255);
  EXPECT_EQ(f->EncryptionIDGUID, des ? kCofferCryptIndyDESGUID : kCofferCryptXORGUID);
  EXPECT_EQ(f->FrameType, cfftText);
  const TBytes cipher = ReadAll(*f->Stream);
  EXPECT_EQ(cipher.size(), des ? 24u : plain.size());
  EXPECT_NE(cipher, plain);
  EXPECT_EQ(f->Stream->GetPosition(), 0);

  ASSERT_EQ(f->Decrypt(crypt.get()), kCryptOK);
  EXPECT_EQ(ReadAll(*f->Stream), plain);
  EXPECT_FALSE(f->Encrypted);
  EXPECT_EQ(f->EncryptionMethod, 0);
  // Decrypting clears the flag and the method but leaves the GUID, so a GUID alone does not mean
  // that a frame is encrypted.
  EXPECT_EQ(f->EncryptionIDGUID, des ? kCofferCryptIndyDESGUID : kCofferCryptXORGUID);
}

TEST_P(FrameCryptRoundTrip, FailedCryptingLeavesTheFrameAsItWas) {
  auto keyless = MakeCrypt(GetParam(), u"");
  TCofferFrame* f = Add(Ascii("payload"));
  CryptState before = StateOf(*f);
  // A missing key is reported by a return code, unlike a missing crypting object, which raises.
  EXPECT_EQ(f->Encrypt(keyless.get()), kCryptEmptyKey);
  EXPECT_EQ(StateOf(*f), before);

  auto crypt = MakeCrypt(GetParam(), u"secret");
  // This crypting object has a key, so the empty payload is the only remaining reason for the
  // failure.
  TCofferFrame* empty = Add({});
  before = StateOf(*empty);
  EXPECT_EQ(empty->Encrypt(crypt.get()), kCryptEmptyInput);
  EXPECT_EQ(StateOf(*empty), before);
}

TEST_P(FrameCryptRoundTrip, DecryptToStreamReplacesTheStreamsContentAndKeepsTheFrame) {
  auto crypt = MakeCrypt(GetParam(), u"secret");
  const TBytes plain = Ascii("the plaintext");
  TCofferFrame* f = Add(plain);
  ASSERT_EQ(f->Encrypt(crypt.get()), kCryptOK);
  const CryptState encrypted = StateOf(*f);

  // The output stream starts out longer than the 13-byte plaintext and is positioned in the
  // middle. The call must write from byte 0 and cut off the rest, or old 0xEE bytes would remain.
  auto out = MemoryStreamOf(TBytes(100, 0xEE));
  out->Seek(40, soBeginning);
  ASSERT_EQ(f->DecryptToStream(crypt.get(), out.get()), kCryptOK);
  EXPECT_EQ(ReadAll(*out), plain);
  EXPECT_EQ(out->GetPosition(), 0);
  // Decrypting to a stream is a read: the frame keeps its ciphertext, its flag and even the same
  // stream object.
  EXPECT_EQ(StateOf(*f), encrypted);
}

TEST_P(FrameCryptRoundTrip, EncryptFromStreamTakesTheCallersBytes) {
  auto crypt = MakeCrypt(GetParam(), u"secret");
  TCofferFrame* f = Add(Ascii("old payload, discarded"));
  f->FrameType = cfftInteger32;
  const TBytes plain = Ascii("from the caller");
  auto input = MemoryStreamOf(plain);
  // The position is moved off the start to show that it has no effect: all 15 bytes are encrypted,
  // not just those from byte 5, and the input ends up rewound and unchanged.
  input->Seek(5, soBeginning);

  ASSERT_EQ(f->EncryptFromStream(crypt.get(), input.get()), kCryptOK);
  EXPECT_EQ(input->GetPosition(), 0);
  EXPECT_EQ(ReadAll(*input), plain);
  EXPECT_TRUE(f->Encrypted);
  EXPECT_EQ(f->FrameType, cfftInteger32);
  ASSERT_EQ(f->Decrypt(crypt.get()), kCryptOK);
  EXPECT_EQ(ReadAll(*f->Stream), plain);
}

INSTANTIATE_TEST_SUITE_P(Classes, FrameCryptRoundTrip, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DES" : "XOR"; });

TEST_F(FrameCrypt, WrongDesKeyIsReportedAndChangesNothing) {
  auto des = MakeCrypt(true, u"key");
  auto wrong = MakeCrypt(true, u"kez");
  TCofferFrame* f = Add(Ascii("hello"));
  ASSERT_EQ(f->Encrypt(des.get()), kCryptOK);
  const CryptState before = StateOf(*f);
  // The failure comes back from the decryption itself, so the frame may take over the result only
  // once the code is known to be kCryptOK.
  EXPECT_EQ(f->Decrypt(wrong.get()), kCryptFinalFailed);
  EXPECT_EQ(StateOf(*f), before);
}

TEST_F(FrameCrypt, DecryptWithAnArgumentDoesNotCompareGuids) {
  auto xorCrypt = MakeCrypt(false, u"k");
  const TBytes plain = Ascii("abc");
  TCofferFrame* f = Add(plain);
  ASSERT_EQ(f->Encrypt(xorCrypt.get()), kCryptOK);
  // The argument form trusts the caller's choice of class, which makes such frames readable. The
  // form without an argument does compare GUIDs and raises when they differ.
  f->EncryptionIDGUID = TGUID{};  // as read from a file that stores no GUID
  ASSERT_EQ(f->Decrypt(xorCrypt.get()), kCryptOK);
  EXPECT_EQ(ReadAll(*f->Stream), plain);
}

TEST_F(FrameCrypt, EncryptingAWindowLeavesItsSourceAlone) {
  const TBytes bytes = Ascii("0123456789abcdef");
  auto source = MemoryStreamOf(bytes);
  TCofferFrame* f = Add({});
  // The window covers bytes 4 to 11, "456789ab". Encrypting must give the frame a payload of its
  // own, because writing through the window would change the source.
  f->Stream = std::make_unique<TVirtualMemoryStream>(source.get(), 4, 8);
  auto des = MakeCrypt(true, u"key");
  ASSERT_EQ(f->Encrypt(des.get()), kCryptOK);
  EXPECT_FALSE(IsWindow(*f));
  EXPECT_EQ(ReadAll(*source), bytes);
  ASSERT_EQ(f->Decrypt(des.get()), kCryptOK);
  EXPECT_EQ(ReadAll(*f->Stream), Ascii("456789ab"));
}

TEST_F(FrameCrypt, AllFramesSkipEmptyAndAlreadyEncryptedFrames) {
  auto des = MakeCrypt(true, u"key");
  auto xorCrypt = MakeCrypt(false, u"k");
  TCofferFrame* a = Add(Ascii("a payload"));
  TCofferFrame* parent = Add({});  // no payload of its own: code 3, stays clear
  TCofferFrame* b = Add(Ascii("b payload"), parent);
  TCofferFrame* c = Add(Ascii("c payload"), b);
  TCofferFrame* already = Add(Ascii("x payload"), parent);
  ASSERT_EQ(already->Encrypt(xorCrypt.get()), kCryptOK);

  // The walk has to go on below a frame whose own payload is empty: parent stays clear, yet b and,
  // one level deeper, c are encrypted. The frame already under XOR is passed over, since a second
  // layer would overwrite the GUID that tells how to undo the first.
  list.EncryptAllFrames(des.get());
  EXPECT_TRUE(a->Encrypted);
  EXPECT_FALSE(parent->Encrypted);
  EXPECT_TRUE(b->Encrypted);
  EXPECT_TRUE(c->Encrypted);
  EXPECT_EQ(already->EncryptionIDGUID, kCofferCryptXORGUID);  // not encrypted twice
  // Nine bytes are padded to 16; a second pass over the frame would have made the payload longer.
  EXPECT_EQ(ReadAll(*c->Stream).size(), 16u);

  // Decrypting every encrypted frame with DES fails on the XOR one and carries on.
  list.DecryptAllFrames(des.get());
  EXPECT_EQ(ReadAll(*a->Stream), Ascii("a payload"));
  EXPECT_EQ(ReadAll(*b->Stream), Ascii("b payload"));
  EXPECT_EQ(ReadAll(*c->Stream), Ascii("c payload"));
  EXPECT_TRUE(already->Encrypted);
  // The same walk can start at a frame and covers what lies below it. By now b and c are clear, so
  // they must be left alone: XOR would otherwise scramble them.
  parent->DecryptAllFrames(xorCrypt.get());
  EXPECT_FALSE(already->Encrypted);
  EXPECT_EQ(ReadAll(*already->Stream), Ascii("x payload"));
}

// A large payload is crypted into a temporary file rather than a second copy in memory, by
// one frame's call and by the transforms over several frames alike; it reads back whole.
class LargePayloads : public FrameCrypt, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(Methods, LargePayloads, ::testing::Values("AES", "XOR"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(LargePayloads, AreCryptedIntoTemporaryFiles) {
  std::unique_ptr<TCofferCryptBase> crypt;
  if (std::string(GetParam()) == "AES") {
    auto aes = std::make_unique<TCofferCryptAES256GCM>();
    // The iteration count is set before the key, so it is in force whichever later step derives
    // from the key.
    aes->SetIterationsForTesting(1000);
    aes->SetKey(u"k");
    crypt = std::move(aes);
  } else {
    crypt = MakeCrypt(false, u"k");
  }
  // 9 MiB lies above the size at which temporary files are used, and the 5-byte frame below lies
  // under it, so both paths run in one call.
  const TBytes big = Pattern(9u << 20, 7);
  TCofferFrame* one = Add(big);
  TCofferFrame* many[] = {Add(big), Add(big)};
  TCofferFrame* small = Add(Ascii("small"));
  ASSERT_EQ(one->Encrypt(crypt.get()), kCryptOK);
  // The callback supplies the crypting object for each frame. It returns the same one every time
  // here, so that object has to cope with several frames in one run.
  TCofferFramesBase::EncryptFrames(
      {many[0], many[1], small}, [&](const TCofferFrame&) { return crypt.get(); }, 2);
  for (TCofferFrame* f : {one, many[0], many[1]}) {
    // A window means that the payload is read from another stream and not held in the frame's own
    // memory, which is how the test recognises the temporary file.
    EXPECT_TRUE(f->Encrypted && IsWindow(*f));
    // The check is a lower bound because a method may add bytes of its own to the ciphertext; XOR
    // adds none.
    EXPECT_GE(f->StoredSize(), static_cast<int64_t>(big.size()));
  }
  EXPECT_TRUE(small->Encrypted);
  EXPECT_FALSE(IsWindow(*small));

  ASSERT_EQ(one->Decrypt(crypt.get()), kCryptOK);
  TCofferFramesBase::DecryptFrames(
      {many[0], many[1]}, [&](const TCofferFrame&) { return crypt.get(); }, 2);
  for (TCofferFrame* f : {one, many[0], many[1]}) {
    EXPECT_FALSE(f->Encrypted);
    // Decrypting a large payload goes to a temporary file as well, so a clear frame can still be a
    // window.
    EXPECT_TRUE(IsWindow(*f));
    EXPECT_EQ(PayloadOf(*f), big);
  }
}

// ---- The container's crypting object ---------------------------------------------------

constexpr const char* kGUIDMismatch =
    "Crypting class object GUID not equal to frame crypting GUID.";

// Reports its own destruction, to show who frees a crypting object.
class TrackedXOR : public TCofferCryptXOR {
 public:
  explicit TrackedXOR(bool* destroyed) : destroyed_(destroyed) {}
  ~TrackedXOR() override { *destroyed_ = true; }

 private:
  // Not owned. The destructor writes through it, so the flag must still exist when the object is
  // freed.
  bool* destroyed_;
};

TEST(ContainerCrypt, NewContainerEncryptsNothingUntilAKeyIsSet) {
  TCoffer box(u"TEST");
  ASSERT_NE(box.Crypt, nullptr);
  EXPECT_EQ(box.Crypt->EncryptionIDGUID, kCofferCryptIndyDESGUID);
  TCofferFrame* f = box.AddFrame(u"A");
  SetRawPayload(*f, Ascii("payload"));
  const CryptState before = StateOf(*f);
  // A new container has a DES object but no key, so the form without an argument returns a code
  // here and does not raise the "not assigned" error.
  EXPECT_EQ(f->Encrypt(), kCryptEmptyKey);
  EXPECT_EQ(StateOf(*f), before);

  box.Crypt->SetKey(u"key");
  ASSERT_EQ(f->Encrypt(), kCryptOK);
  EXPECT_TRUE(f->Encrypted);
  EXPECT_EQ(f->EncryptionIDGUID, kCofferCryptIndyDESGUID);
  ASSERT_EQ(f->Decrypt(), kCryptOK);
  EXPECT_EQ(ReadAll(*f->Stream), Ascii("payload"));
}

TEST(ContainerCrypt, DecryptRefusesAFrameOfAnotherMethod) {
  TCoffer box(u"TEST");
  box.Crypt->SetKey(u"key");
  TCofferFrame* f = box.AddFrame(u"A");
  SetRawPayload(*f, Ascii("payload"));
  auto xorCrypt = MakeCrypt(false, u"k");
  ASSERT_EQ(f->Encrypt(xorCrypt.get()), kCryptOK);
  const CryptState before = StateOf(*f);
  TMemoryStream out;
  // The GUIDs are compared before any work is done, so neither the frame nor the output stream
  // changes. DecryptAllFrames without an argument raises on such a frame too, whereas the form
  // with an argument carries on past it.
  EXPECT_EQ(MessageOf([&] { f->Decrypt(); }), kGUIDMismatch);
  EXPECT_EQ(MessageOf([&] { f->DecryptToStream(&out); }), kGUIDMismatch);
  EXPECT_EQ(MessageOf([&] { box.DecryptAllFrames(); }), kGUIDMismatch);
  EXPECT_EQ(StateOf(*f), before);
  EXPECT_EQ(out.GetSize(), 0);
}

TEST(ContainerCrypt, StreamFormsUseTheContainersObject) {
  TCoffer box(u"TEST");
  box.Crypt->SetKey(u"key");
  TCofferFrame* f = box.AddFrame(u"A");
  auto input = MemoryStreamOf(Ascii("from a stream"));
  ASSERT_EQ(f->EncryptFromStream(input.get()), kCryptOK);
  EXPECT_EQ(f->EncryptionIDGUID, kCofferCryptIndyDESGUID);
  // The 13 input bytes are padded to two DES blocks.
  EXPECT_EQ(ReadAll(*f->Stream).size(), 16u);

  auto out = MemoryStreamOf(TBytes(64, 0xEE));
  out->Seek(10, soBeginning);
  ASSERT_EQ(f->DecryptToStream(out.get()), kCryptOK);
  EXPECT_EQ(ReadAll(*out), Ascii("from a stream"));
  EXPECT_EQ(out->GetPosition(), 0);
  EXPECT_TRUE(f->Encrypted);
}

TEST(ContainerCrypt, AllFramesUseTheContainersObjectAtEveryDepth) {
  TCoffer box(u"TEST");
  box.Crypt->SetKey(u"key");
  box.SetBytes(u"A", Ascii("a"));
  // Setting bytes at a path creates the frames that are missing on the way, so P exists without a
  // payload of its own.
  box.SetBytes(u"P->B", Ascii("b"));
  box.SetBytes(u"P->B->C", Ascii("c"));
  box.EncryptAllFrames();
  for (const char16_t* path : {u"A", u"P->B", u"P->B->C"}) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_TRUE(box.FindFrame(path)->Encrypted);
  }
  EXPECT_FALSE(box.FindFrame(u"P")->Encrypted);  // no payload of its own
  box.DecryptAllFrames();
  EXPECT_EQ(box.GetBytes(u"P->B->C"), Ascii("c"));
  EXPECT_FALSE(box.FindFrame(u"P->B->C")->Encrypted);
}

TEST(ContainerCrypt, AssignCryptingClassFreesThePreviousObject) {
  TCoffer box(u"TEST");
  TCofferFrame* f = box.AddFrame(u"A");
  SetRawPayload(*f, Ascii("payload"));

  // Both flags are declared after box and so disappear before it does. That works because the null
  // assignment at the end frees the last tracked object while they still exist.
  bool firstGone = false, secondGone = false;
  box.AssignCryptingClass(std::make_unique<TrackedXOR>(&firstGone));
  EXPECT_FALSE(firstGone);
  box.Crypt->SetKey(u"k");
  ASSERT_EQ(f->Encrypt(), kCryptOK);
  EXPECT_EQ(f->EncryptionIDGUID, kCofferCryptXORGUID);
  // The container's global GUID does not follow the new class; code that relies on it has to set
  // it separately.
  EXPECT_EQ(box.GlobalEncryptionIDGUID, kCofferCryptIndyDESGUID);  // not changed

  box.AssignCryptingClass(std::make_unique<TrackedXOR>(&secondGone));
  EXPECT_TRUE(firstGone);
  EXPECT_FALSE(secondGone);

  // A null object is allowed: it frees the current one and leaves the container with none, after
  // which the calls without an argument raise.
  box.AssignCryptingClass(nullptr);
  EXPECT_TRUE(secondGone);
  EXPECT_EQ(MessageOf([&] { f->Encrypt(); }), kNotAssigned);
  EXPECT_EQ(MessageOf([&] { f->Decrypt(); }), kNotAssigned);
  EXPECT_EQ(MessageOf([&] { box.DecryptAllFrames(); }), kNotAssigned);
}

TEST(ContainerCrypt, EncryptionFieldsSurviveSavingAndLoading) {
  TCoffer box(u"TEST");
  box.GlobalEncryptionID = true;  // DES frames then refer to the header's GUID
  box.Crypt->SetKey(u"key");
  box.SetBytes(u"DES", Ascii("des payload"));
  box.SetBytes(u"XOR", Ascii("xor payload"));
  box.SetBytes(u"Clear", Ascii("was encrypted"));
  auto xorCrypt = MakeCrypt(false, u"k");
  ASSERT_EQ(box.FindFrame(u"DES")->Encrypt(), kCryptOK);
  ASSERT_EQ(box.FindFrame(u"XOR")->Encrypt(xorCrypt.get()), kCryptOK);
  TCofferFrame* clear = box.FindFrame(u"Clear");
  ASSERT_EQ(clear->Encrypt(), kCryptOK);
  ASSERT_EQ(clear->Decrypt(), kCryptOK);

  TMemoryStream file;
  ASSERT_EQ(box.SaveToStream(file), cfrSuccess);
  TCoffer back(u"TEST");
  // The loading container decrypts with its own crypting object, so the key has to be given to it
  // again.
  back.Crypt->SetKey(u"key");
  file.Seek(0, soBeginning);
  ASSERT_EQ(back.LoadFromStream(file), cfrSuccess);

  TCofferFrame* des = back.FindFrame(u"DES");
  TCofferFrame* x = back.FindFrame(u"XOR");
  ASSERT_NE(des, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(des->EncryptionMethod, 255);
  EXPECT_EQ(des->EncryptionIDGUID, kCofferCryptIndyDESGUID);
  EXPECT_EQ(x->EncryptionMethod, 255);
  EXPECT_EQ(x->EncryptionIDGUID, kCofferCryptXORGUID);
  EXPECT_FALSE(back.FindFrame(u"Clear")->Encrypted);
  EXPECT_EQ(back.GetBytes(u"Clear"), Ascii("was encrypted"));

  ASSERT_EQ(des->Decrypt(), kCryptOK);
  EXPECT_EQ(back.GetBytes(u"DES"), Ascii("des payload"));
  // The container holds a DES object, so the XOR frame can be opened only by passing its crypting
  // object explicitly.
  EXPECT_EQ(MessageOf([&] { x->Decrypt(); }), kGUIDMismatch);
  ASSERT_EQ(x->Decrypt(xorCrypt.get()), kCryptOK);
  EXPECT_EQ(back.GetBytes(u"XOR"), Ascii("xor payload"));
}

// DES and XOR keep their fixed data format: the frame operations hand them the frame's
// binding and they leave it out, so their payloads are what the classes alone make and still
// decrypt after the frame is renamed or retyped.
TEST(ContainerCrypt, DesAndXorPayloadsAreNotBoundToTheirFrame) {
  for (const bool des : {true, false}) {
    SCOPED_TRACE(des ? "DES" : "XOR");
    auto crypt = MakeCrypt(des, u"key");
    TCoffer box(u"TEST");
    TCofferFrame* f = box.SetBytes(u"A->B", Ascii("the same bytes as ever"));
    ASSERT_NE(f, nullptr);
    const TBytes plain = PayloadOf(*f);
    auto in = MemoryStreamOf(plain);
    TMemoryStream alone;
    // The class encrypts the same bytes on its own for comparison. The match below also requires
    // that equal key and input give equal output each time, so a random element in either method
    // would break it.
    ASSERT_EQ(crypt->Encrypt(in.get(), &alone), kCryptOK);
    ASSERT_EQ(f->Encrypt(crypt.get()), kCryptOK);
    EXPECT_EQ(PayloadOf(*f), ReadAll(alone));

    // Both the name and the type change between encrypting and decrypting, so a method that tied
    // the payload to either would fail on the next call.
    f->ID = u"C";
    f->FrameType = cfftText;
    ASSERT_EQ(f->Decrypt(crypt.get()), kCryptOK);
    EXPECT_EQ(PayloadOf(*f), plain);
  }
}

TEST(ContainerCrypt, ContainerFreesItsCryptingObject) {
  // Declared outside the block so that it outlives the container, whose destruction sets it.
  bool gone = false;
  {
    TCoffer box(u"TEST");
    box.AssignCryptingClass(std::make_unique<TrackedXOR>(&gone));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace coffer
