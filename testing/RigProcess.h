#pragma once
// The rig as a user starts it (scripts/rig): the kernel host with its
// interfaces, the web server and the settings service on a root of the test's
// own, its terminal kept in a file beside the root. Stopped with Ctrl-C
// (SIGINT) when destroyed, as a user stops it, so no process is left behind.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/FreePort.h"

namespace tessaro_testing {

class RigProcess {
 public:
  // `plugs` as the rig's --plug takes them; none plugs the rig's own (a USB and a PCI Express interface).
  RigProcess(const std::filesystem::path& root, int port, const std::vector<std::string>& plugs = {},
             const std::string& name = "rig");
  ~RigProcess();
  RigProcess(const RigProcess&) = delete;
  RigProcess& operator=(const RigProcess&) = delete;

  std::string Output() const;
  ChildProcess& Process() { return process_; }

  // Waits (bounded only to fail instead of hanging) until `text` has appeared
  // `count` times; true when it has.
  bool WaitFor(const std::string& text, int count = 1, std::chrono::milliseconds within = std::chrono::seconds(60));
  // What follows each occurrence of `text`, to the end of its line.
  std::vector<std::string> Occurrences(const std::string& text) const;

 private:
  std::filesystem::path output_;
  FolderEvents outputEvents_;  // before the process, so none of its writes goes unseen
  ChildProcess process_;
};

}  // namespace tessaro_testing
