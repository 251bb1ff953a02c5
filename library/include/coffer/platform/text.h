// SPDX-License-Identifier: MIT
// Text conversion between UTF-16 (the library's text), UTF-8, ISO-8859-1 and the ANSI
// code page. None of these depends on the process's locale settings.
//
// Error channels: none; invalid input is replaced (U+FFFD, "?"), never refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coffer/CofferExport.h"

namespace coffer {

using String = std::u16string;
using TBytes = std::vector<uint8_t>;

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
COFFER_EXPORT std::string UTF16ToUTF8(std::u16string_view text);
// UTF-8 to UTF-16. Every invalid sequence becomes U+FFFD.
COFFER_EXPORT String UTF8ToUTF16(std::string_view text);
COFFER_EXPORT String UTF8ToUTF16(const uint8_t* data, size_t size);

// Short names for C++ callers that live in UTF-8.
inline std::string ToUtf8(std::u16string_view text) { return UTF16ToUTF8(text); }
inline String FromUtf8(std::string_view text) { return UTF8ToUTF16(text); }

// Each byte is the character of that code.
COFFER_EXPORT String Latin1ToUTF16(const uint8_t* data, size_t size);

// UTF-16 code units (little- or big-endian bytes) to text. A trailing odd byte is dropped;
// surrogates are kept as they are, paired or not.
COFFER_EXPORT String UTF16LEBytesToString(const uint8_t* data, size_t size);
COFFER_EXPORT String UTF16BEBytesToString(const uint8_t* data, size_t size);

// The system's single-byte ANSI code page: the active one on Windows, Windows-1252
// elsewhere. A character the code page cannot hold becomes "?".
COFFER_EXPORT TBytes UTF16ToANSI(std::u16string_view text);
COFFER_EXPORT String ANSIToUTF16(const uint8_t* data, size_t size);
// True when the text survives the trip to the ANSI code page and back unchanged.
COFFER_EXPORT bool ANSIKeepsText(std::u16string_view text);

// Upper case by the full Unicode mapping of every code point, whatever the locale: one
// character may become several ("\u00DF" -> "SS"). Lone surrogates stay as they are.
COFFER_EXPORT String UnicodeUpperCase(std::u16string_view text);

// Text a message quotes, such as a file name: longer than keep characters, it keeps its
// head and its tail around a note of its full length, so that a message stays short
// whatever it was given. A surrogate pair is never cut in two.
COFFER_EXPORT String ShortenForMessage(std::u16string_view text, size_t keep = 240);
// A file name as messages show it: shortened as above, in double quotes, in UTF-8.
COFFER_EXPORT std::string QuotedFileName(std::u16string_view fileName);

}  // namespace coffer
