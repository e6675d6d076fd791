// Controls a service running in the current root: servicectl <name> stop|interrogate|status|<control number>.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/services/ServiceControl.h"

// Exits with 2 for wrong usage, 1 when there is no status, no answer or a non-zero answer from the
// handler, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: servicectl <service name> stop|interrogate|status|<control number>\n");
    return 2;
  }
  const std::string name = argv[1];
  const std::string command = argv[2];
  // Read from the status file without contacting the service, so it also works after the service
  // has ended, when it shows the last state reported.
  if (command == "status") {
    const auto status = platform::services::QueryStatus(name);
    if (!status) {
      std::fprintf(stderr, "%s has not reported a status\n", name.c_str());
      return 1;
    }
    std::printf("%s checkpoint %u\n", platform::services::StateName(status->dwCurrentState), status->dwCheckPoint);
    return 0;
  }
  // Base 0 lets a number be written in decimal, hexadecimal or octal: 4, 0x4 and 04 all mean
  // interrogate.
  const DWORD control = command == "stop"          ? SERVICE_CONTROL_STOP
                        : command == "interrogate" ? SERVICE_CONTROL_INTERROGATE
                                                   : static_cast<DWORD>(std::strtoul(command.c_str(), nullptr, 0));
  const auto result = platform::services::SendControl(name, control);
  if (!result) {
    std::fprintf(stderr, "%s is not running\n", name.c_str());
    return 1;
  }
  // Printed even when it is an error: a handler that answers 120 gives the output 120 and exit
  // code 1.
  std::printf("%u\n", *result);
  return *result == 0 ? 0 : 1;
}
