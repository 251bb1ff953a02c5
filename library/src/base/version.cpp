// SPDX-License-Identifier: MIT
// The library's version, compiled in: it reports the build a program runs with, not the
// headers the program was compiled against.
#include "coffer/Version.h"

namespace coffer {

const char* Version() noexcept { return COFFER_VERSION_STRING; }

}  // namespace coffer
