/*
 * Judges a client's request by its method and headers alone, without keeping state: IsWrite tells
 * whether the two checks, on origin and password, apply at all.
 */
#include "HTTPServer/InterfaceWrites.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "HTTP/AsciiCase.h"
#include "HTTP/ErrorResponse.h"
#include "HTTPProxy/DatastorePassword.h"

namespace {

bool SameText(const std::string& given, const std::string& expected) {
  // The comparison has no early exit, so its time follows the length of `given`, not how much of
  // it matches. The expected text repeats under a longer guess: "abcabc" against "abc" differs in
  // no character, and only the length mark set here refuses it. An empty expected password matches
  // nothing, not even an empty guess.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t index = 0; index < given.size(); ++index) {
    difference |=
        static_cast<unsigned char>(given[index] ^ expected[index % std::max<std::size_t>(expected.size(), 1)]);
  }
  return difference == 0 && !expected.empty();
}

}  // namespace

bool IsWrite(const HTTP::Request& request) {
  // Spelling counts, so "get" or an unknown method is a write and has to pass the checks.
  return request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS";
}

bool FromOwnOrigin(const HTTP::Request& request) {
  const std::string* origin = HTTP::FindHeader(request.headers, "Origin");
  if (!origin) {
    return true;
  }
  const std::string* host = HTTP::FindHeader(request.headers, "Host");
  return host && HTTP::EqualIgnoringCase(*origin, "http://" + *host);
}

bool CarriesInterfacePassword(const HTTP::Request& request) {
  const std::string* given = HTTP::FindHeader(request.headers, HTTPProxy::kDatastorePasswordHeader);
  return given && SameText(*given, HTTPProxy::DatastorePassword());
}

HTTP::Response PasswordNeededResponse(const HTTP::HeaderMap& requestHeaders) {
  HTTP::Response refusal =
      HTTP::MakeErrorResponse(401, requestHeaders, "The interface's password is missing or wrong.");
  refusal.headers.emplace("WWW-Authenticate", HTTPProxy::kDatastorePasswordHeader);
  return refusal;
}
