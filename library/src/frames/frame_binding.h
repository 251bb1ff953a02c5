// SPDX-License-Identifier: MIT
// What a frame's encrypted payload is bound to: the bytes a crypting class authenticates
// with it (TCofferCryptBase::EncryptBound), so that the payload decrypts only in the frame it
// was made for. The frame operations are the only callers: the encrypting and the decrypting
// side must build the same bytes, and a program never builds them itself.
#pragma once

#include "coffer/CofferExport.h"
#include "coffer/CofferTypes.h"

namespace coffer {

class TCofferFrame;

// The frame's path (FramePath) in UTF-8, a lone surrogate counting as U+FFFD as when the name
// is saved as UTF-8, preceded by its length (u32, little-endian) and followed by the frame
// type byte (docs/format.md, "Encryption", has an example). Raises coffer::Exception for a
// path of 4 GiB or more.
COFFER_EXPORT TBytes FrameCryptBinding(const TCofferFrame& Frame);

}  // namespace coffer
