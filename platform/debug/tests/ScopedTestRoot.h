#pragma once
// Gives a test a system root of its own, so what it writes there (logs above
// all) never mixes with other tests running in parallel. The previous root
// comes back when it ends.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/root/SystemRoot.h"

namespace platform {

class ScopedTestRoot {
 public:
  ScopedTestRoot() {
    if (const char* previous = getenv(kSystemRootVariable)) {
      previous_ = previous;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    setenv(kSystemRootVariable, path_.c_str(), 1);
  }
  ~ScopedTestRoot() {
    if (previous_.empty()) {
      unsetenv(kSystemRootVariable);
    } else {
      setenv(kSystemRootVariable, previous_.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTestRoot(const ScopedTestRoot&) = delete;
  ScopedTestRoot& operator=(const ScopedTestRoot&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::string previous_;
  std::filesystem::path path_;
};

}  // namespace platform
