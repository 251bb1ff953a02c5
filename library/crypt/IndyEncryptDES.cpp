// SPDX-License-Identifier: MIT
// DES stream routines over libcrypto, which is loaded at run time: the library neither links
// nor includes it, so the few entry points used are declared here by hand.
#include "coffer/IndyEncryptDES.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "coffer/CofferCryptBase.h"
#include "coffer/platform/error.h"
#include "coffer/platform/stream.h"
#include "crypt/crypt_streams.h"
#include "platform/dynlib.h"

namespace coffer {
namespace {

constexpr const char* kNotLoadedMessage = "Error: IdSSLOpenSSLHeaders are not loaded.";

// Opaque libcrypto objects are handled as void pointers.
using CtxNewFn = void* (*)();
using CtxFreeFn = void (*)(void*);
using CipherInitFn = int (*)(void* ctx, const void* cipher, void* engine, const unsigned char* key,
                             const unsigned char* iv);
using CipherUpdateFn = int (*)(void* ctx, unsigned char* out, int* outLength,
                               const unsigned char* in, int inLength);
using CipherFinalFn = int (*)(void* ctx, unsigned char* out, int* outLength);
using CipherFetchFn = void* (*)(void* libCtx, const char* algorithm, const char* properties);
using CipherFreeFn = void (*)(void*);
using DesEcbFn = const void* (*)();
using LibCtxNewFn = void* (*)();
using LibCtxFreeFn = void (*)(void*);
using ProviderLoadFn = void* (*)(void* libCtx, const char* name);
using ProviderUnloadFn = int (*)(void* provider);
using InitCryptoFn = int (*)(uint64_t options, const void* settings);

// Value of OPENSSL_INIT_LOAD_CRYPTO_STRINGS, the same in 1.1 and 3.
constexpr uint64_t kInitLoadCryptoStrings = 0x00000002;

// One loaded libcrypto with its DES-ECB cipher. Shared by the operations that use it, so
// that re-pointing the loader never frees a library in the middle of an operation.
class CryptoLibrary {
 public:
  CryptoLibrary() = default;
  CryptoLibrary(const CryptoLibrary&) = delete;
  CryptoLibrary& operator=(const CryptoLibrary&) = delete;

  ~CryptoLibrary() {
    // At process end libcrypto may already have run its own clean-up (its exit handler can
    // run before ours); it then answers 0 here and its objects must not be touched again.
    const bool alive = initCrypto == nullptr || initCrypto(kInitLoadCryptoStrings, nullptr) == 1;
    if (alive) {
      if (fetchedCipher != nullptr) cipherFree(fetchedCipher);
      if (defaultProvider != nullptr) providerUnload(defaultProvider);
      if (legacyProvider != nullptr) providerUnload(legacyProvider);
      if (libCtx != nullptr) libCtxFree(libCtx);
    }
    if (handle != nullptr) platform::FreeSharedLibrary(handle);
  }

  // nullptr when the file cannot be loaded or does not offer DES-ECB.
  static std::shared_ptr<CryptoLibrary> Load(const std::string& fileName) {
    auto lib = std::make_shared<CryptoLibrary>();
    lib->handle = platform::LoadSharedLibrary(fileName);
    if (lib->handle == nullptr || !lib->Bind()) return nullptr;
    return lib;
  }

  const void* cipher = nullptr;  // DES-ECB
  CtxNewFn ctxNew = nullptr;
  CtxFreeFn ctxFree = nullptr;
  CipherInitFn encryptInit = nullptr;
  CipherUpdateFn encryptUpdate = nullptr;
  CipherFinalFn encryptFinal = nullptr;
  CipherInitFn decryptInit = nullptr;
  CipherUpdateFn decryptUpdate = nullptr;
  CipherFinalFn decryptFinal = nullptr;

 private:
  template <typename Fn>
  bool Resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(platform::GetLibrarySymbol(handle, name));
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
      if (legacyProvider == nullptr) return false;
      defaultProvider = providerLoad(libCtx, "default");
      fetchedCipher = cipherFetch(libCtx, "DES-ECB", nullptr);
      cipher = fetchedCipher;
    } else {
      DesEcbFn desEcb = nullptr;
      if (!Resolve(desEcb, "EVP_des_ecb")) return false;
      cipher = desEcb();
    }
    if (cipher == nullptr) return false;

    // Let libcrypto register its exit handler now, before our own finaliser is created, so
    // that ours runs first at process end.
    if (initCrypto != nullptr) initCrypto(kInitLoadCryptoStrings, nullptr);
    return true;
  }

  void* handle = nullptr;
  void* libCtx = nullptr;
  void* legacyProvider = nullptr;
  void* defaultProvider = nullptr;
  void* fetchedCipher = nullptr;
  LibCtxFreeFn libCtxFree = nullptr;
  ProviderUnloadFn providerUnload = nullptr;
  CipherFreeFn cipherFree = nullptr;
  InitCryptoFn initCrypto = nullptr;
};

struct LoaderState {
  std::mutex mutex;
  std::string path;        // one file to load; empty: the default names
  bool attempted = false;  // a failed attempt is not repeated until the path changes
  std::shared_ptr<CryptoLibrary> library;
};

// Never destroyed, so that a DES operation from another static destructor still finds it.
LoaderState& State() {
  static LoaderState* state = new LoaderState;
  return *state;
}

// Releases the library at process end. Created after the first successful load (see Bind).
struct LoaderFinalizer {
  ~LoaderFinalizer() {
    std::shared_ptr<CryptoLibrary> released;
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      released = std::move(State().library);
      State().attempted = false;
    }
  }
};

std::shared_ptr<CryptoLibrary> AcquireCryptoLibrary() {
  LoaderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.attempted) {
    state.attempted = true;
    if (!state.path.empty()) {
      state.library = CryptoLibrary::Load(state.path);
    } else {
      for (const char* name : platform::CryptoLibraryNames()) {
        state.library = CryptoLibrary::Load(name);
        if (state.library != nullptr) break;
      }
    }
    if (state.library != nullptr) static LoaderFinalizer finalizer;
  }
  return state.library;
}

enum class Direction { kEncrypt, kDecrypt };

struct CipherCtxDeleter {
  CtxFreeFn free;
  void operator()(void* ctx) const { free(ctx); }
};

TCofferCryptResult DESCryptDistinct(const CryptoLibrary& lib, Direction direction,
                                    const unsigned char* key, TStream& input, TStream& output) {
  const bool encrypt = direction == Direction::kEncrypt;
  const int64_t total = input.GetSize();
  output.SetSize(0);
  output.SetSize(total);  // preallocation: the result is at most one block longer
  output.Seek(0, soBeginning);

  std::unique_ptr<void, CipherCtxDeleter> ctx(lib.ctxNew(), CipherCtxDeleter{lib.ctxFree});
  if (ctx == nullptr) return kCryptInitFailed;
  const CipherInitFn init = encrypt ? lib.encryptInit : lib.decryptInit;
  if (init(ctx.get(), lib.cipher, nullptr, key, nullptr) != 1) return kCryptInitFailed;

  const CipherUpdateFn update = encrypt ? lib.encryptUpdate : lib.decryptUpdate;
  const CipherFinalFn finish = encrypt ? lib.encryptFinal : lib.decryptFinal;
  constexpr int kOutSlack = 16;  // an update yields up to one block more than it takes
  std::vector<unsigned char> in(static_cast<size_t>(kCryptBlockSize));
  std::vector<unsigned char> out(static_cast<size_t>(kCryptBlockSize) + kOutSlack);

  input.Seek(0, soBeginning);
  int64_t consumed = 0;
  int64_t written = 0;
  while (consumed < total) {
    const int64_t n = input.Read(in.data(), std::min<int64_t>(kCryptBlockSize, total - consumed));
    if (n <= 0) break;  // the input ended before its reported size
    int outLength = 0;
    if (update(ctx.get(), out.data(), &outLength, in.data(), static_cast<int>(n)) != 1 ||
        outLength < 0 || outLength > static_cast<int>(out.size())) {
      return kCryptUpdateFailed;
    }
    output.WriteBuffer(out.data(), outLength);
    written += outLength;
    consumed += n;
  }
  int outLength = 0;
  if (finish(ctx.get(), out.data(), &outLength) != 1 || outLength < 0 ||
      outLength > static_cast<int>(out.size())) {
    return kCryptFinalFailed;
  }
  output.WriteBuffer(out.data(), outLength);
  written += outLength;

  output.SetSize(written);
  input.Seek(0, soBeginning);
  output.Seek(0, soBeginning);
  return kCryptOK;
}

TCofferCryptResult DESCryptStream(Direction direction, const TBytes& key, TStream* input,
                                  TStream* output) {
  const std::shared_ptr<CryptoLibrary> lib = AcquireCryptoLibrary();
  if (lib == nullptr) throw Exception(kNotLoadedMessage);
  return CryptStreams(input, output, key.empty(), [&](TStream& in, TStream& out) {
    // DES uses the first 8 bytes; a shorter key is completed with zero bytes.
    unsigned char desKey[8] = {};
    std::memcpy(desKey, key.data(), std::min<size_t>(key.size(), sizeof desKey));
    return DESCryptDistinct(*lib, direction, desKey, in, out);
  });
}

}  // namespace

TCofferCryptResult DESEncryptStream(const TBytes& key, TStream* input, TStream* output) {
  return DESCryptStream(Direction::kEncrypt, key, input, output);
}

TCofferCryptResult DESDecryptStream(const TBytes& key, TStream* input, TStream* output) {
  return DESCryptStream(Direction::kDecrypt, key, input, output);
}

bool CryptoLibraryLoaded() { return AcquireCryptoLibrary() != nullptr; }

void SetCryptoLibraryPath(const std::string& path) {
  std::shared_ptr<CryptoLibrary> released;
  {
    LoaderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    released = std::move(state.library);
    state.path = path;
    state.attempted = false;
  }
  // The library goes when the last operation using it ends.
}

}  // namespace coffer
