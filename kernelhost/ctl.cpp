// kernelhost-ctl: sends one command to a running kernel host and prints its answer.
//
//   kernelhost-ctl [--root DIR] plug MODEL|HWID [--network PORT] | unplug SLOT|HWID | list | endpoints | quit

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/ipc/UnixSocket.h"
#include "kernelhost/ControlSocket.h"

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--root") {
    setenv(platform::kSystemRootVariable, argv[2], 1);
    first = 3;
  }
  if (first >= argc) {
    std::fputs("usage: kernelhost-ctl [--root DIR] plug MODEL|HWID [--network PORT] | unplug SLOT|HWID | list | endpoints | quit\n", stderr);
    return 2;
  }
  std::string line;
  for (int i = first; i < argc; ++i) {
    if (i > first) line += ' ';
    line += argv[i];
  }
  line += "\n";
  auto connection = platform::ipc::ConnectUnixSocket(kernelhost::ControlSocketPath());
  if (!connection.IsValid()) {
    std::fprintf(stderr, "kernelhost-ctl: no kernel host at %s\n", kernelhost::ControlSocketPath().c_str());
    return 1;
  }
  if (!platform::ipc::SendAll(connection.Get(), std::as_bytes(std::span(line.data(), line.size())))) return 1;
  bool listing = std::string(argv[first]) == "list" || std::string(argv[first]) == "endpoints";
  std::string answer, current;
  char c;
  while (read(connection.Get(), &c, 1) == 1) {
    if (c != '\n') {
      current += c;
      continue;
    }
    answer += current + "\n";
    if (!listing || current == "end") break;
    current.clear();
  }
  std::fputs(answer.c_str(), stdout);
  return answer.rfind("error", 0) == 0 || answer.empty() ? 1 : 0;
}
