#pragma once
// The web server program as a child process of a test, in the test's root.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HTTPServer/tests/ServedPort.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"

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

// The port the service reports once it listens; 0 when it ended first or
// never said one.
inline int WaitForServedPort(const std::filesystem::path& root, tessaro_testing::ChildProcess& service) {
  std::filesystem::create_directories(root / "logs");
  FolderEvents logs(root / "logs");
  std::optional<int> port;
  logs.WaitUntil(
      [&] {
        port = ServedPort(ServiceLog(root));
        return port.has_value() || service.HasEnded();
      },
      std::chrono::seconds(60));
  if (!port) {
    ADD_FAILURE() << (service.HasEnded() ? "the service ended: " : "the service never said its port: ")
                  << ServiceLog(root);
    return 0;
  }
  return *port;
}

// For a suite that compares a service's resident memory with its idle figure;
// called before the service starts. Under the address sanitizer freed memory
// waits in a quarantine of up to 256 MiB and is kept by its allocator: the
// service's resident memory would show what it once held, not what it holds.
inline void LetFreedMemoryGoBack() {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         ((sanitizer ? std::string(sanitizer) + ":" : std::string()) +
          "quarantine_size_mb=1:allocator_release_to_os_interval_ms=100")
             .c_str(),
         1);
}

struct AnswerTimes {
  double median = 0;  // milliseconds
  double slowest = 0;
};

// Sends `request` `times` times, each on a new connection that it closes;
// every answer must have `status`.
inline AnswerTimes MeasureExchanges(int port, const std::string& request, int times, int status = 200) {
  std::vector<double> milliseconds;
  for (int i = 0; i < times; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = platform::httpapi::testing::Exchange(port, request);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(answer.has_value() && answer->status == status)
        << request.substr(0, request.find('\r')) << ", request " << i << ": "
        << (answer ? std::to_string(answer->status) + " " + answer->body : "no answer");
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  return {milliseconds[milliseconds.size() / 2], milliseconds.back()};
}

inline std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Asks for `target` `times` times, each on a new connection; every answer must be 200.
inline AnswerTimes MeasureAnswers(int port, const std::string& target, int times) {
  return MeasureExchanges(port, GetRequest(target), times);
}

// The same, with the typical answer within `median` ms and none slower than
// `slowest` (a client held up by another waits for as long as the other holds it).
inline void ExpectPromptExchanges(int port, const std::string& request, int status, int times, double slowest = 1000.0,
                                  double median = 100.0) {
  const AnswerTimes measured = MeasureExchanges(port, request, times, status);
  const std::string line = request.substr(0, request.find('\r'));
  EXPECT_LT(measured.median, median) << line << ": median";
  EXPECT_LT(measured.slowest, slowest) << line << ": slowest";
}

inline void ExpectPromptAnswers(int port, const std::string& target, int times, double slowest = 1000.0,
                                double median = 100.0) {
  ExpectPromptExchanges(port, GetRequest(target), 200, times, slowest, median);
}

}  // namespace httpserver_testing
