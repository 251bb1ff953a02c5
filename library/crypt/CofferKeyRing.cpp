// SPDX-License-Identifier: MIT
#include "coffer/CofferKeyRing.h"

#include <optional>

#include "coffer/CofferCryptRegistry.h"
#include "coffer/CofferFrames.h"
#include "coffer/platform/error.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "platform/libcrypto.h"

namespace coffer {

using platform::SecureWipe;

namespace {

// Holds one key, as text or as bytes, and hands out crypt objects carrying it. Objects are made
// through the class registry on first request and cached by class name until the key changes.
// CryptToRead picks the object for an encrypted frame, and WriteKeepingSeal stores a new value and
// then repeats the compression and encryption the frame had before.
void Wipe(TBytes& bytes) {
  SecureWipe(bytes.data(), bytes.size());
  bytes.clear();
}

void Wipe(String& text) {
  // Wiping has to come before clear(), which sets the size to zero and would leave nothing to
  // overwrite. The count is in bytes: 8 characters wipe 16.
  SecureWipe(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// A frame whose record names a class this program does not have, and what to do about it.
std::string UnknownMethod(const TGUID& method, const char* remedy) {
  return "encrypted by an unknown method " + UTF16ToUTF8(GUIDToString(method)) + "; " + remedy;
}

}  // namespace

TCofferKeyRing::~TCofferKeyRing() { Clear(); }

// The key setters come through here first, because cached objects carry the old key and CryptFor
// would go on returning them. Pointers it returned earlier are invalid afterwards.
void TCofferKeyRing::Clear() {
  Wipe(FKey);
  Wipe(FText);
  FIsText = false;
  FObjects.clear();  // each class wipes what it derived
}

void TCofferKeyRing::SetKeyText(const String& Key) {
  Clear();
  FText = Key;
  FIsText = true;
}

void TCofferKeyRing::SetKeyBytes(const TBytes& Key) {
  Clear();
  FKey = Key;
}

void TCofferKeyRing::SetKeyFromFile(const String& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  const int64_t size = file.GetSize();
  if (size > kMaxKeyFileSize) {
    throw Exception("The key file is larger than " + std::to_string(kMaxKeyFileSize) +
                    " bytes: is it the key?");
  }
  TBytes bytes(static_cast<size_t>(size));
  if (size > 0) file.ReadBuffer(bytes.data(), size);
  // Removes one line ending at most: "abc\r\n" gives "abc", "abc\n\n" keeps one newline, and a
  // lone trailing carriage return stays.
  if (!bytes.empty() && bytes.back() == '\n') {
    bytes.pop_back();
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  }
  SetKeyBytes(bytes);
  Wipe(bytes);
}

bool TCofferKeyRing::Empty() const { return FIsText ? FText.empty() : FKey.empty(); }

// True also when there is nothing to judge: a byte key involves no text conversion, and an
// unregistered method has no class to ask.
bool TCofferKeyRing::KeyKeptBy(const TGUID& Method) const {
  if (!FIsText) return true;
  const std::unique_ptr<TCofferCryptBase> crypt = CreateCryptClass(Method);
  return crypt == nullptr || crypt->KeepsKeyText(FText);
}

// The caller owns the result, which is not cached. Null means either an empty key or an
// unregistered name.
std::unique_ptr<TCofferCryptBase> TCofferKeyRing::NewCrypt(std::string_view Name) const {
  if (Empty()) return nullptr;
  std::unique_ptr<TCofferCryptBase> crypt = CreateCryptClass(Name);
  if (crypt == nullptr) return nullptr;
  if (FIsText) {
    crypt->SetKey(FText);
  } else {
    crypt->SetKeyBytes(FKey);
  }
  return crypt;
}

// The ring keeps ownership of the returned object. A null result is not cached, so a later call
// tries again.
TCofferCryptBase* TCofferKeyRing::CryptFor(std::string_view Name) {
  const std::string name(Name);
  if (const auto found = FObjects.find(name); found != FObjects.end()) return found->second.get();
  std::unique_ptr<TCofferCryptBase> crypt = NewCrypt(Name);
  if (crypt == nullptr) return nullptr;
  return FObjects.emplace(name, std::move(crypt)).first->second.get();
}

// Going through the class name makes both overloads share one cached object per class.
TCofferCryptBase* TCofferKeyRing::CryptFor(const TGUID& Method) {
  const std::optional<TCofferCryptClassInfo> info = FindCryptClass(Method);
  return info ? CryptFor(info->Name) : nullptr;
}

// The method recorded in the frame decides. Method then serves only as a cross-check, and it
// chooses the class itself only when the recorded GUID is unknown. The key is checked last, so a
// wrong method is reported even when no key is set.
TCofferCryptBase* TCofferKeyRing::CryptToRead(const TCofferFrame& Frame, std::string_view Method,
                                              std::string& Problem) {
  Problem.clear();
  const std::optional<TCofferCryptClassInfo> recorded = FindCryptClass(Frame.EncryptionIDGUID);
  std::string name;
  if (recorded) {
    if (!Method.empty() && Method != recorded->Name) {
      // Looked up only for the message: asking for "xor" on a DES frame gives "encrypted with DES
      // (des), not XOR (xor)", while an unregistered name appears as given.
      const std::optional<TCofferCryptClassInfo> asked = FindCryptClass(Method);
      Problem =
          "encrypted with " + recorded->DisplayName + " (" + recorded->Name + "), not " +
          (asked ? asked->DisplayName + " (" + std::string(Method) + ")" : std::string(Method));
      return nullptr;
    }
    name = recorded->Name;
  } else if (!Method.empty()) {
    if (!FindCryptClass(Method)) {
      Problem = "no encryption method is called " + std::string(Method);
      return nullptr;
    }
    name = Method;
  } else {
    Problem = UnknownMethod(Frame.EncryptionIDGUID, "name the method it was encrypted with");
    return nullptr;
  }
  if (Empty()) {
    Problem = "encrypted; no key given";
    return nullptr;
  }
  return CryptFor(name);
}

TCofferSeal SealOf(const TCofferFrame& Frame) {
  TCofferSeal seal;
  seal.Compressed = Frame.Compressed;
  seal.Encrypted = Frame.Encrypted;
  seal.Method = Frame.EncryptionIDGUID;
  return seal;
}

TCofferFrame* WriteKeepingSeal(TCofferFrame& Frame,
                               const std::function<TCofferFrame*(TCofferFrame&)>& Setter,
                               TCofferKeyRing* Keys, std::string& Problem) {
  Problem.clear();
  // A copy, so whatever Setter does to the frame's flags cannot change what is restored below.
  const TCofferSeal seal = SealOf(Frame);
  TCofferCryptBase* crypt = nullptr;
  if (seal.Encrypted) {
    const std::optional<TCofferCryptClassInfo> info = FindCryptClass(seal.Method);
    if (!info) {
      Problem = UnknownMethod(seal.Method, "decrypt it before writing a new value");
      return nullptr;
    }
    if (Keys == nullptr || Keys->Empty()) {
      Problem = "encrypted with " + info->DisplayName +
                "; give its key to write the new value encrypted, or decrypt it first";
      return nullptr;
    }
    crypt = Keys->CryptFor(seal.Method);
    if (crypt == nullptr) {
      Problem = "no " + info->DisplayName + " object could be made";
      return nullptr;
    }
  }
  // An unknown method or a missing key has been refused by now, while the frame still held its old
  // value.
  if (Setter(Frame) == nullptr) {
    Problem = "the value could not be stored";
    return nullptr;
  }
  try {
    // Compression must precede encryption, because ciphertext hardly compresses. An empty value
    // skips both steps and stays unsealed; the stream routines refuse an empty payload anyway.
    if (seal.Compressed && Frame.StoredSize() > 0 && !Frame.Compress()) {
      Problem = "the new value could not be compressed";
      return nullptr;
    }
    if (crypt != nullptr && Frame.StoredSize() > 0) {
      const TCofferCryptResult result = Frame.Encrypt(crypt);
      if (result != kCryptOK) {
        Problem = "the new value could not be encrypted: " + CryptResultToText(result);
        return nullptr;
      }
    }
  } catch (const Exception& e) {
    Problem = std::string("the new value could not be sealed: ") + e.what();
    return nullptr;
  }
  return &Frame;
}

}  // namespace coffer
