// SPDX-License-Identifier: MIT
// TFrameName: a short name inside the object, a longer one on the heap (see FrameName.h).
#include "coffer/FrameName.h"

#include <algorithm>
#include <utility>

namespace coffer {

void TFrameName::Set(std::u16string_view Text) {
  if (Text.size() <= kInlineUnits) {
    std::copy(Text.begin(), Text.end(), FUnits);
    SetShortSize(Text.size());
    return;
  }
  auto* units = new char16_t[Text.size() + 1];
  std::copy(Text.begin(), Text.end(), units);
  units[Text.size()] = 0;
  const auto size = static_cast<uint64_t>(Text.size());
  std::memcpy(FUnits, &units, sizeof units);
  std::memcpy(FUnits + 4, &size, sizeof size);
  FUnits[kInlineUnits] = kLongTag;
}

void TFrameName::FreeLong() noexcept {
  delete[] LongUnits();
  SetShortSize(0);
}

TFrameName& TFrameName::operator=(std::u16string_view Text) {
  // Built aside first: Text may be this name's own units, and a failure keeps the old name.
  TFrameName name(Text);
  return *this = std::move(name);
}

}  // namespace coffer
