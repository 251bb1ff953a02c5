// SPDX-License-Identifier: MIT
#include "platform/libcrypto.h"

#include <mutex>

#include "coffer/CofferCryptRegistry.h"

#include "platform/dynlib.h"

namespace coffer::platform {
namespace {

using CipherFetchFn = void* (*)(void* libCtx, const char* algorithm, const char* properties);
using CipherFreeFn = void (*)(void*);
using LibCtxNewFn = void* (*)();
using LibCtxFreeFn = void (*)(void*);
using ProviderLoadFn = void* (*)(void* libCtx, const char* name);
using ProviderUnloadFn = int (*)(void* provider);
using InitCryptoFn = int (*)(uint64_t options, const void* settings);

// Value of OPENSSL_INIT_LOAD_CRYPTO_STRINGS, the same in 1.1 and 3.
constexpr uint64_t kInitLoadCryptoStrings = 0x00000002;

// One loaded libcrypto. Shared by the operations that use it, so that re-pointing the loader
// never frees a library in the middle of an operation.
class LoadedLibCrypto : public LibCrypto {
 public:
  LoadedLibCrypto() = default;
  LoadedLibCrypto(const LoadedLibCrypto&) = delete;
  LoadedLibCrypto& operator=(const LoadedLibCrypto&) = delete;

  ~LoadedLibCrypto() {
    // At process end libcrypto may already have run its own clean-up (its exit handler can
    // run before ours); it then answers 0 here and its objects must not be touched again.
    const bool alive = initCrypto == nullptr || initCrypto(kInitLoadCryptoStrings, nullptr) == 1;
    if (alive) {
      if (fetchedDes != nullptr) cipherFree(fetchedDes);
      if (fetchedAes != nullptr) cipherFree(fetchedAes);
      if (defaultProvider != nullptr) providerUnload(defaultProvider);
      if (legacyProvider != nullptr) providerUnload(legacyProvider);
      if (libCtx != nullptr) libCtxFree(libCtx);
    }
    if (handle != nullptr) FreeSharedLibrary(handle);
  }

  // nullptr when the file cannot be loaded or offers none of the ciphers.
  static std::shared_ptr<const LibCrypto> Load(const std::string& fileName) {
    auto lib = std::make_shared<LoadedLibCrypto>();
    lib->handle = LoadSharedLibrary(fileName);
    if (lib->handle == nullptr || !lib->Bind()) return nullptr;
    return lib;
  }

 private:
  template <typename Fn>
  bool Resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(GetLibrarySymbol(handle, name));
    return fn != nullptr;
  }

  bool Bind() {
    if (!Resolve(ctxNew, "EVP_CIPHER_CTX_new") || !Resolve(ctxFree, "EVP_CIPHER_CTX_free") ||
        !Resolve(encryptInit, "EVP_EncryptInit_ex") ||
        !Resolve(encryptUpdate, "EVP_EncryptUpdate") ||
        !Resolve(encryptFinal, "EVP_EncryptFinal_ex") ||
        !Resolve(decryptInit, "EVP_DecryptInit_ex") ||
        !Resolve(decryptUpdate, "EVP_DecryptUpdate") ||
        !Resolve(decryptFinal, "EVP_DecryptFinal_ex")) {
      return false;
    }
    Resolve(initCrypto, "OPENSSL_init_crypto");
    Resolve(ctxCtrl, "EVP_CIPHER_CTX_ctrl");
    Resolve(pbkdf2, "PKCS5_PBKDF2_HMAC");
    Resolve(sha256, "EVP_sha256");
    Resolve(randBytes, "RAND_bytes");

    LibCtxNewFn libCtxNew = nullptr;
    if (Resolve(libCtxNew, "OSSL_LIB_CTX_new")) {
      // OpenSSL 3 keeps DES in its legacy provider. It is loaded into a library context of
      // our own, so the host process's default context and configuration stay untouched.
      CipherFetchFn cipherFetch = nullptr;
      ProviderLoadFn providerLoad = nullptr;
      if (!Resolve(libCtxFree, "OSSL_LIB_CTX_free") ||
          !Resolve(providerLoad, "OSSL_PROVIDER_load") ||
          !Resolve(providerUnload, "OSSL_PROVIDER_unload") ||
          !Resolve(cipherFetch, "EVP_CIPHER_fetch") || !Resolve(cipherFree, "EVP_CIPHER_free")) {
        return false;
      }
      libCtx = libCtxNew();
      if (libCtx == nullptr) return false;
      legacyProvider = providerLoad(libCtx, "legacy");
      defaultProvider = providerLoad(libCtx, "default");
      if (legacyProvider != nullptr) fetchedDes = cipherFetch(libCtx, "DES-ECB", nullptr);
      if (defaultProvider != nullptr) fetchedAes = cipherFetch(libCtx, "AES-256-GCM", nullptr);
      desEcb = fetchedDes;
      aes256Gcm = fetchedAes;
    } else {
      DigestFn desEcbFn = nullptr;
      DigestFn aesGcmFn = nullptr;
      if (Resolve(desEcbFn, "EVP_des_ecb")) desEcb = desEcbFn();
      if (Resolve(aesGcmFn, "EVP_aes_256_gcm")) aes256Gcm = aesGcmFn();
    }
    if (desEcb == nullptr && aes256Gcm == nullptr) return false;

    // Let libcrypto register its exit handler now, before our own finaliser is created, so
    // that ours runs first at process end.
    if (initCrypto != nullptr) initCrypto(kInitLoadCryptoStrings, nullptr);
    return true;
  }

  void* handle = nullptr;
  void* libCtx = nullptr;
  void* legacyProvider = nullptr;
  void* defaultProvider = nullptr;
  void* fetchedDes = nullptr;
  void* fetchedAes = nullptr;
  LibCtxFreeFn libCtxFree = nullptr;
  ProviderUnloadFn providerUnload = nullptr;
  CipherFreeFn cipherFree = nullptr;
  InitCryptoFn initCrypto = nullptr;
};

struct LoaderState {
  std::mutex mutex;
  std::string path;        // one file to load; empty: the default names
  bool attempted = false;  // a failed attempt is not repeated until the path changes
  std::shared_ptr<const LibCrypto> library;
};

// Never destroyed, so that a crypting operation from another static destructor still finds it.
LoaderState& State() {
  static LoaderState* state = new LoaderState;
  return *state;
}

// Releases the library at process end. Created after the first successful load (see Bind).
struct LoaderFinalizer {
  ~LoaderFinalizer() {
    std::shared_ptr<const LibCrypto> released;
    std::lock_guard<std::mutex> lock(State().mutex);
    released = std::move(State().library);
    State().attempted = false;
  }
};

}  // namespace

std::shared_ptr<const LibCrypto> AcquireLibCrypto() {
  LoaderState& state = State();
  // The lock is held to load once and then only to copy the pointer: the re-pointable path
  // (SetLibCryptoPath) rules out a plain once-flag.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.attempted) {
    state.attempted = true;
    if (!state.path.empty()) {
      state.library = LoadedLibCrypto::Load(state.path);
    } else {
      for (const char* name : CryptoLibraryNames()) {
        state.library = LoadedLibCrypto::Load(name);
        if (state.library != nullptr) break;
      }
    }
    if (state.library != nullptr) static LoaderFinalizer finalizer;
  }
  return state.library;
}

void SetLibCryptoPath(const std::string& path) {
  std::shared_ptr<const LibCrypto> released;
  LoaderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  released = std::move(state.library);
  state.path = path;
  state.attempted = false;
  // The library goes when the last operation using it ends.
}

void SecureWipe(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace coffer::platform

namespace coffer {

std::string CryptoLibraryHint(std::string_view message) {
  const bool des = message.find(platform::kDesNotLoadedMessage) != std::string_view::npos;
  const bool aes = message.find(platform::kAesNotLoadedMessage) != std::string_view::npos;
  if (!des && !aes) return {};
  std::string path;
  {
    std::lock_guard<std::mutex> lock(platform::State().mutex);
    path = platform::State().path;
  }
  // Loads nothing new: a failed attempt is remembered until the path changes.
  const std::shared_ptr<const platform::LibCrypto> lib = platform::AcquireLibCrypto();
  if (lib != nullptr && des && lib->desEcb == nullptr) {
    // OpenSSL 3 keeps DES in a provider module of its own.
    return "the crypto library offers no DES: provide OpenSSL 3's legacy provider (on Debian "
           "in the libssl3 package)";
  }
  if (!path.empty()) return "provide " + path + ", the crypto library this program is pointed at";
  const char* file = platform::CryptoLibraryNames().front();
#ifdef _WIN32
  return std::string("put ") + file + " beside the program";
#else
  return std::string("install the libssl3 package, which holds ") + file;
#endif
}

}  // namespace coffer
