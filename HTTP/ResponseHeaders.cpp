/*
 * Lays a response's headers out in the API's record without copying their text. Names with a known
 * slot fill that slot, the others go to the caller's vector, and the record points into both the
 * map and the vector, so neither may change until the record has been sent.
 */
#include "HTTP/ResponseHeaders.h"

#include <cstring>

namespace HTTP {

namespace {

// Counts up to the first zero byte, so text after an embedded zero is left out.
USHORT TextLength(const std::string& text) { return static_cast<USHORT>(std::strlen(text.c_str())); }

}  // namespace

// These slots are not the request's: 20 is Accept-Ranges here but Accept there, so the two tables
// cannot be merged.
const std::map<std::string, int>& ResponseHeaderIds() {
  static const std::map<std::string, int> ids{
      {"Cache-Control", 0},
      {"Connection", 1},
      {"Date", 2},
      {"Pragma", 4},
      {"Trailer", 5},
      {"Transfer-Encoding", 6},
      {"Upgrade", 7},
      {"Via", 8},
      {"Warning", 9},
      {"Allow", 10},
      {"Content-Length", 11},
      {"Content-Type", 12},
      {"Content-Encoding", 13},
      {"Content-Language", 14},
      {"Content-Location", 15},
      {"Content-MD5", 16},
      {"Content-Range", 17},
      {"Expires", 18},
      {"Last-Modified", 19},
      {"Accept-Ranges", 20},
      {"Age", 21},
      {"ETag", 22},
      {"Location", 23},
      {"Proxy-Authenticate", 24},
      {"Retry-After", 25},
      {"Server", 26},
      {"Set-Cookie", 27},
      {"Vary", 28},
      {"WWW-Authenticate", 29},
  };
  return ids;
}

void FillResponseHeaders(const HeaderMap& headers, HTTP_RESPONSE& record, std::vector<HTTP_UNKNOWN_HEADER>& unknown) {
  const auto& ids = ResponseHeaderIds();
  unknown.clear();
  unknown.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    const auto id = ids.find(name);
    if (id != ids.end()) {
      record.Headers.KnownHeaders[id->second].pRawValue = value.c_str();
      record.Headers.KnownHeaders[id->second].RawValueLength = TextLength(value);
    } else {
      unknown.push_back(HTTP_UNKNOWN_HEADER{TextLength(name), TextLength(value), name.c_str(), value.c_str()});
    }
  }
  record.Headers.UnknownHeaderCount = static_cast<USHORT>(unknown.size());
  // Taken only after the last push_back, since growth could move the entries.
  record.Headers.pUnknownHeaders = unknown.empty() ? nullptr : unknown.data();
}

}  // namespace HTTP
