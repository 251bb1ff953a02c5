// SPDX-License-Identifier: MIT
// One key as its user gave it, and the keyed crypting object of each method met, made on
// first use. Programs read and write sealed frames through a ring, so that a key means the
// same bytes in every one of them.
//
// A key is text or bytes:
// - Text (typed at a prompt, from an environment variable, a program's string) goes to each
//   class as text: AES-256-GCM takes its UTF-8 bytes, DES and XOR the ANSI code page, where a
//   character the code page lacks is lost (KeyKeptBy tells).
// - Bytes (a key file, a program's bytes) go to every class byte for byte (SetKeyBytes), so a
//   random binary key keeps all of its strength. For ASCII the two forms are one key.
//
// Error channels: SetKeyFromFile raises coffer::Exception when the file cannot be read; the
// look-ups answer nullptr and say why in words. Not for use from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferExport.h"
#include "coffer/CofferTypes.h"

namespace coffer {

class TCofferFrame;

// Key files larger than this are refused: a key is short, and a file named by mistake
// should not be read into memory whole.
inline constexpr int64_t kMaxKeyFileSize = 64 * 1024;

class COFFER_EXPORT TCofferKeyRing {
 public:
  TCofferKeyRing() = default;
  ~TCofferKeyRing();  // wipes the key material
  TCofferKeyRing(const TCofferKeyRing&) = delete;
  TCofferKeyRing& operator=(const TCofferKeyRing&) = delete;

  // Each replaces the key and forgets the objects made with the previous one.
  void SetKeyText(const String& Key);
  void SetKeyBytes(const TBytes& Key);
  // The file's bytes, less one trailing line break (LF or CR LF), so that a file written
  // with echo holds the key as typed. Raises coffer::Exception when it cannot be read or
  // is larger than kMaxKeyFileSize.
  void SetKeyFromFile(const String& FileName);
  void Clear();

  // No key, or an empty one.
  bool Empty() const;
  bool IsText() const { return FIsText; }
  // False when the key is text that the method's class cannot keep whole (DES and XOR
  // with a character outside the ANSI code page): other texts would then be the same key.
  // True for bytes, and for a method no class has.
  bool KeyKeptBy(const TGUID& Method) const;

  // The keyed object of the method, made on first use and kept; nullptr when no class has
  // that GUID or name, or when there is no key.
  TCofferCryptBase* CryptFor(const TGUID& Method);
  TCofferCryptBase* CryptFor(std::string_view Name);
  // A new keyed object of the named class for the caller to own (a container's Crypt);
  // nullptr as above.
  std::unique_ptr<TCofferCryptBase> NewCrypt(std::string_view Name) const;

  // The object that decrypts an encrypted frame: always the class its record names.
  // Method, when not empty, is the class the caller expects; one that differs from the
  // recorded class is refused, so a frame is never "decrypted" with another cipher. A
  // frame whose GUID names no known class (a version-1 record, a class not linked in) is
  // decrypted with Method's class when one is given. nullptr, with Problem saying why, when
  // there is no key or no such class.
  TCofferCryptBase* CryptToRead(const TCofferFrame& Frame, std::string_view Method,
                                std::string& Problem);

 private:
  TBytes FKey;
  bool FIsText = false;
  String FText;
  std::map<std::string, std::unique_ptr<TCofferCryptBase>> FObjects;  // by class name
};

// ---- Writing a value into a sealed frame ----------------------------------------------------
// A typed setter leaves a plain payload: the compressed and encrypted marks described the old
// one. A program that wants the new value sealed as the old one was writes it through
// WriteKeepingSeal.

struct TCofferSeal {
  bool Compressed = false;
  bool Encrypted = false;
  TGUID Method;  // the class that encrypted the payload, when Encrypted
};

COFFER_EXPORT TCofferSeal SealOf(const TCofferFrame& Frame);

// Runs Setter on the frame, then seals the new payload as the old one was sealed:
// compressed again (an empty payload stays plain), then encrypted with Keys' object for the
// same method. An encrypted frame for which Keys has no key or no class is refused before
// anything changes. Answers the frame, or nullptr with Problem in words: the setter failed
// (the frame then holds what the setter left), the seal could not be put back (the frame
// then holds the new value unsealed, so its container must not be saved as it is), or the
// refusal above (the frame is unchanged). Keys may be nullptr for a frame that is not
// encrypted.
COFFER_EXPORT TCofferFrame* WriteKeepingSeal(
    TCofferFrame& Frame, const std::function<TCofferFrame*(TCofferFrame&)>& Setter,
    TCofferKeyRing* Keys, std::string& Problem);

}  // namespace coffer
