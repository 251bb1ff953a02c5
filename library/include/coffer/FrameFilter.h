// SPDX-License-Identifier: MIT
// A query's result: a counted reference to a list of frames owned elsewhere.
#pragma once

#include <memory>

#include "coffer/CofferExport.h"

namespace coffer {

class TCofferFramesBase;

// A counted reference to a frame list that a query created. The list refers to frames owned
// elsewhere and is freed with the last reference. It may outlive them: a frame of the result
// that is gone (deleted, its list cleared or reloaded, its container destroyed) reads as
// nullptr in GetFrames(), and Frame() of its position raises coffer::Exception. Frames that
// belong to no container are not watched.
class COFFER_EXPORT ICofferFilter {
 public:
  ICofferFilter() = default;
  // Takes the list as a query result and starts watching its frames.
  explicit ICofferFilter(std::shared_ptr<TCofferFramesBase> list);

  TCofferFramesBase* operator->() const { return FList.get(); }
  TCofferFramesBase& operator*() const { return *FList; }
  TCofferFramesBase* get() const { return FList.get(); }
  explicit operator bool() const { return static_cast<bool>(FList); }
  long use_count() const { return FList.use_count(); }

 private:
  std::shared_ptr<TCofferFramesBase> FList;
};

}  // namespace coffer
