// SPDX-License-Identifier: MIT
// DES stream routines, and the switches of the run-time loaded crypto library that DES and
// AES-256-GCM share.
//
// Error channels: the routines answer a TCofferCryptResult and raise coffer::Exception when
// the crypto library is not available; the loader's functions answer a Boolean.
#pragma once

#include <string>

#include "coffer/CofferExport.h"

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferTypes.h"

namespace coffer {

// Single DES, ECB, PKCS#7, over the whole input; results as TCofferCryptBase's contract.
// Raise "Error: IdSSLOpenSSLHeaders are not loaded." when the library is not available.
COFFER_EXPORT TCofferCryptResult DESEncryptStream(const TBytes& key, TStream* input,
                                                  TStream* output);
COFFER_EXPORT TCofferCryptResult DESDecryptStream(const TBytes& key, TStream* input,
                                                  TStream* output);

// The crypto library is loaded once, on first use, by whichever class needs it first (true
// here when it offers DES or AES-256-GCM): the system's libcrypto (libcrypto.so.3,
// then older names; libcrypto-3-x64.dll on Windows), found by the system's search (on
// Windows the application's and the system's folders), never in the current folder. Its DES
// provider lives in a library context of its own, so a host application's crypto configuration is
// left alone.
COFFER_EXPORT bool CryptoLibraryLoaded();
// Points the loader at one library file instead of the system's (tests use a missing
// file to see the library as absent): a bare name for the system's search, or an absolute
// path; a relative path is never loaded. An empty name restores the default search. Unloads
// whatever was loaded once the operations using it end; the next operation loads again.
COFFER_EXPORT void SetCryptoLibraryPath(const std::string& path);

}  // namespace coffer
