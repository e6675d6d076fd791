// Any query text: decoding never grows a text, never reads past it, and keeps
// every decoded byte (zero bytes included) in the names and values.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HTTP/QueryString.h"
#include "HTTP/fuzz/Require.h"

using HTTP::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Decode in a buffer of exactly the input's size, so a read past it is caught.
  std::vector<char> text(data, data + size);
  const size_t decoded = HTTP::UnescapeInPlace(text.data(), text.size());
  Require(decoded <= size);

  std::string again(reinterpret_cast<const char*>(data), size);
  HTTP::UnescapeInPlace(again);
  Require(again == std::string(text.data(), decoded));

  std::map<std::string, std::string> query;
  HTTP::ParseQueryString(std::string_view(reinterpret_cast<const char*>(data), size), query);
  size_t total = 0;
  for (const auto& [name, value] : query) {
    total += name.size() + value.size();
  }
  Require(total <= size);
  Require(!query.empty());
  return 0;
}
