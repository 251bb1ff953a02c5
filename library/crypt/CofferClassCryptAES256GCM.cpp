// SPDX-License-Identifier: MIT
#include "coffer/CofferClassCryptAES256GCM.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "coffer/platform/error.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/temporary.h"
#include "coffer/platform/text.h"
#include "crypt/crypt_streams.h"
#include "platform/libcrypto.h"
#include "src/base/stream_read.h"

namespace coffer {

using platform::LibCrypto;
using platform::SecureWipe;
using Self = TCofferCryptAES256GCM;

namespace {

constexpr const char* kNotLoadedMessage = platform::kAesNotLoadedMessage;
constexpr size_t kKeySize = 32;
// EVP calls take int lengths; streamed inputs go through a buffer of this size.
constexpr int64_t kChunk = int64_t{1} << 20;
constexpr int64_t kDirectChunk = int64_t{1} << 30;
// Decryption keeps the keys of the last few salts it met (a container written by several
// sessions holds a few salts).
constexpr size_t kDecryptCacheSize = 8;

struct DerivedKey {
  std::array<uint8_t, Self::kSaltSize> salt{};
  uint32_t iterations = 0;
  std::array<uint8_t, kKeySize> key{};
};

struct CtxDeleter {
  LibCrypto::CtxFreeFn free;
  void operator()(void* ctx) const { free(ctx); }
};
using CtxPtr = std::unique_ptr<void, CtxDeleter>;

// Wipes a key copy when the operation using it ends, however it ends.
struct KeyCopy {
  std::array<uint8_t, kKeySize> bytes{};
  ~KeyCopy() { SecureWipe(bytes.data(), bytes.size()); }
};

// The bytes of a memory stream that can be read in place (a window is read through its
// stream, which checks that its source is still there).
const uint8_t* DirectInput(TStream& input) {
  auto* memory = dynamic_cast<TCustomMemoryStream*>(&input);
  if (memory == nullptr || memory->IsWindow()) return nullptr;
  return static_cast<const uint8_t*>(memory->Memory());
}

// Sizes a memory stream for `size` bytes and answers its memory: every byte is then written,
// so its old content need not be cleared first (and its capacity is reused). Any other stream
// is emptied for sequential writes, and the answer is nullptr.
uint8_t* PrepareOutput(TStream& output, int64_t size) {
  output.Seek(0, soBeginning);
  if (auto* memory = dynamic_cast<TMemoryStream*>(&output)) {
    memory->SetSize(size);
    return size > 0 ? static_cast<uint8_t*>(memory->Memory()) : nullptr;
  }
  output.SetSize(0);
  return nullptr;
}

void PutUInt32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetUInt32LE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool Derive(const LibCrypto& lib, const TBytes& password, DerivedKey& out) {
  return lib.pbkdf2(reinterpret_cast<const char*>(password.data()),
                    static_cast<int>(password.size()), out.salt.data(),
                    static_cast<int>(out.salt.size()), static_cast<int>(out.iterations),
                    lib.sha256(), static_cast<int>(out.key.size()), out.key.data()) == 1;
}

// Runs the cipher over `size` bytes from `input` (or `in`, when readable in place) into
// `out` (or the stream `output`, when out is nullptr). False when the cipher fails; a short
// input counts as a failure too, since the payload could not be whole.
bool RunCipher(LibCrypto::CipherUpdateFn update, void* ctx, TStream& input, const uint8_t* in,
               int64_t size, uint8_t* out, TStream& output) {
  std::vector<uint8_t> buffer;
  int64_t done = 0;
  while (done < size) {
    // Memory to memory in large steps; anything through the buffer a chunk at a time.
    const int64_t n =
        std::min(size - done, in != nullptr && out != nullptr ? kDirectChunk : kChunk);
    if ((in == nullptr || out == nullptr) && buffer.empty()) {
      buffer.resize(static_cast<size_t>(kChunk));
    }
    const uint8_t* from = in != nullptr ? in + done : nullptr;
    if (from == nullptr) {
      if (ReadUpTo(input, buffer.data(), n) != n) return false;
      from = buffer.data();
    }
    uint8_t* to = out != nullptr ? out + done : buffer.data();  // GCM may work in place
    int length = 0;
    if (update(ctx, to, &length, from, static_cast<int>(n)) != 1 || length != n) return false;
    if (out == nullptr) output.WriteBuffer(to, n);
    done += n;
  }
  return true;
}

// Feeds the binding to the cipher as authenticated data, in pieces the int lengths allow.
bool AddBinding(LibCrypto::CipherUpdateFn update, void* ctx, const TBytes* binding) {
  if (binding == nullptr) return true;
  for (size_t done = 0; done < binding->size();) {
    const size_t n = std::min(binding->size() - done, static_cast<size_t>(kDirectChunk));
    int length = 0;
    if (update(ctx, nullptr, &length, binding->data() + done, static_cast<int>(n)) != 1) {
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

struct TCofferCryptAES256GCM::State {
  std::mutex mutex;  // guards everything below
  uint32_t iterations = kDefaultIterations;
  bool haveEncryptKey = false;
  DerivedKey encryptKey;
  std::vector<DerivedKey> decryptKeys;  // most recent last

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { Forget(); }

  void Forget() {
    SecureWipe(&encryptKey, sizeof encryptKey);
    haveEncryptKey = false;
    for (DerivedKey& k : decryptKeys) SecureWipe(&k, sizeof k);
    decryptKeys.clear();
  }
};

TCofferCryptAES256GCM::TCofferCryptAES256GCM() : FState(std::make_shared<State>()) {
  EncryptionID = 255;
  EncryptionIDGUID = kCofferCryptAES256GCMGUID;
}

// The derived keys go with the last object that shares them (the state wipes them).
TCofferCryptAES256GCM::~TCofferCryptAES256GCM() { SecureWipe(Key.data(), Key.size()); }

std::unique_ptr<TCofferCryptBase> TCofferCryptAES256GCM::Clone() const {
  // Clones share the derived keys, so the tasks of one transform derive a key once and new
  // payloads share one salt, as with this object alone.
  auto copy = std::make_unique<TCofferCryptAES256GCM>();
  copy->Key = Key;
  copy->FState = FState;
  return copy;
}

// A new key or iteration count starts a state of this object's own: clones keep theirs.
void TCofferCryptAES256GCM::SetKey(const String& KeyANSIString) {
  const std::string utf8 = UTF16ToUTF8(KeyANSIString);
  TBytes bytes(utf8.begin(), utf8.end());
  SetKeyBytes(bytes);
  // Neither container wipes its bytes when it goes.
  SecureWipe(const_cast<char*>(utf8.data()), utf8.size());
  SecureWipe(bytes.data(), bytes.size());
}

void TCofferCryptAES256GCM::SetKeyBytes(const TBytes& KeyBytes) {
  auto fresh = std::make_shared<State>();
  {
    std::lock_guard<std::mutex> lock(FState->mutex);
    fresh->iterations = FState->iterations;
  }
  FState = std::move(fresh);
  SecureWipe(Key.data(), Key.size());
  Key = KeyBytes;
}

void TCofferCryptAES256GCM::SetIterationsForTesting(uint32_t iterations) {
  auto fresh = std::make_shared<State>();
  fresh->iterations = std::clamp<uint32_t>(iterations, 1, kMaxIterations);
  FState = std::move(fresh);
}

TCofferCryptResult TCofferCryptAES256GCM::Encrypt(TStream* InputStream, TStream* OutputStream) {
  return Seal(InputStream, OutputStream, nullptr);
}

TCofferCryptResult TCofferCryptAES256GCM::EncryptBound(TStream* InputStream, TStream* OutputStream,
                                                       const TBytes& Binding) {
  return Seal(InputStream, OutputStream, &Binding);
}

TCofferCryptResult TCofferCryptAES256GCM::Decrypt(TStream* InputStream, TStream* OutputStream) {
  return Open(InputStream, OutputStream, nullptr);
}

TCofferCryptResult TCofferCryptAES256GCM::DecryptBound(TStream* InputStream, TStream* OutputStream,
                                                       const TBytes& Binding) {
  return Open(InputStream, OutputStream, &Binding);
}

TCofferCryptResult TCofferCryptAES256GCM::Seal(TStream* InputStream, TStream* OutputStream,
                                               const TBytes* Binding) {
  const std::shared_ptr<const LibCrypto> lib = platform::AcquireLibCrypto();
  if (lib == nullptr || !lib->HasAES256GCM()) throw Exception(kNotLoadedMessage);
  return CryptStreams(
      InputStream, OutputStream, Key.empty(),
      [&](TStream& input, TStream& output) -> TCofferCryptResult {
        uint8_t header[kHeaderSize];
        KeyCopy key;
        {
          std::lock_guard<std::mutex> lock(FState->mutex);
          DerivedKey& k = FState->encryptKey;
          if (!FState->haveEncryptKey) {
            k.iterations = FState->iterations;
            if (lib->randBytes(k.salt.data(), static_cast<int>(k.salt.size())) != 1 ||
                !Derive(*lib, Key, k)) {
              SecureWipe(&k, sizeof k);
              return kCryptInitFailed;
            }
            FState->haveEncryptKey = true;
          }
          header[0] = Binding != nullptr ? kVersionBound : kVersion;
          header[1] = kKdfPBKDF2SHA256;
          PutUInt32LE(header + 2, k.iterations);
          std::memcpy(header + 6, k.salt.data(), kSaltSize);
          key.bytes = k.key;
        }
        uint8_t* nonce = header + 6 + kSaltSize;
        if (lib->randBytes(nonce, static_cast<int>(kNonceSize)) != 1) return kCryptInitFailed;

        CtxPtr ctx(lib->ctxNew(), CtxDeleter{lib->ctxFree});
        int length = 0;
        if (ctx == nullptr ||
            lib->encryptInit(ctx.get(), lib->aes256Gcm, nullptr, nullptr, nullptr) != 1 ||
            lib->ctxCtrl(ctx.get(), LibCrypto::kCtrlAeadSetIvLength, static_cast<int>(kNonceSize),
                         nullptr) != 1 ||
            lib->encryptInit(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
            lib->encryptUpdate(ctx.get(), nullptr, &length, header,
                               static_cast<int>(kHeaderSize)) != 1 ||
            !AddBinding(lib->encryptUpdate, ctx.get(), Binding)) {
          return kCryptInitFailed;
        }

        const int64_t total = input.GetSize();
        const int64_t outSize = static_cast<int64_t>(kHeaderSize) + total + kTagSize;
        input.Seek(0, soBeginning);
        uint8_t* direct = PrepareOutput(output, outSize);
        if (direct != nullptr) {
          std::memcpy(direct, header, kHeaderSize);
        } else {
          output.WriteBuffer(header, kHeaderSize);
        }
        if (!RunCipher(lib->encryptUpdate, ctx.get(), input, DirectInput(input), total,
                       direct != nullptr ? direct + kHeaderSize : nullptr, output)) {
          return kCryptUpdateFailed;
        }
        uint8_t tag[kTagSize];
        if (lib->encryptFinal(ctx.get(), tag, &length) != 1 || length != 0 ||
            lib->ctxCtrl(ctx.get(), LibCrypto::kCtrlAeadGetTag, static_cast<int>(kTagSize), tag) !=
                1) {
          return kCryptFinalFailed;
        }
        if (direct != nullptr) {
          std::memcpy(direct + kHeaderSize + total, tag, kTagSize);
        } else {
          output.WriteBuffer(tag, kTagSize);
        }
        input.Seek(0, soBeginning);
        output.Seek(0, soBeginning);
        return kCryptOK;
      });
}

TCofferCryptResult TCofferCryptAES256GCM::Open(TStream* InputStream, TStream* OutputStream,
                                               const TBytes* Binding) {
  const std::shared_ptr<const LibCrypto> lib = platform::AcquireLibCrypto();
  if (lib == nullptr || !lib->HasAES256GCM()) throw Exception(kNotLoadedMessage);
  return CryptStreams(
      InputStream, OutputStream, Key.empty(),
      [&](TStream& input, TStream& output) -> TCofferCryptResult {
        const int64_t total = input.GetSize();
        if (total < static_cast<int64_t>(kHeaderSize + kTagSize)) return kCryptBadPayload;
        const int64_t size = total - static_cast<int64_t>(kHeaderSize + kTagSize);
        const uint8_t* in = DirectInput(input);
        uint8_t header[kHeaderSize];
        uint8_t tag[kTagSize];
        input.Seek(0, soBeginning);
        if (ReadUpTo(input, header, kHeaderSize) != static_cast<int64_t>(kHeaderSize)) {
          return kCryptBadPayload;
        }
        DerivedKey wanted;
        wanted.iterations = GetUInt32LE(header + 2);
        const uint8_t version = header[0];
        if ((version != kVersion && version != kVersionBound) || header[1] != kKdfPBKDF2SHA256 ||
            wanted.iterations < 1 || wanted.iterations > kMaxIterations) {
          return kCryptBadPayload;
        }
        std::memcpy(wanted.salt.data(), header + 6, kSaltSize);
        const uint8_t* nonce = header + 6 + kSaltSize;

        KeyCopy key;
        {
          std::lock_guard<std::mutex> lock(FState->mutex);
          auto& cache = FState->decryptKeys;
          auto same = [&](const DerivedKey& k) {
            return k.salt == wanted.salt && k.iterations == wanted.iterations;
          };
          const DerivedKey& own = FState->encryptKey;
          auto found = std::find_if(cache.begin(), cache.end(), same);
          if (FState->haveEncryptKey && same(own)) {
            key.bytes = own.key;
          } else if (found != cache.end()) {
            key.bytes = found->key;
          } else {
            if (!Derive(*lib, Key, wanted)) return kCryptInitFailed;
            if (cache.size() == kDecryptCacheSize) {
              SecureWipe(&cache.front(), sizeof cache.front());
              cache.erase(cache.begin());
            }
            cache.push_back(wanted);
            key.bytes = wanted.key;
          }
          SecureWipe(&wanted, sizeof wanted);
        }

        CtxPtr ctx(lib->ctxNew(), CtxDeleter{lib->ctxFree});
        int length = 0;
        if (ctx == nullptr ||
            lib->decryptInit(ctx.get(), lib->aes256Gcm, nullptr, nullptr, nullptr) != 1 ||
            lib->ctxCtrl(ctx.get(), LibCrypto::kCtrlAeadSetIvLength, static_cast<int>(kNonceSize),
                         nullptr) != 1 ||
            lib->decryptInit(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
            lib->decryptUpdate(ctx.get(), nullptr, &length, header,
                               static_cast<int>(kHeaderSize)) != 1 ||
            // Version 1 knew no binding; version 2 without one is checked against none.
            (version == kVersionBound && !AddBinding(lib->decryptUpdate, ctx.get(), Binding))) {
          return kCryptInitFailed;
        }

        // The plain text is built where nobody reads it before the tag is checked: in the output
        // memory, in a temporary file of the library's own (nameless, and emptied when the tag
        // fails), or aside in memory when the output is a caller's stream.
        TMemoryStream aside;
        uint8_t* out = PrepareOutput(output, size);
        const bool direct = out != nullptr;
        const bool ownFile = !direct && dynamic_cast<TTemporaryFileStream*>(&output) != nullptr;
        if (!direct && !ownFile && size > 0) {
          aside.SetSize(size);
          out = static_cast<uint8_t*>(aside.Memory());
        }
        auto refuse = [&](TCofferCryptResult rc) {
          if (out != nullptr) SecureWipe(out, static_cast<size_t>(size));
          output.SetSize(0);
          input.Seek(0, soBeginning);
          return rc;
        };
        if (!RunCipher(lib->decryptUpdate, ctx.get(), input,
                       in != nullptr ? in + kHeaderSize : nullptr, size, out, output)) {
          return refuse(kCryptUpdateFailed);
        }
        if (in != nullptr) {
          std::memcpy(tag, in + kHeaderSize + size, kTagSize);
        } else if (ReadUpTo(input, tag, kTagSize) != static_cast<int64_t>(kTagSize)) {
          return refuse(kCryptBadPayload);
        }
        if (lib->ctxCtrl(ctx.get(), LibCrypto::kCtrlAeadSetTag, static_cast<int>(kTagSize), tag) !=
            1) {
          return refuse(kCryptInitFailed);
        }
        if (lib->decryptFinal(ctx.get(), tag, &length) != 1 || length != 0) {
          return refuse(kCryptFinalFailed);
        }
        if (!direct && !ownFile && size > 0) {
          output.WriteBuffer(out, size);
          SecureWipe(out, static_cast<size_t>(size));
        }
        output.SetSize(size);
        input.Seek(0, soBeginning);
        output.Seek(0, soBeginning);
        return kCryptOK;
      });
}

}  // namespace coffer
