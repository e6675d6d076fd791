#pragma once

#include <map>
#include <string>

#include "HTTP/HeaderMap.h"

namespace HTTP {

struct Request {
  std::string method;                        // exactly as received; compared case-sensitively
  std::string path;                          // UTF-8, without the query
  std::map<std::string, std::string> query;  // names and values percent-decoded
  HeaderMap headers;
};

}  // namespace HTTP
