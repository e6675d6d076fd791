/*
 * Makes a temporary directory, points the system root variable at it, and undoes both on
 * destruction. The variable belongs to the whole process, so two instances must not overlap.
 */
#pragma once
// A fresh system root per test.

#include "platform/root/SystemRoot.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::win32::testing {

class TestRoot {
 public:
  TestRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-win32-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string.
    path_ = mkdtemp(pattern.data());
    setenv(kSystemRootVariable, path_.c_str(), 1);
  }
  ~TestRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    unsetenv(kSystemRootVariable);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::win32::testing
