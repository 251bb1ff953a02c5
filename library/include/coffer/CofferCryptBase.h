// SPDX-License-Identifier: MIT
// The abstract crypting class: turns a whole input stream into a whole output stream with
// a key, and names its method by a GUID.
//
// Contract of Encrypt and Decrypt: the input is read whole from position 0; the output is
// emptied first and ends exactly as long as the result; on success both streams are left
// at position 0 and the result is 0. Otherwise: 1 nil input, 2 nil output, 3 empty input,
// 4 empty key, -2 the cipher could not be initialised, -3 a block failed, -4 finishing
// failed (wrong key or damaged data), -5 the payload is too short or in a layout the class
// does not read. Those are the TCofferCryptResult values, the channel of
// every crypting operation; a class raises coffer::Exception only when it cannot work at all
// (the DES class without its crypto library) or when a stream fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "coffer/CofferExport.h"
#include "coffer/CofferTypes.h"

namespace coffer {

// What Encrypt and Decrypt answer. The numbers are part of the interface: frame operations
// pass them through, and automation callers receive them as plain integers.
enum TCofferCryptResult : int {
  kCryptOK = 0,
  kCryptNilInput = 1,
  kCryptNilOutput = 2,
  kCryptEmptyInput = 3,
  kCryptEmptyKey = 4,
  kCryptInitFailed = -2,
  kCryptUpdateFailed = -3,
  kCryptFinalFailed = -4,
  kCryptBadPayload = -5,
};

// Size of the blocks crypting classes stream through.
inline constexpr int64_t kCryptBlockSize = 4096;

// What a TCofferCryptResult other than kCryptOK means, for messages ("wrong key or damaged
// data").
COFFER_EXPORT std::string CryptResultToText(int Result);

class COFFER_EXPORT TCofferCryptBase {
 public:
  TCofferCryptBase() = default;
  virtual ~TCofferCryptBase();
  TCofferCryptBase(const TCofferCryptBase&) = delete;
  TCofferCryptBase& operator=(const TCofferCryptBase&) = delete;

  virtual void SetKey(const String& KeyANSIString) = 0;
  // Key material given as bytes (a key file, a program's bytes) is used byte for byte; a
  // class that turns text into bytes gives the same key for text whose conversion is
  // these bytes. The default stores the bytes as Key.
  virtual void SetKeyBytes(const TBytes& KeyBytes);
  // False when SetKey would lose characters of this text (a class that takes its key in
  // the ANSI code page cannot keep the others): two such texts may then be the same key.
  virtual bool KeepsKeyText(const String& KeyText) const;
  virtual TCofferCryptResult Encrypt(TStream* InputStream, TStream* OutputStream) = 0;
  virtual TCofferCryptResult Decrypt(TStream* InputStream, TStream* OutputStream) = 0;
  // The same, with the frame the payload belongs to named by Binding (its bytes come from
  // the frame operations; docs/format.md, "Encryption"). A method whose data can carry it
  // authenticates it, so a payload moved to another frame fails to decrypt; the default
  // ignores it and calls Encrypt or Decrypt.
  virtual TCofferCryptResult EncryptBound(TStream* InputStream, TStream* OutputStream,
                                          const TBytes& Binding);
  virtual TCofferCryptResult DecryptBound(TStream* InputStream, TStream* OutputStream,
                                          const TBytes& Binding);
  // An independent object with the same method and key, for another thread: the transforms
  // over all frames give one to each task and run in parallel only when there is one.
  // nullptr (the default) keeps them on the calling thread with this object.
  virtual std::unique_ptr<TCofferCryptBase> Clone() const { return nullptr; }

  uint8_t EncryptionID = 0;  // copied into a frame's EncryptionMethod
  TGUID EncryptionIDGUID;    // names the method
  TBytes Key;                // key material; empty until SetKey
};

}  // namespace coffer
