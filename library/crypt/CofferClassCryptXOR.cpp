// SPDX-License-Identifier: MIT
#include "coffer/CofferClassCryptXOR.h"

#include <algorithm>
#include <vector>

#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
#include "crypt/crypt_streams.h"
#include "src/base/stream_read.h"

namespace coffer {

// Combines a payload with a repeating key by XOR. XOR undoes itself, so Encrypt and Decrypt run
// the same routine. The setters leave bytes in Key and note whether they came as text or raw,
// Sequence turns them into one character per key position, and XORCryptStream applies those
// characters to the payload.
TCofferCryptXOR::TCofferCryptXOR() {
  EncryptionID = 255;
  EncryptionIDGUID = kCofferCryptXORGUID;
}

void TCofferCryptXOR::SetKey(const String& KeyANSIString) {
  Key = UTF16ToANSI(KeyANSIString);
  FRaw = false;
}

void TCofferCryptXOR::SetKeyBytes(const TBytes& KeyBytes) {
  Key = KeyBytes;
  FRawKey = KeyBytes;
  FRaw = true;
}

// Raw bytes are widened one by one, so 0xE9 becomes character 0x00E9 and is masked back to 0xE9
// later. The comparison with FRawKey covers a Key changed without a setter: FRaw is then stale,
// and the bytes are read as ANSI text.
String TCofferCryptXOR::Sequence() const {
  if (FRaw && Key == FRawKey) return String(Key.begin(), Key.end());
  return ANSIToUTF16(Key.data(), Key.size());
}

bool TCofferCryptXOR::KeepsKeyText(const String& KeyText) const { return ANSIKeepsText(KeyText); }

TCofferCryptResult TCofferCryptXOR::Encrypt(TStream* InputStream, TStream* OutputStream) {
  return XORCryptStream(Sequence(), InputStream, OutputStream);
}

TCofferCryptResult TCofferCryptXOR::Decrypt(TStream* InputStream, TStream* OutputStream) {
  return XORCryptStream(Sequence(), InputStream, OutputStream);
}

namespace {

TCofferCryptResult XORCryptDistinct(const String& keyText, TStream& input, TStream& output) {
  const int64_t total = input.GetSize();
  output.SetSize(0);
  output.SetSize(total);
  output.Seek(0, soBeginning);
  input.Seek(0, soBeginning);

  std::vector<uint8_t> key(keyText.size());
  // Only the low byte of a character counts: U+20AC contributes 0xAC.
  for (size_t i = 0; i < keyText.size(); ++i) key[i] = static_cast<uint8_t>(keyText[i] & 0xFF);

  std::vector<uint8_t> block(static_cast<size_t>(kCryptBlockSize));
  int64_t done = 0;
  while (done < total) {
    // A whole block even from a stream that answers in pieces: the key restarts at every
    // 4096-byte boundary of the payload, not at every read.
    const int64_t want = std::min<int64_t>(kCryptBlockSize, total - done);
    const int64_t n = ReadUpTo(input, block.data(), want);
    if (n <= 0) break;  // the input ended before its reported size
    // The key position restarts at every block: this is part of the stored format.
    size_t k = 0;
    // With a 3-byte key, payload byte 4095 uses key[0], and so does byte 4096, because a new block
    // starts there.
    for (int64_t i = 0; i < n; ++i) {
      block[static_cast<size_t>(i)] ^= key[k];
      if (++k == key.size()) k = 0;
    }
    output.WriteBuffer(block.data(), n);
    done += n;
  }
  if (done != total) output.SetSize(done);
  input.Seek(0, soBeginning);
  output.Seek(0, soBeginning);
  return kCryptOK;
}

}  // namespace

// XORCryptDistinct reads key[0] unchecked, so it relies on CryptStreams refusing an empty key
// before the lambda runs.
TCofferCryptResult XORCryptStream(const String& keyText, TStream* input, TStream* output) {
  return CryptStreams(input, output, keyText.empty(), [&](TStream& in, TStream& out) {
    return XORCryptDistinct(keyText, in, out);
  });
}

std::unique_ptr<TCofferCryptBase> TCofferCryptXOR::Clone() const {
  auto copy = std::make_unique<TCofferCryptXOR>();
  copy->Key = Key;
  copy->FRawKey = FRawKey;
  copy->FRaw = FRaw;
  return copy;
}

}  // namespace coffer
