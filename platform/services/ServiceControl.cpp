/*
 * Lets other processes reach a service through two files in the root's services directory: a Unix
 * socket that carries one control and its answer, and a text file with one line for each status
 * report. Sending a control needs a live runner at the socket. Reading the status needs only the
 * file, so a service that has stopped can still be queried.
 */
#include "platform/services/ServiceControl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/root/SystemRoot.h"

namespace platform::services {

std::filesystem::path ControlSocketPath(const std::string& serviceName) {
  return SystemRoot() / "services" / (serviceName + ".control");
}

std::filesystem::path StatusFilePath(const std::string& serviceName) {
  return SystemRoot() / "services" / (serviceName + ".status");
}

// Waits until the service's handler has returned, because its result is the reply. A refused
// connection, a failed send and a reply cut short all give nothing.
std::optional<DWORD> SendControl(const std::string& serviceName, DWORD control) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::nullopt;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, ControlSocketPath(serviceName).c_str(), sizeof address.sun_path - 1);
  DWORD result = 0;
  // MSG_NOSIGNAL turns a peer that has hung up into a failed send instead of a SIGPIPE that would
  // end this process.
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                        send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control &&
                        recv(fd, &result, sizeof result, MSG_WAITALL) == sizeof result;
  close(fd);
  return answered ? std::optional<DWORD>(result) : std::nullopt;
}

std::vector<SERVICE_STATUS> StatusHistory(const std::string& serviceName) {
  std::ifstream file(StatusFilePath(serviceName));
  std::vector<SERVICE_STATUS> history;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string stateName;
    SERVICE_STATUS status{};
    // The state's name is read only to step over it; the number decides. "RUNNING 16 4 1 0 0 0 0"
    // gives service type 16, state 4 and accepted controls 1. A line without all seven numbers is
    // skipped.
    if (fields >> stateName >> status.dwServiceType >> status.dwCurrentState >> status.dwControlsAccepted >>
        status.dwWin32ExitCode >> status.dwServiceSpecificExitCode >> status.dwCheckPoint >> status.dwWaitHint) {
      history.push_back(status);
    }
  }
  return history;
}

std::optional<SERVICE_STATUS> QueryStatus(const std::string& serviceName) {
  std::vector<SERVICE_STATUS> history = StatusHistory(serviceName);
  return history.empty() ? std::nullopt : std::optional<SERVICE_STATUS>(history.back());
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    // Still a single word, so that StatusHistory finds the numbers in their places.
    default: return "UNKNOWN";
  }
}

}  // namespace platform::services
