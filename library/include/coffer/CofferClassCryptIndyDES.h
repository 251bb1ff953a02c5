// SPDX-License-Identifier: MIT
// Single DES, ECB mode, PKCS#7 padding, through the run-time loaded crypto library.
//
// Error channels: Encrypt and Decrypt answer a TCofferCryptResult (CofferCryptBase.h) and
// raise coffer::Exception when the crypto library is not available.
#pragma once

#include "coffer/CofferExport.h"

#include "coffer/CofferCryptBase.h"

namespace coffer {

// {9FDB63D2-560E-453C-984D-D2668BF1789F}
inline constexpr TGUID kCofferCryptIndyDESGUID{
    0x9FDB63D2, 0x560E, 0x453C, {0x98, 0x4D, 0xD2, 0x66, 0x8B, 0xF1, 0x78, 0x9F}};

class COFFER_EXPORT TCofferCryptIndyDES : public TCofferCryptBase {
 public:
  TCofferCryptIndyDES();
  // Key := the ANSI bytes of the text followed by one 0x00 byte. DES uses the first 8
  // bytes; a shorter key is completed with zero bytes.
  void SetKey(const String& KeyANSIString) override;
  // Key := the bytes, then 0x00, as SetKey ends a text: an ASCII key file and the same
  // key typed are one key.
  void SetKeyBytes(const TBytes& KeyBytes) override;
  // Every character must have a byte in the ANSI code page.
  bool KeepsKeyText(const String& KeyText) const override;
  // Raise "Error: IdSSLOpenSSLHeaders are not loaded." when the crypto library is absent.
  TCofferCryptResult Encrypt(TStream* InputStream, TStream* OutputStream) override;
  TCofferCryptResult Decrypt(TStream* InputStream, TStream* OutputStream) override;
  std::unique_ptr<TCofferCryptBase> Clone() const override;
};

}  // namespace coffer
