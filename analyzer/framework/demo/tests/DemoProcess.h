#pragma once
// The demo program as a real process on a test's X server: its output read
// line by line, its end waited for, both with time limits and no polling.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace grandel_demo_test {

class DemoProcess {
 public:
  // `environment` entries ("NAME=value") are added to this process's own.
  DemoProcess(const std::string& display, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {});
  ~DemoProcess();
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  // Waits until a line equal to `line` arrives; false when the time runs out
  // or the output ends first.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds patience = std::chrono::seconds(10));
  // The exit code once it ends within the time; none otherwise.
  std::optional<int> WaitForExit(std::chrono::milliseconds patience);
  bool Running();
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  bool ReadMore(std::chrono::milliseconds patience);

  pid_t pid_ = -1;
  int pidDescriptor_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t checked_ = 0;
  std::optional<int> exitCode_;
};

}  // namespace grandel_demo_test
