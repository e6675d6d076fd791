#pragma once

#include <cctype>
#include <optional>
#include <string>

namespace httpserver_testing {

// The port named by the service's "Serving port N" log line, once it is there.
inline std::optional<int> ServedPort(const std::string& log) {
  const std::string marker = "Serving port ";
  const std::size_t at = log.find(marker);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  std::size_t end = at + marker.size();
  while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) {
    ++end;
  }
  if (end == at + marker.size() || end == log.size()) {
    return std::nullopt;  // the line is still being written
  }
  return std::stoi(log.substr(at + marker.size(), end - at - marker.size()));
}

}  // namespace httpserver_testing
