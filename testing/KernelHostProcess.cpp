/*
 * Starts the kernel host as a child with its standard output on a pipe and blocks until it reports
 * ready or that output ends. From then on a drain thread stores each later line under a lock and
 * wakes whoever waits for output. Control commands go another way, over a fresh socket connection
 * in the host's root for each. Destruction ends the child first, which ends the pipe and so the
 * thread.
 */
#include "testing/KernelHostProcess.h"

#include "platform/ipc/UnixSocket.h"
#include "testing/ProcessExit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaro_testing {

namespace {
// A kernel host stuck in its shutdown is killed, so the test ends instead of hanging.
constexpr std::chrono::milliseconds kStopPatience{30000};
}  // namespace

KernelHostProcess::KernelHostProcess(const std::filesystem::path& program, const std::filesystem::path& root,
                                     const std::vector<std::string>& interfaces,
                                     const std::vector<std::string>& further,
                                     const std::filesystem::path& debugLog)
    : root_(root) {
  std::vector<std::string> arguments = {program.string(), "--root", root.string()};
  arguments.insert(arguments.end(), further.begin(), further.end());
  for (const auto& hardwareId : interfaces) {
    arguments.insert(arguments.end(), {"--plug", hardwareId});
  }
  if (interfaces.empty()) {
    arguments.insert(arguments.end(), {"--plug", "none"});
  }
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    return;
  }
  // Without a log, or when it can't be opened, the child keeps the test's standard error. An
  // existing log is emptied.
  const int debugFile = debugLog.empty() ? -1 : open(debugLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    // The copy made by dup2 lacks the close-on-exec flag, so it outlives execv while both original
    // pipe ends close.
    dup2(output[1], STDOUT_FILENO);
    if (debugFile >= 0) dup2(debugFile, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end still open, the pipe would never report its end, and the loop
  // below and the drain thread would wait forever.
  close(output[1]);
  if (debugFile >= 0) close(debugFile);
  FILE* lines = fdopen(output[0], "r");
  if (!lines) {
    close(output[0]);
    return;
  }
  // Lines up to the ready one are consumed here and not stored. If the program could not start,
  // the output ends at once and ready_ stays false.
  char line[512];
  while (std::fgets(line, sizeof(line), lines)) {
    if (std::string(line).rfind("kernelhost ready", 0) == 0) {
      ready_ = true;
      break;
    }
  }
  // Its later output is read as it comes, so it never blocks on a full pipe,
  // and kept for Said.
  drain_ = std::thread([this, lines] {
    char rest[512];
    // A line longer than 511 characters arrives in pieces, each stored and counted as a line.
    while (std::fgets(rest, sizeof(rest), lines)) {
      std::lock_guard guard(linesLock_);
      lines_.emplace_back(rest);
      moreLines_.notify_all();
    }
    std::fclose(lines);
  });
}

KernelHostProcess::~KernelHostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!EndsWithin(pid_, kStopPatience)) {
      std::fprintf(stderr, "kernelhost %d did not stop within %lld s of SIGTERM; killed\n", int(pid_),
                   static_cast<long long>(kStopPatience.count() / 1000));
      kill(pid_, SIGKILL);
    }
    waitpid(pid_, nullptr, 0);
  }
  // Joined only after the child has ended: the thread reads until the pipe closes, and it uses
  // members that are about to be destroyed.
  if (drain_.joinable()) {
    drain_.join();
  }
}

// Lines already stored are searched before any waiting, so text printed before the call counts
// too.
bool KernelHostProcess::Said(const std::string& text, std::chrono::milliseconds within) {
  std::unique_lock guard(linesLock_);
  return moreLines_.wait_for(guard, within, [&] {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

std::size_t KernelHostProcess::LinesSaid() {
  std::lock_guard guard(linesLock_);
  return lines_.size();
}

// Take the count from LinesSaid before causing the output: with 4 lines then, SaysMoreThan(4, ...)
// turns true at the fifth, even if it came before this call.
bool KernelHostProcess::SaysMoreThan(std::size_t count, std::chrono::milliseconds within) {
  std::unique_lock guard(linesLock_);
  return moreLines_.wait_for(guard, within, [&] { return lines_.size() > count; });
}

bool KernelHostProcess::IsRunning() {
  int status = 0;
  return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

std::string KernelHostProcess::Command(const std::string& line) {
  platform::FileDescriptor control = platform::ipc::ConnectUnixSocket(root_ / "kernelhost.sock");
  std::string request = line + "\n";
  if (!control.IsValid() || !platform::ipc::SendAll(control.Get(), std::as_bytes(std::span(request)))) {
    return {};
  }
  std::string reply;
  std::byte c{};
  // Read byte by byte up to the newline, which is left out of the reply. If the connection ends
  // early, what came so far is returned.
  while (platform::ipc::ReceiveExact(control.Get(), std::span(&c, 1)) && static_cast<char>(c) != '\n') {
    reply += static_cast<char>(c);
  }
  return reply;
}

std::filesystem::path BuiltKernelHost() {
  const char* build = std::getenv("TESSARO_BUILD_DIR");
  return std::filesystem::path(build ? build : ".") / "kernelhost" / "kernelhost";
}

}  // namespace tessaro_testing
