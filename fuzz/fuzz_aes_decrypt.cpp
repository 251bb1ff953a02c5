// SPDX-License-Identifier: MIT
// AES-256-GCM decryption of hostile payloads: every one must be refused cleanly, with nothing
// written, or (never, without the key) accepted. A round trip of the input and a one-byte
// change of its ciphertext check the accepting side.
#include <coffer/Coffer.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using AES = coffer::TCofferCryptAES256GCM;

// A count the fuzzer mutates is kept small, so that one input costs microseconds rather than
// seconds; counts past the limit stay, so that their refusal is reached.
void TameIterations(coffer::TBytes& payload) {
  if (payload.size() < 6) return;
  const uint32_t count =
      payload[2] | payload[3] << 8 | payload[4] << 16 | static_cast<uint32_t>(payload[5]) << 24;
  if (count <= AES::kMaxIterations) {
    payload[2] = static_cast<uint8_t>(std::min<uint32_t>(count, 16));
    payload[3] = payload[4] = payload[5] = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AES* aes = [] {
    auto* crypt = new AES;
    crypt->SetIterationsForTesting(1);
    crypt->SetKey(u"fuzz-key");
    return crypt;
  }();
  try {
    coffer::TBytes hostile(data, data + size);
    TameIterations(hostile);
    coffer::TMemoryStream in, out;
    in.WriteBuffer(hostile.data(), static_cast<int64_t>(hostile.size()));
    if (aes->Decrypt(&in, &out) == coffer::kCryptOK || out.GetSize() != 0) std::abort();

    coffer::TMemoryStream plain, sealed, opened;
    plain.WriteBuffer(data, static_cast<int64_t>(size));
    if (aes->Encrypt(&plain, &sealed) != coffer::kCryptOK) return 0;  // only an empty payload
    if (sealed.GetSize() != static_cast<int64_t>(size + AES::kHeaderSize + AES::kTagSize)) {
      std::abort();
    }
    if (aes->Decrypt(&sealed, &opened) != coffer::kCryptOK || opened.GetSize() != plain.GetSize() ||
        std::memcmp(opened.Memory(), data, size) != 0) {
      std::abort();
    }
    auto* bytes = static_cast<uint8_t*>(sealed.Memory());
    bytes[sealed.GetSize() / 2] ^= 0x20;
    if (aes->Decrypt(&sealed, &opened) == coffer::kCryptOK || opened.GetSize() != 0) std::abort();
  } catch (const coffer::Exception&) {
    // No crypto library on this machine.
  }
  return 0;
}
