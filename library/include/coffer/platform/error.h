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
  // A file error: the message is context (the step and the file) followed by reason, the
  // system's own words ("No such file or directory"), which Reason() gives alone so that a
  // program can name the file its own way.
  Exception(const std::string& context, const std::string& reason)
      : std::runtime_error(context + reason), FReason(reason) {}

  // Empty for an error that is not a file error.
  const std::string& Reason() const { return FReason; }

 private:
  std::string FReason;
};

}  // namespace coffer
