// Any bytes as a request message reaching the interface: decoding never reads
// past the message and never yields more text than the message holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hardware/http/DeviceHttpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto request =
      hardware::http::DecodeRequestMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) {
    return 0;
  }
  std::size_t total = request->method.size() + request->path.size();
  for (const auto& [name, value] : request->headers) {
    total += name.size() + value.size();
  }
  for (const auto& [name, value] : request->query) {
    total += name.size() + value.size();
  }
  for (const auto& [name, value] : request->fields) {
    total += name.size() + value.size();
  }
  if (total > size) {
    std::abort();
  }
  return 0;
}
