#pragma once
// The built TessaroService program as a child process of a test, in the test's
// root (TESSARO_ROOT is inherited).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/root/SystemRoot.h"
#include "testing/FolderEvents.h"

inline std::filesystem::path ServiceProgram() {
  return std::filesystem::path(std::getenv("TESSARO_BUILD_DIR")) / "AVBAudioService" / "TessaroService";
}

inline pid_t StartService() {
  const std::string program = ServiceProgram().string();
  const pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// The child's exit code, or -1 when a signal ended it.
inline int WaitForExit(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number of threads the process runs now.
inline std::size_t ThreadCount(pid_t process) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// The service program's log in the test's root, looked at again whenever the
// log folder changes.
class ServiceLog {
 public:
  ServiceLog() : folder_(platform::SystemFolder("logs")), events_(folder_) {}

  // Whether the service has logged `text`.
  bool Holds(const std::string& text) const {
    std::ifstream file(folder_ / (ServiceProgram().filename().string() + ".log"));
    const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return written.find(text) != std::string::npos;
  }
  // True once `holds`, false when `within` passes first.
  bool WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds within) {
    return events_.WaitUntil(holds, within);
  }
  // The line the service logs once it holds its name, hears of interfaces
  // and of its stop, and has taken up the interfaces present at its start.
  bool WaitForRunning(std::chrono::milliseconds within) {
    return WaitUntil([&] { return Holds("settings service running"); }, within);
  }

 private:
  std::filesystem::path folder_;
  FolderEvents events_;
};

// Stops the service program at the end of the test, whatever its outcome.
class RunningService {
 public:
  RunningService() : pid_(StartService()) {}
  ~RunningService() { Stop(); }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  pid_t Pid() const { return pid_; }
  // Asks it to stop (SIGTERM); its exit code, or -1 when a signal ended it.
  int Stop() {
    if (pid_ <= 0) {
      return exitCode_;
    }
    kill(pid_, SIGTERM);
    exitCode_ = WaitForExit(pid_);
    pid_ = 0;
    return exitCode_;
  }

 private:
  pid_t pid_;
  int exitCode_ = -1;
};
