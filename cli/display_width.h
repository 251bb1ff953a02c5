// SPDX-License-Identifier: MIT
// How many terminal columns text takes, for the tool's aligned columns. The same answer on
// every system and in every locale: the C library's wcwidth differs between them.
#pragma once

#include <cstddef>
#include <string_view>

namespace coffer::cli {

// Columns of UTF-8 text: 2 for each East Asian wide or fullwidth character (CJK, emoji shown
// as pictures), 0 for combining marks, format and zero-width characters, and control
// characters (the tool shows those as escapes), 1 for any other. A byte that starts no valid
// sequence counts 1, as the replacement character a terminal shows for it.
size_t DisplayWidth(std::string_view utf8);

}  // namespace coffer::cli
