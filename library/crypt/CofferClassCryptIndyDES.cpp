// SPDX-License-Identifier: MIT
#include "coffer/CofferClassCryptIndyDES.h"

#include "coffer/IndyEncryptDES.h"
#include "coffer/platform/text.h"

namespace coffer {

TCofferCryptIndyDES::TCofferCryptIndyDES() {
  EncryptionID = 255;
  EncryptionIDGUID = kCofferCryptIndyDESGUID;
}

void TCofferCryptIndyDES::SetKey(const String& KeyANSIString) {
  // The text's terminating NUL is part of the key material: a 7-character key gets 0x00 as
  // its eighth DES key byte.
  Key = UTF16ToANSI(KeyANSIString);
  Key.push_back(0);
}

void TCofferCryptIndyDES::SetKeyBytes(const TBytes& KeyBytes) {
  Key = KeyBytes;
  Key.push_back(0);
}

bool TCofferCryptIndyDES::KeepsKeyText(const String& KeyText) const {
  return ANSIKeepsText(KeyText);
}

TCofferCryptResult TCofferCryptIndyDES::Encrypt(TStream* InputStream, TStream* OutputStream) {
  return DESEncryptStream(Key, InputStream, OutputStream);
}

TCofferCryptResult TCofferCryptIndyDES::Decrypt(TStream* InputStream, TStream* OutputStream) {
  return DESDecryptStream(Key, InputStream, OutputStream);
}

std::unique_ptr<TCofferCryptBase> TCofferCryptIndyDES::Clone() const {
  auto copy = std::make_unique<TCofferCryptIndyDES>();
  copy->Key = Key;
  return copy;
}

}  // namespace coffer
