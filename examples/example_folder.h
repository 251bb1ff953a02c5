// SPDX-License-Identifier: MIT
// A folder of the example's own under the system's temporary folder, removed with what it
// holds when the example ends, so that every example runs anywhere and leaves nothing behind.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

class ExampleFolder {
 public:
  explicit ExampleFolder(const std::string& name) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("coffer-" + name + "-" + std::to_string(random()));
    if (!std::filesystem::create_directory(path_))
      throw std::runtime_error("cannot create " + path_.string());
  }
  ~ExampleFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ExampleFolder(const ExampleFolder&) = delete;
  ExampleFolder& operator=(const ExampleFolder&) = delete;

  // A name inside the folder; the library takes it as path.u16string().
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};
