#pragma once
// A simulated PCI Express interface plugged into the kernel host beside the
// web server under measurement, waited for until the web server serves it:
// listed in "/connected_devices" and told of this computer, after which its
// datastore holds still. Unplugged when destroyed.

#include <optional>
#include <string>

#include "testing/KernelHostProcess.h"

class PluggedInterface {
 public:
  PluggedInterface(tessaro_testing::KernelHostProcess& kernel, int servicePort);
  ~PluggedInterface();
  PluggedInterface(const PluggedInterface&) = delete;
  PluggedInterface& operator=(const PluggedInterface&) = delete;

  // Empty while the web server does not serve it; then Problem says why.
  const std::string& Uid() const { return uid_; }
  const std::string& Problem() const { return problem_; }
  // "/" + identifier + "/datastore", the page the web server forwards to the interface.
  std::string DatastorePath() const { return "/" + uid_ + "/datastore"; }
  // Its datastore as the web server answers it now (none on a failed answer).
  std::optional<std::string> Datastore() const;

 private:
  tessaro_testing::KernelHostProcess& kernel_;
  int port_;
  std::string slot_;
  std::string uid_;
  std::string problem_;
};
