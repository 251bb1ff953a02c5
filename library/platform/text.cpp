// SPDX-License-Identifier: MIT
// Text conversion. Decoding never fails: malformed input becomes U+FFFD, so that bytes read
// from a file always give some text and never an exception.
#include "coffer/platform/text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/windows_api.h"

namespace coffer {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendCodePoint(String& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Walks UTF-16 by code point; a lone surrogate is reported as itself.
template <typename F>
void ForEachCodePoint(std::u16string_view text, F&& f) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    f(c);
  }
}

#ifndef _WIN32
// Windows-1252 at 0x80..0x9F. The five codes the code page leaves undefined map to the C1
// control of the same value, as Windows itself decodes them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint8_t Cp1252Encode(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == c) return static_cast<uint8_t>(0x80 + i);
  }
  return '?';
}
#endif

#include "unicode_upper_table.inc"

char32_t UpperSimple(char32_t c) {
  const auto* end = std::end(kUpperRanges);
  // The last range starting at or before c is the only one that can hold it.
  const auto* it = std::upper_bound(std::begin(kUpperRanges), end, c,
                                    [](char32_t v, const UpperRange& r) { return v < r.first; });
  if (it == std::begin(kUpperRanges)) return c;
  --it;
  if (c > it->last || (c - it->first) % it->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + it->delta);
}

const UpperSpecial* FindUpperSpecial(char32_t c) {
  const auto* end = std::end(kUpperSpecials);
  const auto* it = std::lower_bound(std::begin(kUpperSpecials), end, c,
                                    [](const UpperSpecial& s, char32_t v) { return s.code < v; });
  return it != end && it->code == c ? it : nullptr;
}

}  // namespace

// ---- UTF-8 ------------------------------------------------------------------------------

std::string UTF16ToUTF8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) {
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) c = kReplacement;
    AppendUtf8(out, c);
  });
  return out;
}

String UTF8ToUTF16(std::string_view text) {
  return UTF8ToUTF16(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: a lead byte is followed
// only while its continuation bytes stay in the ranges that well-formed UTF-8 allows, which
// rules out overlong forms, encoded surrogates and code points above U+10FFFF as early as
// the second byte.
String UTF8ToUTF16(const uint8_t* data, size_t size) {
  String out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = data[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    uint8_t lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < size && data[j] >= lower && data[j] <= upper) {
      cp = (cp << 6) | (data[j] & 0x3F);
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++got;
    }
    if (got < need) {
      out.push_back(kReplacement);
    } else {
      AppendCodePoint(out, cp);
    }
    i = j;
  }
  return out;
}

// ---- Single-byte and UTF-16 bytes -------------------------------------------------------

String Latin1ToUTF16(const uint8_t* data, size_t size) {
  String out(size, u'\0');
  for (size_t i = 0; i < size; ++i) out[i] = data[i];
  return out;
}

String UTF16LEBytesToString(const uint8_t* data, size_t size) {
  String out(size / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return out;
}

String UTF16BEBytesToString(const uint8_t* data, size_t size) {
  String out(size / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>((data[2 * i] << 8) | data[2 * i + 1]);
  }
  return out;
}

// ---- ANSI -------------------------------------------------------------------------------

#ifdef _WIN32

TBytes UTF16ToANSI(std::u16string_view text) {
  if (text.empty()) return {};
  // With a UTF-8 active code page (an application manifest can ask for it) the "ANSI" text
  // is UTF-8, and WideCharToMultiByte refuses a default character for it.
  if (GetACP() == CP_UTF8) {
    const std::string utf8 = UTF16ToUTF8(text);
    return TBytes(utf8.begin(), utf8.end());
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF));
  // No best-fit mapping: a character the code page lacks becomes '?', not a look-alike.
  const int n =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, "?", nullptr);
  if (n <= 0) return TBytes(text.size(), '?');
  TBytes out(static_cast<size_t>(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length,
                      reinterpret_cast<char*>(out.data()), n, "?", nullptr);
  return out;
}

String ANSIToUTF16(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  if (GetACP() == CP_UTF8) return UTF8ToUTF16(data, size);
  const auto* bytes = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF));
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0);
  if (n <= 0) return Latin1ToUTF16(data, size);
  String out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes, length, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

#else

TBytes UTF16ToANSI(std::u16string_view text) {
  TBytes out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) { out.push_back(Cp1252Encode(c)); });
  return out;
}

String ANSIToUTF16(const uint8_t* data, size_t size) {
  String out(size, u'\0');
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : b;
  }
  return out;
}

#endif

bool ANSIKeepsText(std::u16string_view text) {
  const TBytes bytes = UTF16ToANSI(text);
  return ANSIToUTF16(bytes.data(), bytes.size()) == text;
}

// ---- Upper case -------------------------------------------------------------------------

String UnicodeUpperCase(std::u16string_view text) {
  String out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) {
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) {  // lone: kept as it is
      out.push_back(static_cast<char16_t>(c));
      return;
    }
    if (const UpperSpecial* special = FindUpperSpecial(c)) {
      for (char32_t u : special->upper) {
        if (u != 0) AppendCodePoint(out, u);
      }
      return;
    }
    AppendCodePoint(out, UpperSimple(c));
  });
  return out;
}

String ShortenForMessage(std::u16string_view text, size_t keep) {
  if (text.size() <= keep) return String(text);
  auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  size_t head = keep / 2, tail = text.size() - (keep - head);
  // Move the cuts off the middle of a pair: the head ends before it, the tail starts after.
  if (head > 0 && isLow(text[head])) --head;
  if (tail < text.size() && isLow(text[tail])) ++tail;
  const std::string note = "... (" + std::to_string(text.size()) + " characters) ...";
  String shortened(text.substr(0, head));
  shortened.append(note.begin(), note.end());
  shortened.append(text.substr(tail));
  return shortened;
}

std::string QuotedFileName(std::u16string_view fileName) {
  return "\"" + UTF16ToUTF8(ShortenForMessage(fileName)) + "\"";
}

}  // namespace coffer
