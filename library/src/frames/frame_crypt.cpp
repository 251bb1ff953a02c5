// SPDX-License-Identifier: MIT
// Frame encryption with a crypting object: the container's current one, or one the caller
// passes. The new payload is complete before the old one is freed; on any failure the frame
// stays as it was.
#include <memory>

#include "coffer/CofferContainer.h"
#include "coffer/CofferCryptBase.h"
#include "coffer/CofferFrames.h"
#include "coffer/FrameTree.h"

namespace coffer {
namespace {

constexpr const char* kCryptNotAssigned = "Crypting class object not assigned.";
constexpr const char* kCryptGUIDMismatch =
    "Crypting class object GUID not equal to frame crypting GUID.";

void RequireCrypt(const TCofferCryptBase* crypt) {
  if (crypt == nullptr) throw Exception(kCryptNotAssigned);
}

// A frame outside any container has no crypting object to fall back on: it is treated like
// a container whose Crypt is not assigned.
TCofferCryptBase* ContainerCrypt(const TCofferFrame& frame) {
  return frame.Root != nullptr ? frame.Root->Crypt.get() : nullptr;
}

}  // namespace

TCofferCryptResult TCofferFrame::Encrypt() {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  return Encrypt(crypt);
}

TCofferCryptResult TCofferFrame::Decrypt() {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  if (crypt->EncryptionIDGUID != EncryptionIDGUID) throw Exception(kCryptGUIDMismatch);
  return Decrypt(crypt);
}

TCofferCryptResult TCofferFrame::EncryptFromStream(TStream* InputStream) {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  return EncryptFromStream(crypt, InputStream);
}

TCofferCryptResult TCofferFrame::DecryptToStream(TStream* OutputStream) {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  if (crypt->EncryptionIDGUID != EncryptionIDGUID) throw Exception(kCryptGUIDMismatch);
  return DecryptToStream(crypt, OutputStream);
}

TCofferCryptResult TCofferFrame::Encrypt(TCofferCryptBase* Crypt) {
  RequireCrypt(Crypt);
  return EncryptFromStream(Crypt, Stream.get());
}

TCofferCryptResult TCofferFrame::EncryptFromStream(TCofferCryptBase* Crypt, TStream* InputStream) {
  RequireCrypt(Crypt);
  auto encrypted = std::make_unique<TMemoryStream>();
  const TCofferCryptResult result = Crypt->Encrypt(InputStream, encrypted.get());
  if (result != 0) return result;
  Stream = std::move(encrypted);  // a window goes, its source stays
  EncryptionMethod = Crypt->EncryptionID;
  EncryptionIDGUID = Crypt->EncryptionIDGUID;
  Encrypted = true;
  return kCryptOK;
}

TCofferCryptResult TCofferFrame::Decrypt(TCofferCryptBase* Crypt) {
  RequireCrypt(Crypt);
  auto decrypted = std::make_unique<TMemoryStream>();
  const TCofferCryptResult result = Crypt->Decrypt(Stream.get(), decrypted.get());
  if (result != 0) return result;
  Stream = std::move(decrypted);
  Encrypted = false;
  EncryptionMethod = 0;  // EncryptionIDGUID keeps naming the method last used
  return kCryptOK;
}

TCofferCryptResult TCofferFrame::DecryptToStream(TCofferCryptBase* Crypt, TStream* OutputStream) {
  RequireCrypt(Crypt);
  return Crypt->Decrypt(Stream.get(), OutputStream);
}

void TCofferFramesBase::EncryptAllFrames() {
  ForEachFrame(*this, [](TCofferFrame& frame) {
    if (!frame.Encrypted) frame.Encrypt();
  });
}

void TCofferFramesBase::DecryptAllFrames() {
  ForEachFrame(*this, [](TCofferFrame& frame) {
    if (frame.Encrypted) frame.Decrypt();
  });
}

void TCofferFramesBase::EncryptAllFrames(TCofferCryptBase* Crypt) {
  ForEachFrame(*this, [Crypt](TCofferFrame& frame) {
    if (!frame.Encrypted) frame.Encrypt(Crypt);
  });
}

void TCofferFramesBase::DecryptAllFrames(TCofferCryptBase* Crypt) {
  ForEachFrame(*this, [Crypt](TCofferFrame& frame) {
    if (frame.Encrypted) frame.Decrypt(Crypt);
  });
}

void TCoffer::AssignCryptingClass(std::unique_ptr<TCofferCryptBase> Crypting) {
  // The container owns the new object from now on; the previous one is freed.
  Crypt = std::move(Crypting);
}

}  // namespace coffer
