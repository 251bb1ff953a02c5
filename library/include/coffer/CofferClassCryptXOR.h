// SPDX-License-Identifier: MIT
// Repeating-key XOR whose key position restarts at every 4096-byte block.
//
// Error channels: Encrypt and Decrypt answer a TCofferCryptResult (CofferCryptBase.h); a
// stream that fails while being read or written raises coffer::Exception.
#pragma once

#include "coffer/CofferExport.h"

#include "coffer/CofferCryptBase.h"

namespace coffer {

// {A32E0E1C-EE86-4266-B899-3AFE228AEF6B}
inline constexpr TGUID kCofferCryptXORGUID{
    0xA32E0E1C, 0xEE86, 0x4266, {0xB8, 0x99, 0x3A, 0xFE, 0x22, 0x8A, 0xEF, 0x6B}};

class COFFER_EXPORT TCofferCryptXOR : public TCofferCryptBase {
 public:
  TCofferCryptXOR();
  // Key := the ANSI bytes of the text (nothing appended).
  void SetKey(const String& KeyANSIString) override;
  // Key := the bytes, each one a step of the key sequence as it is.
  void SetKeyBytes(const TBytes& KeyBytes) override;
  // Every character must have a byte in the ANSI code page.
  bool KeepsKeyText(const String& KeyText) const override;
  // Its own inverse: Encrypt and Decrypt do the same.
  TCofferCryptResult Encrypt(TStream* InputStream, TStream* OutputStream) override;
  TCofferCryptResult Decrypt(TStream* InputStream, TStream* OutputStream) override;
  std::unique_ptr<TCofferCryptBase> Clone() const override;

 private:
  // The key sequence. A key in the ANSI code page is read back as text, as stored files
  // have always had it (0x80 contributes 0xAC, from U+20AC); the bytes given to SetKeyBytes
  // are the sequence themselves while Key still holds them.
  String Sequence() const;
  TBytes FRawKey;
  bool FRaw = false;
};

// The XOR transform itself: keyText's code units (low 8 bits) are the key sequence.
COFFER_EXPORT TCofferCryptResult XORCryptStream(const String& keyText, TStream* input,
                                                TStream* output);

}  // namespace coffer
