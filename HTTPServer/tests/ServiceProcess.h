#pragma once
// The web server program as a child process of a test, in the test's root.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HTTPServer/tests/ServedPort.h"
#include "tests/ChildProcess.h"

namespace httpserver_testing {

inline std::filesystem::path BuiltServiceProgram() {
  return std::filesystem::path(std::getenv("TESSARO_BUILD_DIR")) / "HTTPServer" / "TessaroHTTPServer";
}

inline std::string ServiceLog(const std::filesystem::path& root) {
  std::ifstream file(root / "logs" / "TessaroHTTPServer.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The port the service reports once it listens; 0 when it ended first.
inline int WaitForServedPort(const std::filesystem::path& root, tessaro_testing::ChildProcess& service) {
  while (true) {
    const std::string log = ServiceLog(root);
    if (const std::optional<int> port = ServedPort(log)) {
      return *port;
    }
    if (service.HasEnded()) {
      ADD_FAILURE() << "the service ended: " << log;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace httpserver_testing
