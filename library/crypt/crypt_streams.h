// SPDX-License-Identifier: MIT
// The argument checks and the one-stream case shared by the stream crypting routines.
#pragma once

#include "coffer/CofferCryptBase.h"
#include "coffer/platform/stream.h"

namespace coffer {

// Checks the arguments in the order every crypting routine answers them (nil input, nil
// output, empty input, empty key), then runs crypt(input, output) on two distinct streams.
// When input and output are one stream, emptying the output first would destroy the input,
// so the result is built aside and copied back.
template <class Crypt>
TCofferCryptResult CryptStreams(TStream* input, TStream* output, bool keyEmpty, Crypt&& crypt) {
  if (input == nullptr) return kCryptNilInput;
  if (output == nullptr) return kCryptNilOutput;
  if (input->GetSize() < 1) return kCryptEmptyInput;
  if (keyEmpty) return kCryptEmptyKey;
  if (input != output) return crypt(*input, *output);

  TMemoryStream result;
  const TCofferCryptResult rc = crypt(*input, static_cast<TStream&>(result));
  if (rc != kCryptOK) return rc;
  output->SetSize(0);
  output->Seek(0, soBeginning);
  output->CopyFrom(result, 0);
  output->Seek(0, soBeginning);
  return kCryptOK;
}

}  // namespace coffer
