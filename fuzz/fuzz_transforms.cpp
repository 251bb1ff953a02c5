// SPDX-License-Identifier: MIT
// Round trips of every payload codec over arbitrary bytes (compress, XOR, DES), and the
// decoders over the same bytes taken as hostile input.
#include <coffer/Coffer.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const coffer::TBytes input(data, data + size);
  coffer::TCofferFrame frame;
  frame.SetBytes(input);

  // Hostile input to the decoder: a failure must leave the frame exactly as it was.
  if (!frame.DeCompress() && (frame.GetBytes() != input || frame.Compressed)) std::abort();
  frame.SetBytes(input);

  // Compression round trip.
  if (frame.Compress()) {
    if (!frame.DeCompress() || frame.GetBytes() != input) std::abort();
  } else if (!input.empty()) {
    std::abort();  // only an empty payload may refuse to compress
  }

  // XOR round trip, and a key that restarts per 4096-byte block.
  coffer::TCofferCryptXOR xorCrypt;
  xorCrypt.SetKey(u"fuzz-key");
  frame.SetBytes(input);
  if (frame.Encrypt(&xorCrypt) == coffer::kCryptOK) {
    if (frame.Decrypt(&xorCrypt) != coffer::kCryptOK || frame.GetBytes() != input) std::abort();
  }

  // DES round trip where the crypto library is present; the ciphertext as hostile input.
  coffer::TCofferCryptIndyDES des;
  des.SetKey(u"fuzz-key");
  try {
    frame.SetBytes(input);
    coffer::TMemoryStream plain;
    (void)frame.DecryptToStream(&des, &plain);
    if (frame.Encrypt(&des) == coffer::kCryptOK) {
      if (frame.Decrypt(&des) != coffer::kCryptOK || frame.GetBytes() != input) std::abort();
    }
  } catch (const coffer::Exception&) {
    // No crypto library on this machine.
  }
  return 0;
}
