// SPDX-License-Identifier: MIT
// DES stream routines over libcrypto, which is loaded at run time (platform/libcrypto.h).
#include "coffer/IndyEncryptDES.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "coffer/CofferCryptBase.h"
#include "coffer/platform/error.h"
#include "coffer/platform/stream.h"
#include "crypt/crypt_streams.h"
#include "platform/libcrypto.h"

namespace coffer {
namespace {

// Runs a payload through DES in ECB mode with libcrypto's cipher functions. Both public stream
// functions lead to DESCryptStream, which acquires the library, leaves the argument checks to
// CryptStreams and builds the 8-byte key. DESCryptDistinct then performs init, updates and final.
// A missing library raises an exception, while a failing cipher step comes back as a result code.
constexpr const char* kNotLoadedMessage = platform::kDesNotLoadedMessage;

enum class Direction { kEncrypt, kDecrypt };

using platform::LibCrypto;

// Carries the library's own free function, so the context is released on every return path and
// when a stream raises.
struct CipherCtxDeleter {
  LibCrypto::CtxFreeFn free;
  void operator()(void* ctx) const { free(ctx); }
};

TCofferCryptResult DESCryptDistinct(const LibCrypto& lib, Direction direction,
                                    const unsigned char* key, TStream& input, TStream& output) {
  const bool encrypt = direction == Direction::kEncrypt;
  const int64_t total = input.GetSize();
  output.SetSize(0);
  output.SetSize(total);  // preallocation: the result is at most one block longer
  output.Seek(0, soBeginning);

  std::unique_ptr<void, CipherCtxDeleter> ctx(lib.ctxNew(), CipherCtxDeleter{lib.ctxFree});
  if (ctx == nullptr) return kCryptInitFailed;
  const LibCrypto::CipherInitFn init = encrypt ? lib.encryptInit : lib.decryptInit;
  // ECB takes no IV, hence the last nullptr. Padding stays at libcrypto's default, PKCS#7: 5 bytes
  // encrypt to 8, and 8 bytes to 16.
  if (init(ctx.get(), lib.desEcb, nullptr, key, nullptr) != 1) return kCryptInitFailed;

  const LibCrypto::CipherUpdateFn update = encrypt ? lib.encryptUpdate : lib.decryptUpdate;
  const LibCrypto::CipherFinalFn finish = encrypt ? lib.encryptFinal : lib.decryptFinal;
  constexpr int kOutSlack = 16;  // an update yields up to one block more than it takes
  std::vector<unsigned char> in(static_cast<size_t>(kCryptBlockSize));
  std::vector<unsigned char> out(static_cast<size_t>(kCryptBlockSize) + kOutSlack);

  input.Seek(0, soBeginning);
  int64_t consumed = 0;
  int64_t written = 0;
  while (consumed < total) {
    // A short read needs no topping up here, unlike in the XOR routine: the context carries an
    // incomplete DES block over to the next update.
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
  // When decrypting, this step checks the padding, so a wrong key or a length that is not a
  // multiple of 8 shows up here. Blocks written before the failure remain in the output.
  if (finish(ctx.get(), out.data(), &outLength) != 1 || outLength < 0 ||
      outLength > static_cast<int>(out.size())) {
    return kCryptFinalFailed;
  }
  output.WriteBuffer(out.data(), outLength);
  written += outLength;

  // Decrypting 16 bytes to 11 leaves 5 preallocated bytes to cut off.
  output.SetSize(written);
  input.Seek(0, soBeginning);
  output.Seek(0, soBeginning);
  return kCryptOK;
}

TCofferCryptResult DESCryptStream(Direction direction, const TBytes& key, TStream* input,
                                  TStream* output) {
  // Held for the whole call, so the function pointers stay valid while in use. The library is
  // checked before the arguments: without it, even a nil input raises.
  const std::shared_ptr<const LibCrypto> lib = platform::AcquireLibCrypto();
  if (lib == nullptr || lib->desEcb == nullptr) throw Exception(kNotLoadedMessage);
  return CryptStreams(input, output, key.empty(), [&](TStream& in, TStream& out) {
    // DES uses the first 8 bytes; a shorter key is completed with zero bytes.
    unsigned char desKey[8] = {};
    // TCofferCryptIndyDES appends a zero byte, so "abc" arrives as 4 bytes and the other 4 keep
    // their initial zeros; of a 12-character key only the first 8 bytes count.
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

// True does not promise DES: the stream routines also need desEcb and raise without it.
bool CryptoLibraryLoaded() { return platform::AcquireLibCrypto() != nullptr; }

void SetCryptoLibraryPath(const std::string& path) { platform::SetLibCryptoPath(path); }

}  // namespace coffer
