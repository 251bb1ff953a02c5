// SPDX-License-Identifier: MIT
// AES-256 in GCM mode, authenticated, through the run-time loaded crypto library. The key is
// derived from the key text with PBKDF2-HMAC-SHA-256 over a random salt; every payload gets
// a fresh random nonce and carries what decryption needs (docs/format.md, "Encryption").
//
// One object draws one salt and derives its key once, on the first Encrypt; later payloads
// reuse that key with a new nonce each. Decrypt reuses a derivation for payloads that share
// a salt.
//
// EncryptBound writes layout version 2, which authenticates the binding with the header (the
// frame operations bind a payload to its frame's path and kind); Encrypt writes version 1, as
// earlier releases did. DecryptBound reads both, checking the binding for version 2 only;
// Decrypt reads version 2 as bound to an empty binding, so a frame's payload fails it. Encrypt and
// Decrypt may be called from several threads at once; SetKey may not run beside them.
//
// Error channels: Encrypt and Decrypt answer a TCofferCryptResult (CofferCryptBase.h). A
// payload that fails authentication (wrong key, any changed byte) answers kCryptFinalFailed,
// one too short or in an unknown layout kCryptBadPayload; no output is produced then. They
// raise coffer::Exception when the crypto library (or its AES-GCM) is not available.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferExport.h"

namespace coffer {

// {1AE9D9C4-6B82-4312-8441-99A8BB60708A}
inline constexpr TGUID kCofferCryptAES256GCMGUID{
    0x1AE9D9C4, 0x6B82, 0x4312, {0x84, 0x41, 0x99, 0xA8, 0xBB, 0x60, 0x70, 0x8A}};

class COFFER_EXPORT TCofferCryptAES256GCM : public TCofferCryptBase {
 public:
  // Payload layout: header, ciphertext (as long as the plain text), tag. Version 2 adds the
  // binding to the authenticated data and is otherwise alike.
  static constexpr uint8_t kVersion = 1;
  static constexpr uint8_t kVersionBound = 2;
  static constexpr uint8_t kKdfPBKDF2SHA256 = 1;
  static constexpr size_t kSaltSize = 16;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  static constexpr size_t kHeaderSize = 1 + 1 + 4 + kSaltSize + kNonceSize;
  // What new payloads use; decryption takes the count each payload names.
  static constexpr uint32_t kDefaultIterations = 600000;
  // Above this a payload is refused, so a hostile count cannot stall a reader for hours.
  static constexpr uint32_t kMaxIterations = 10000000;

  TCofferCryptAES256GCM();
  ~TCofferCryptAES256GCM() override;  // wipes the key and every derived key

  // Key := the UTF-8 bytes of the text, so every character counts. Forgets derived keys.
  void SetKey(const String& KeyANSIString) override;
  // Key := the bytes as they are. Forgets derived keys.
  void SetKeyBytes(const TBytes& KeyBytes) override;
  TCofferCryptResult Encrypt(TStream* InputStream, TStream* OutputStream) override;
  TCofferCryptResult Decrypt(TStream* InputStream, TStream* OutputStream) override;
  TCofferCryptResult EncryptBound(TStream* InputStream, TStream* OutputStream,
                                  const TBytes& Binding) override;
  TCofferCryptResult DecryptBound(TStream* InputStream, TStream* OutputStream,
                                  const TBytes& Binding) override;
  // Shares this object's derived keys until either is given a new key.
  std::unique_ptr<TCofferCryptBase> Clone() const override;

  // The iteration count new payloads use. Only tests and fuzzing lower it, to run fast; a
  // count below the default is never a good idea for real data.
  void SetIterationsForTesting(uint32_t iterations);

 private:
  // Binding nullptr: version 1 (Seal) or no binding (Open).
  TCofferCryptResult Seal(TStream* InputStream, TStream* OutputStream, const TBytes* Binding);
  TCofferCryptResult Open(TStream* InputStream, TStream* OutputStream, const TBytes* Binding);

  struct State;
  std::shared_ptr<State> FState;
};

}  // namespace coffer
