/*
 * Translates between HTTP header names and the numeric slots that request and response records
 * use. Both directions share one table for slots 0 to 19; a second table, one for requests and
 * another for responses, carries on from slot 20. A request name is searched for in the common
 * table and then in the request table, while a response slot is turned straight into an index. The
 * tables are constant, so calls share no changing state and may come in any order.
 */
#include "platform/httpapi/KnownHeaders.h"

#include <strings.h>
#include <array>

namespace platform::httpapi {

namespace {

// A name's position is its slot, so "Cache-Control" is 0 and "Content-Length" is 11. Inserting or
// moving a name would file headers under the wrong slot.
constexpr std::array<std::string_view, 20> kCommonNames = {"Cache-Control",
                                                           "Connection",
                                                           "Date",
                                                           "Keep-Alive",
                                                           "Pragma",
                                                           "Trailer",
                                                           "Transfer-Encoding",
                                                           "Upgrade",
                                                           "Via",
                                                           "Warning",
                                                           "Allow",
                                                           "Content-Length",
                                                           "Content-Type",
                                                           "Content-Encoding",
                                                           "Content-Language",
                                                           "Content-Location",
                                                           "Content-MD5",
                                                           "Content-Range",
                                                           "Expires",
                                                           "Last-Modified"};

// These follow the 20 common names, so "Host" at index 8 is slot 28. The size comes from
// HttpHeaderRequestMaximum: a surplus name does not compile, but a missing one leaves an empty
// entry at the end.
constexpr std::array<std::string_view, HttpHeaderRequestMaximum - 20> kRequestNames = {"Accept",
                                                                                       "Accept-Charset",
                                                                                       "Accept-Encoding",
                                                                                       "Accept-Language",
                                                                                       "Authorization",
                                                                                       "Cookie",
                                                                                       "Expect",
                                                                                       "From",
                                                                                       "Host",
                                                                                       "If-Match",
                                                                                       "If-Modified-Since",
                                                                                       "If-None-Match",
                                                                                       "If-Range",
                                                                                       "If-Unmodified-Since",
                                                                                       "Max-Forwards",
                                                                                       "Proxy-Authorization",
                                                                                       "Referer",
                                                                                       "Range",
                                                                                       "TE",
                                                                                       "Translate",
                                                                                       "User-Agent"};

// From 20 on, a slot means something else here than in a request: 20 is "Accept-Ranges" in an
// answer but "Accept" in a request.
constexpr std::array<std::string_view, HttpHeaderResponseMaximum - 20> kResponseNames = {
    "Accept-Ranges", "Age",    "ETag",       "Location", "Proxy-Authenticate",
    "Retry-After",   "Server", "Set-Cookie", "Vary",     "WWW-Authenticate"};

// The sizes are compared first because a string_view need not end in a zero byte, and because
// strncasecmp over the shorter length would accept a mere prefix, such as "Accept" for
// "Accept-Charset".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

int RequestHeaderSlot(std::string_view name) {
  for (size_t i = 0; i < kCommonNames.size(); ++i) {
    if (SameName(name, kCommonNames[i])) return static_cast<int>(i);
  }
  for (size_t i = 0; i < kRequestNames.size(); ++i) {
    // Adding the size of the common table moves the index past it: "Accept-Language" at index 3
    // gives slot 23.
    if (SameName(name, kRequestNames[i])) return static_cast<int>(kCommonNames.size() + i);
  }
  return -1;
}

std::string_view ResponseHeaderName(int slot) {
  if (slot < static_cast<int>(kCommonNames.size())) return kCommonNames[slot];
  // Slot 26 becomes index 6, "Server". The caller keeps the slot in range, as neither lookup
  // checks it.
  return kResponseNames[slot - kCommonNames.size()];
}

}  // namespace platform::httpapi
