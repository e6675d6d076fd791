/*
 * Starts the demo binary as a child process with its standard output on a pipe and lets a test
 * wait for its lines and its end. The constructor spawns the child and keeps the pipe's read end
 * and a process descriptor. ReadMore turns the pipe's bytes into whole lines, which WaitForLine
 * searches from `checked_` on. WaitForExit waits on the process descriptor, reaps the child once
 * and stores the exit code, by which the destructor knows whether a child is left to kill.
 */
#include "analyzer/framework/demo/tests/DemoProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace grandel_demo_test {

DemoProcess::DemoProcess(const std::string& display, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 loses the close-on-exec flag, so the child keeps just that one.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  std::vector<std::string> environment = extraEnvironment;
  environment.push_back("DISPLAY=" + display);
  auto replaced = [&environment](const char* variable) {
    return std::any_of(environment.begin(), environment.end(), [variable](const std::string& entry) {
      // Compares up to and including the '=': for "LANG=C" the five characters "LANG=", so an
      // inherited "LANGUAGE=..." is not taken for it.
      return std::strncmp(variable, entry.c_str(), entry.find('=') + 1) == 0;
    });
  };
  for (char** variable = environ; *variable; ++variable) {
    if (!replaced(*variable)) {
      environment.emplace_back(*variable);
    }
  }
  std::vector<char*> envp;
  for (auto& variable : environment) {
    // These pointers reach into the strings of `environment`, which must not grow or change until
    // the spawn call has returned.
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argumentCopies{GRANDEL_DEMO};
  argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argumentCopies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, GRANDEL_DEMO, &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the read end would never report the end of the output.
  close(pipeEnds[1]);
  output_ = pipeEnds[0];
  if (pid_ > 0) {
    pidDescriptor_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
}

DemoProcess::~DemoProcess() {
  // A stored exit code means the child is already reaped and its number may belong to another
  // process, so no signal is sent then.
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (pidDescriptor_ >= 0) {
    close(pidDescriptor_);
  }
  if (output_ >= 0) {
    close(output_);
  }
}

bool DemoProcess::ReadMore(std::chrono::milliseconds patience) {
  pollfd readable{output_, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(patience.count())) <= 0) {
    return false;
  }
  char buffer[512];
  const ssize_t count = read(output_, buffer, sizeof buffer);
  if (count <= 0) {
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(count));
  // An unfinished line stays in `pending_`: after "rea" and then "dy\nwarn", "ready" is a line and
  // "warn" waits for its newline.
  for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
    lines_.push_back(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
  }
  return true;
}

bool DemoProcess::WaitForLine(const std::string& line, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto found = std::find(lines_.begin() + static_cast<std::ptrdiff_t>(checked_), lines_.end(), line);
    if (found != lines_.end()) {
      // A match uses up the lines before it too, while a failed wait leaves `checked_` alone, so
      // those lines can still be found.
      checked_ = static_cast<std::size_t>(found - lines_.begin()) + 1;
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadMore(left)) {
      return false;
    }
  }
}

std::optional<int> DemoProcess::WaitForExit(std::chrono::milliseconds patience) {
  if (exitCode_) {
    return exitCode_;
  }
  pollfd ended{pidDescriptor_, POLLIN, 0};
  if (poll(&ended, 1, static_cast<int>(patience.count())) <= 0) {
    return std::nullopt;
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  // An end by signal is told as 128 plus its number: SIGKILL, 9, gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

bool DemoProcess::Running() { return !WaitForExit(std::chrono::milliseconds(0)); }

}  // namespace grandel_demo_test
