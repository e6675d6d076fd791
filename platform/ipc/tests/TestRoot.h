#pragma once
// Gives each test its own system root so tests never share sockets or objects.

#include "platform/root/SystemRoot.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace platform::ipc::testing {

class TestRoot {
 public:
  TestRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-ipc-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    setenv(kSystemRootVariable, path_.c_str(), 1);
  }
  ~TestRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    unsetenv(kSystemRootVariable);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::ipc::testing
