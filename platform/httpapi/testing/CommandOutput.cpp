/*
 * Runs a command through the shell and collects its standard output until the pipe ends; the exit
 * status is not passed on.
 */
#include "platform/httpapi/testing/CommandOutput.h"

#include <cstdio>

namespace platform::httpapi::testing {

std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, count);
  ::pclose(pipe);
  return output;
}

}  // namespace platform::httpapi::testing
