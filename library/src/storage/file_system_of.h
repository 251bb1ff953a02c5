// SPDX-License-Identifier: MIT
// The file system a list's file operations go through: its container's.
#pragma once

#include "coffer/CofferContainer.h"
#include "coffer/platform/file_system.h"

namespace coffer {

// A list outside any container (a query result's, a detached frame's) uses the platform's.
inline TFileSystem& FileSystemOf(const TCofferFramesBase& list) {
  if (list.Root != nullptr && list.Root->FileSystem) return *list.Root->FileSystem;
  static const std::shared_ptr<TFileSystem> platform = PlatformFileSystem();
  return *platform;
}

}  // namespace coffer
