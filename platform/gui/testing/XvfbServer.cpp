/*
 * Starts an Xvfb child that reports its display number through a pipe, and points DISPLAY at it
 * for a scope. The constructor blocks on that pipe, so a non-empty name means the server has
 * answered; a failed start leaves the name empty. ScopedDisplay saves the old DISPLAY and puts it
 * back, so nested scopes must end in reverse order.
 */
#include "platform/gui/testing/XvfbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace platform::gui::testing {

XvfbServer::XvfbServer(int width, int height) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes descriptor 3 of the server, which writes the number there.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> arguments{"Xvfb",      "-displayfd", "3",        "-screen",    "0",    screen,
                                     "-nolisten", "tcp",        "-noreset", "+extension", "RANDR"};
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy must go before the read: while it stayed open, a server that exited without
  // writing would leave read waiting for an end of file.
  close(pipeEnds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(pipeEnds[0]);
    return;
  }
  // The number arrives once the server listens.
  std::string number;
  char c = 0;
  while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(pipeEnds[0]);
  // Without a number the name stays empty, but pid_ keeps the child, which the destructor still
  // stops and reaps.
  if (!number.empty()) {
    name_ = ":" + number;
  }
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

ScopedDisplay::ScopedDisplay(const XvfbServer& server) {
  const char* previous = std::getenv("DISPLAY");
  // An unset DISPLAY and an empty one are restored differently, hence the flag.
  hadPrevious_ = previous != nullptr;
  previous_ = previous ? previous : "";
  setenv("DISPLAY", server.Name().c_str(), 1);
}

ScopedDisplay::~ScopedDisplay() {
  if (hadPrevious_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace platform::gui::testing
