#pragma once
// Runs `kernelhost` as a child process with a root of its own, for tests and
// benchmarks that need the real kernel host: waits until it is ready, sends it
// control commands (plug, unplug) and stops it (SIGTERM) when destroyed.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tessaro_testing {

inline constexpr const char* kUsbInterface = "USB\\VID_2B2B&PID_0101";
inline constexpr const char* kPciInterface = "PCI\\VEN_2B2B&DEV_0201";

class KernelHostProcess {
 public:
  // Starts `program` in `root` with the given interfaces plugged (none when
  // empty) and any further arguments; its standard error, where the driver's
  // debug output goes, into `debugLog` when one is named.
  KernelHostProcess(const std::filesystem::path& program, const std::filesystem::path& root,
                    const std::vector<std::string>& interfaces, const std::vector<std::string>& arguments = {},
                    const std::filesystem::path& debugLog = {});
  ~KernelHostProcess();
  KernelHostProcess(const KernelHostProcess&) = delete;
  KernelHostProcess& operator=(const KernelHostProcess&) = delete;

  bool IsReady() const { return ready_; }
  pid_t Pid() const { return pid_; }
  // Whether the process is still running (it did not crash).
  bool IsRunning();
  // Sends one control command line and returns its reply line (empty on failure).
  std::string Command(const std::string& line);
  // Whether a line it printed since it started contains `text`, waiting for
  // its output up to `within`.
  bool Said(const std::string& text, std::chrono::milliseconds within);
  // How many lines it printed so far, and a wait for more than `count`.
  std::size_t LinesSaid();
  bool SaysMoreThan(std::size_t count, std::chrono::milliseconds within);

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::filesystem::path root_;
  std::thread drain_;
  std::mutex linesLock_;
  std::condition_variable moreLines_;
  std::vector<std::string> lines_;
};

// The kernel host built beside the running test (TESSARO_BUILD_DIR).
std::filesystem::path BuiltKernelHost();

}  // namespace tessaro_testing
