// SPDX-License-Identifier: MIT
#include "coffer/CofferCryptBase.h"

namespace coffer {

// Out of line so that the class's vtable has one home.
TCofferCryptBase::~TCofferCryptBase() = default;

void TCofferCryptBase::SetKeyBytes(const TBytes& KeyBytes) { Key = KeyBytes; }

// The default reports no loss for any text. A class that converts key text to ANSI overrides it,
// since a character without an ANSI byte does not survive that conversion.
bool TCofferCryptBase::KeepsKeyText(const String&) const { return true; }

// The binding is ignored here, so a class that does not override this method writes the same
// payload as its Encrypt.
TCofferCryptResult TCofferCryptBase::EncryptBound(TStream* InputStream, TStream* OutputStream,
                                                  const TBytes&) {
  return Encrypt(InputStream, OutputStream);
}

TCofferCryptResult TCofferCryptBase::DecryptBound(TStream* InputStream, TStream* OutputStream,
                                                  const TBytes&) {
  return Decrypt(InputStream, OutputStream);
}

// Codes without a case of their own, the nil stream codes among them, reach the default branch and
// are reported by number.
std::string CryptResultToText(int Result) {
  switch (Result) {
    case kCryptEmptyInput:
      return "the payload is empty";
    case kCryptEmptyKey:
      return "the key is empty";
    case kCryptInitFailed:
      return "the cipher could not be initialised";
    case kCryptUpdateFailed:
      return "a block could not be processed";
    case kCryptFinalFailed:
      return "wrong key or damaged data";
    case kCryptBadPayload:
      return "the payload is damaged or not in a layout this version reads";
    default:
      return "crypting failed with code " + std::to_string(Result);
  }
}

}  // namespace coffer
