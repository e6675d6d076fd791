#pragma once
// A program run as a child process by a test: started with its arguments and
// the test's environment, its output optionally kept in a file, and killed
// if the test leaves it running.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/ProcessExit.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tessaro_testing {

class ChildProcess {
 public:
  // `output`: where its standard output and error go (empty: the test's own).
  ChildProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
               const std::filesystem::path& output = {}) {
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // A test run as a background job of a shell script has SIGINT ignored,
    // and its children would inherit that: a rig it stops as a user does,
    // with Ctrl-C, would stay running.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
      pid_ = 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  bool HasEnded() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = 0;
    }
    return pid_ <= 0;
  }
  // The exit code once it has ended (-1 when it did not exit normally);
  // nothing while it runs.
  std::optional<int> ExitCodeIfEnded() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) {
      return std::nullopt;
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The exit code, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
      return -1;
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The exit code, or nothing when it had not ended within `limit` (it is
  // then killed), so a test that waits on a stuck program fails instead of hanging.
  std::optional<int> WaitAtMost(std::chrono::milliseconds limit) {
    if (pid_ > 0 && !EndsWithin(pid_, limit)) {
      kill(pid_, SIGKILL);
      Wait();
      return std::nullopt;
    }
    return Wait();
  }
  // Asks it to stop (SIGTERM) and waits for its exit code.
  int Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
    }
    return Wait();
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace tessaro_testing
