// SPDX-License-Identifier: MIT
#include "display_width.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace coffer::cli {
namespace {

#include "display_width_table.inc"

template <size_t N>
bool InRanges(const WidthRange (&ranges)[N], char32_t c) {
  const WidthRange* end = std::end(ranges);
  const WidthRange* r = std::lower_bound(
      std::begin(ranges), end, c, [](const WidthRange& w, char32_t v) { return w.last < v; });
  return r != end && r->first <= c;
}

int CodePointWidth(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c < 0x300) return 1;  // the common case, before any search
  if (InRanges(kZeroWidthRanges, c)) return 0;
  return InRanges(kWideRanges, c) ? 2 : 1;
}

// The code point at the start of s and its length in bytes; length 0 when s starts with no
// valid sequence (overlong, a surrogate, past U+10FFFF, cut short).
std::pair<char32_t, size_t> Decode(std::string_view s) {
  const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t c;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < length) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  while (!utf8.empty()) {
    const auto [c, length] = Decode(utf8);
    if (length == 0) {
      ++width;
      utf8.remove_prefix(1);
      continue;
    }
    width += static_cast<size_t>(CodePointWidth(c));
    utf8.remove_prefix(length);
  }
  return width;
}

}  // namespace coffer::cli
