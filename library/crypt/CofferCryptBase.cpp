// SPDX-License-Identifier: MIT
#include "coffer/CofferCryptBase.h"

namespace coffer {

// Out of line so that the class's vtable has one home.
TCofferCryptBase::~TCofferCryptBase() = default;

}  // namespace coffer
