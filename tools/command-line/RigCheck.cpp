#include "tools/command-line/RigCheck.h"

#include <cstdlib>

#include "platform/root/KernelHostSocket.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/root/SystemRoot.h"

namespace tools {

namespace {

bool rootFromOption = false;

}  // namespace

void NoteRootFromOption() { rootFromOption = true; }

std::string DescribeRoot() {
  const char* configured = std::getenv(platform::kSystemRootVariable);
  if (configured && *configured) {
    return "the root " + platform::SystemRootPath().string() +
           (rootFromOption ? " (from --root)" : " (from TESSARO_ROOT)");
  }
  return "the default root " + platform::SystemRootPath().string() + " (TESSARO_ROOT is not set)";
}

std::string WhyNoRig() {
  // Asking the kernel host's control socket leaves the root as it is, and never
  // contends for the lock of a kernel host that is starting.
  if (platform::ipc::ConnectUnixSocket(platform::KernelHostSocketPath()).IsValid()) return "";
  return "no rig runs in " + DescribeRoot() + "; start it with ./run, or name the root it printed with --root";
}

}  // namespace tools
