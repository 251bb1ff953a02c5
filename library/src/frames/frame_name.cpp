// SPDX-License-Identifier: MIT
// TFrameName: a short name inside the object, a longer one on the heap (see FrameName.h).
#include "coffer/FrameName.h"

#include <algorithm>
#include <utility>

namespace coffer {

void TFrameName::Set(std::u16string_view Text) {
  std::copy(Text.begin(), Text.end(), MakeRoom(Text.size()));
}

char16_t* TFrameName::MakeRoom(size_type Size) {
  if (Size <= kInlineUnits) {
    SetShortSize(Size);
    return FUnits;
  }
  auto* units = new char16_t[Size + 1];
  units[Size] = 0;
  const auto size = static_cast<uint64_t>(Size);
  std::memcpy(FUnits, &units, sizeof units);
  std::memcpy(FUnits + 4, &size, sizeof size);
  FUnits[kInlineUnits] = kLongTag;
  return units;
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
