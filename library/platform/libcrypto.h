// SPDX-License-Identifier: MIT
// The crypto library, loaded at run time and shared by every crypting class that needs it
// (internal to the library). The library neither links nor includes it: the few entry points
// used are declared here by hand, opaque objects as void pointers.
//
// Thread safety: the loaded entry points are read-only once published; a caller holds the
// returned pointer for the length of its operation and creates its own cipher contexts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace coffer::platform {

struct LibCrypto {
  using CtxNewFn = void* (*)();
  using CtxFreeFn = void (*)(void*);
  using CtxCtrlFn = int (*)(void* ctx, int type, int arg, void* ptr);
  using CipherInitFn = int (*)(void* ctx, const void* cipher, void* engine,
                               const unsigned char* key, const unsigned char* iv);
  using CipherUpdateFn = int (*)(void* ctx, unsigned char* out, int* outLength,
                                 const unsigned char* in, int inLength);
  using CipherFinalFn = int (*)(void* ctx, unsigned char* out, int* outLength);
  using Pbkdf2Fn = int (*)(const char* pass, int passLength, const unsigned char* salt,
                           int saltLength, int iterations, const void* digest, int keyLength,
                           unsigned char* out);
  using DigestFn = const void* (*)();
  using RandBytesFn = int (*)(unsigned char* buffer, int count);

  // EVP_CIPHER_CTX_ctrl codes for AEAD ciphers, the same in 1.1 and 3.
  static constexpr int kCtrlAeadSetIvLength = 0x9;
  static constexpr int kCtrlAeadGetTag = 0x10;
  static constexpr int kCtrlAeadSetTag = 0x11;

  CtxNewFn ctxNew = nullptr;
  CtxFreeFn ctxFree = nullptr;
  CtxCtrlFn ctxCtrl = nullptr;  // nullptr: no AEAD support
  CipherInitFn encryptInit = nullptr;
  CipherUpdateFn encryptUpdate = nullptr;
  CipherFinalFn encryptFinal = nullptr;
  CipherInitFn decryptInit = nullptr;
  CipherUpdateFn decryptUpdate = nullptr;
  CipherFinalFn decryptFinal = nullptr;
  Pbkdf2Fn pbkdf2 = nullptr;  // PKCS5_PBKDF2_HMAC
  DigestFn sha256 = nullptr;
  RandBytesFn randBytes = nullptr;

  // Each cipher is nullptr when this library does not offer it (OpenSSL 3 without its
  // legacy provider has no DES); the others stay usable.
  const void* desEcb = nullptr;
  const void* aes256Gcm = nullptr;

  bool HasAES256GCM() const {
    return aes256Gcm != nullptr && ctxCtrl != nullptr && pbkdf2 != nullptr && sha256 != nullptr &&
           randBytes != nullptr;
  }
};

// What the crypting classes raise when the library, or the cipher they need, is not loaded.
// Programs compare these texts: they stay as they are (CryptoLibraryHint adds the advice).
inline constexpr const char* kDesNotLoadedMessage = "Error: IdSSLOpenSSLHeaders are not loaded.";
inline constexpr const char* kAesNotLoadedMessage =
    "Error: the crypto library with AES-256-GCM is not loaded.";

// The loaded library, or nullptr when none can be loaded. Loaded once, on first use, under a
// lock; a failed attempt is not repeated until the path changes. The names tried are
// CryptoLibraryNames() (dynlib.h) unless SetLibCryptoPath named one file.
std::shared_ptr<const LibCrypto> AcquireLibCrypto();

// One file instead of the system's names (a bare name or an absolute path; empty restores the
// default). Unloads whatever was loaded once the operations using it end.
void SetLibCryptoPath(const std::string& path);

// Overwrites key material in a way the compiler cannot drop as a dead store.
void SecureWipe(void* data, size_t size);

}  // namespace coffer::platform
