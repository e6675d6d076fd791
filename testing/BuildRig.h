#pragma once
// The rig of a build tree, as ./run starts it: scripts/rig of the tree's own
// source (the checkout its CMakeCache.txt names) with the tree's kernel host,
// web server and settings service, on a root and a free port of its own, so
// that the programs of two checkouts can be measured on the same machine, each
// on its own rig and with its own tools. Stopped when destroyed by asking its
// kernel host to quit (kernelhost-ctl quit), after which the rig stops its
// services and ends; not by SIGTERM, which a benchmark being stopped has sent
// it already: a second one ends the rig's script before it has stopped them.

#include <filesystem>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/FreePort.h"

namespace tessaro_testing {

// The checkout a build tree was configured from; empty when the tree has no
// CMakeCache.txt naming one.
std::filesystem::path SourceTreeOf(const std::filesystem::path& build);

// Empty when `build` is a built tree whose checkout has scripts/rig; else what it lacks.
std::string WhyNoRig(const std::filesystem::path& build);

class BuildRig {
 public:
  // Starts the rig of `build` on `root` (an empty folder) with the
  // interfaces `plugs` plugged in that order ("usb", "pcie"), and waits until
  // its web server answers and its settings service has set up every
  // interface's engine.
  BuildRig(const std::filesystem::path& build, const std::filesystem::path& root,
           const std::vector<std::string>& plugs);
  ~BuildRig();
  BuildRig(const BuildRig&) = delete;
  BuildRig& operator=(const BuildRig&) = delete;

  // Empty when the rig is up; else what failed, with what it said.
  const std::string& Problem() const { return problem_; }
  // What it printed so far.
  std::string Output() const;

 private:
  // Empty when it came up.
  std::string WaitUntilUp(std::size_t interfaces);

  std::filesystem::path build_;
  std::filesystem::path root_;
  std::filesystem::path output_;
  FolderEvents events_;  // before the process, so none of its writes goes unseen
  ChildProcess process_;
  std::string problem_;
};

}  // namespace tessaro_testing
