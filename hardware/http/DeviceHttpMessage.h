#pragma once
// The requests the interface's HTTP server takes and the answers it gives, and
// their proxy message form: requests arrive as a message header, a head
// (method, path, headers, query) and field records; answers leave as a message
// header, a head (status, headers) and the body.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hardware::http {

struct DeviceRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> query;
  // Consecutive records of one name are joined into one field.
  std::vector<std::pair<std::string, std::string>> fields;

  const std::string* FindHeader(std::string_view name) const;
  const std::string* FindField(std::string_view name) const;
};

struct DeviceResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Nothing when the message is malformed: any length that reaches beyond what
// the message holds, a wrong magic or version, or a head that does not add up.
std::optional<DeviceRequest> DecodeRequestMessage(std::string_view message);

std::string EncodeResponseMessage(const DeviceResponse& response);
// The message up to the body, which follows it unchanged.
std::string EncodeResponseHead(const DeviceResponse& response);

}  // namespace hardware::http
