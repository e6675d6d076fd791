#pragma once
// Commands that keep places of a kernel host's control socket being served,
// for a test of what a newcomer finds then. Each sets the firmware key from a
// FIFO that nobody writes, so it waits in the open of that file until
// Release() (or the destructor) lets every one of them read it, empty. Header-
// only, for tests.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/FileDescriptor.h"
#include "platform/ipc/UnixSocket.h"

namespace tessaro_testing {

class HeldControlCommands {
 public:
  HeldControlCommands(const std::filesystem::path& root, int count) : key_(root / "held-key.fifo") {
    if (mkfifo(key_.c_str(), 0600) != 0) return;
    const std::string line = "firmware-key " + key_.string() + "\n";
    for (int i = 0; i < count; ++i) {
      commands_.push_back(platform::ipc::ConnectUnixSocket(root / "kernelhost.sock"));
      platform::ipc::SendAll(commands_.back().Get(), std::as_bytes(std::span(line.data(), line.size())));
    }
  }
  ~HeldControlCommands() { Release(); }
  HeldControlCommands(const HeldControlCommands&) = delete;
  HeldControlCommands& operator=(const HeldControlCommands&) = delete;

  // Lets every command go and waits for their answers (10 s at most).
  void Release() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!commands_.empty() && std::chrono::steady_clock::now() < giveUp) {
      // Each command waiting in its open gets the file and reads its end;
      // one that has not come to its open yet is let go in a later round.
      platform::FileDescriptor(open(key_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      std::vector<pollfd> answers;
      for (const auto& command : commands_) answers.push_back({command.Get(), POLLIN, 0});
      if (poll(answers.data(), answers.size(), 20) <= 0) continue;
      for (std::size_t i = answers.size(); i-- > 0;) {
        if (answers[i].revents) commands_.erase(commands_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    std::filesystem::remove(key_);
  }

 private:
  std::filesystem::path key_;
  std::vector<platform::FileDescriptor> commands_;
};

}  // namespace tessaro_testing
