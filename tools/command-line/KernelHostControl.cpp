#include "tools/command-line/KernelHostControl.h"

#include <unistd.h>

#include "platform/ipc/UnixSocket.h"
#include "platform/root/KernelHostSocket.h"

namespace tools {

std::optional<std::string> AskKernelHost(const std::string& command, bool listing) {
  auto connection = platform::ipc::ConnectUnixSocket(platform::KernelHostSocketPath());
  if (!connection.IsValid()) return std::nullopt;
  const std::string line = command + "\n";
  // A host with no place left answers and closes before it reads: its answer
  // is read even when the command could not be sent.
  (void)platform::ipc::SendAll(connection.Get(), std::as_bytes(std::span(line.data(), line.size())));
  std::string answer, current;
  char c;
  while (read(connection.Get(), &c, 1) == 1) {
    if (c != '\n') {
      current += c;
      continue;
    }
    answer += current + "\n";
    // A refusal ends a listing as well.
    if (!listing || current == "end" || current.rfind("error", 0) == 0) break;
    current.clear();
  }
  return answer;
}

}  // namespace tools
