// SPDX-License-Identifier: MIT
// The crypting classes a program can choose from, each by a short name, a display name and
// its GUID. The library registers "aes", "des" and "xor"; another class joins with one line
// in its own source file:
//
//   static const coffer::TCofferCryptRegistrar kRegistrar{
//       {"rot", "ROT-13", kMyGUID, false, [] { return std::make_unique<TMyCrypt>(); }}};
//
// (that file must be linked into the program, not left unreferenced in a static library).
// Error channels: registration answers a Boolean; look-ups answer nullptr or an empty result.
// Every function may be called from several threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferExport.h"
#include "coffer/CofferTypes.h"

namespace coffer {

struct TCofferCryptClassInfo {
  std::string Name;         // short, lower case, for command lines: "aes"
  std::string DisplayName;  // for people: "AES-256-GCM"
  TGUID GUID;               // the EncryptionIDGUID of the objects Create makes
  bool Secure = false;      // false: keeps data from casual eyes, not from an attacker
  std::function<std::unique_ptr<TCofferCryptBase>()> Create;
};

// The class programs encrypt with when their user names none. (A container's own Crypt
// object, which TCofferFrame::Encrypt() without argument uses, is DES when it is made.)
inline constexpr std::string_view kDefaultCryptClassName = "aes";

// Adds a class. False, and nothing changes, when the name or the GUID is taken, the name is
// empty or Create is empty.
COFFER_EXPORT bool RegisterCryptClass(TCofferCryptClassInfo info);

// Every registered class, in registration order (the library's own first: aes, des, xor).
COFFER_EXPORT std::vector<TCofferCryptClassInfo> CryptClasses();
COFFER_EXPORT std::optional<TCofferCryptClassInfo> FindCryptClass(std::string_view name);
COFFER_EXPORT std::optional<TCofferCryptClassInfo> FindCryptClass(const TGUID& guid);

// A new object of the class, without a key; nullptr when no class has that name or GUID.
COFFER_EXPORT std::unique_ptr<TCofferCryptBase> CreateCryptClass(std::string_view name);
COFFER_EXPORT std::unique_ptr<TCofferCryptBase> CreateCryptClass(const TGUID& guid);

// What a person must provide when a crypting class failed for want of the crypto library:
// "install the libssl3 package, which holds libcrypto.so.3"; on Windows "put
// libcrypto-3-x64.dll beside the program"; the file named by SetCryptoLibraryPath when one
// is; OpenSSL's legacy provider when the library loaded without DES. message is the
// exception's text, alone or within a longer message; for any other failure the answer is
// empty. The exceptions' texts stay as they are, for programs that compare them: a program
// that shows such a failure to a person adds these words.
COFFER_EXPORT std::string CryptoLibraryHint(std::string_view message);

// Registers a class when constructed; for a static object in the class's own source file.
class COFFER_EXPORT TCofferCryptRegistrar {
 public:
  explicit TCofferCryptRegistrar(TCofferCryptClassInfo info);
  bool Registered() const { return FRegistered; }

 private:
  bool FRegistered;
};

}  // namespace coffer
