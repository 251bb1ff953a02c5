// SPDX-License-Identifier: MIT
// The library's one exception class. It carries a fixed English message and is raised
// only for misuse and for stream and file errors; std::out_of_range reports a bad index.
#pragma once

#include <stdexcept>
#include <string>

#include "coffer/CofferExport.h"

namespace coffer {

class COFFER_EXPORT Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace coffer
