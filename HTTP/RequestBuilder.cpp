/*
 * Turns the HTTP Server API's record of a request into the program's own Request. BuildRequest
 * takes the method from MethodName, converts the cooked URL's path and query to UTF-8, lets
 * ParseQueryString decode the query, and files the headers by name, the known ones through
 * RequestHeaderNames.
 */
#include "HTTP/RequestBuilder.h"

#include <array>
#include <string_view>

#include "HTTP/QueryString.h"
#include "platform/win32/WideString.h"

namespace HTTP {

namespace {

// Indexed by the verb's numeric value, so the order must follow the API's enumeration. The null
// entry belongs to HttpVerbUnknown, which MethodName answers before it indexes; a std::string must
// not be made from null.
constexpr std::array<const char*, HttpVerbMaximum> kMethodNames = {
    "UNKNOWN", nullptr, "UNKNOWN", "OPTIONS", "GET",      "HEAD",      "POST",  "PUT",  "DELETE", "TRACE",
    "CONNECT", "TRACK", "MOVE",    "COPY",    "PROPFIND", "PROPPATCH", "MKCOL", "LOCK", "UNLOCK", "SEARCH"};

// The length alone bounds the text, so no terminating zero is needed; a null pointer gives an
// empty string.
std::string Text(PCSTR text, USHORT length) { return text ? std::string(text, length) : std::string(); }

}  // namespace

const std::map<int, std::string>& RequestHeaderNames() {
  static const std::map<int, std::string> names{
      {0, "Cache-Control"},
      {1, "Connection"},
      {2, "Date"},
      {4, "Pragma"},
      {5, "Trailer"},
      {6, "Transfer-Encoding"},
      {7, "Upgrade"},
      {8, "Via"},
      {9, "Warning"},
      {10, "Allow"},
      {11, "Content-Length"},
      {12, "Content-Type"},
      {13, "Content-Encoding"},
      {14, "Content-Language"},
      {15, "Content-Location"},
      {16, "Content-MD5"},
      {17, "Content-Range"},
      {18, "Expires"},
      {19, "Last-Modified"},
      {20, "Accept"},
      {21, "Accept-Charset"},
      {22, "Accept-Encoding"},
      {23, "Accept-Language"},
      {24, "Authorization"},
      {25, "Cookie"},
      {26, "Expect"},
      {27, "From"},
      {28, "Host"},
      {29, "If-Match"},
      {30, "If-Modified-Since"},
      {31, "If-None-Match"},
      {32, "If-Range"},
      {33, "If-Unmodified-Since"},
      {34, "Max-Forwards"},
      {35, "Proxy-Authorization"},
      {36, "Referer"},
      {37, "Range"},
      {38, "TE"},
      {40, "User-Agent"},
  };
  return names;
}

std::string MethodName(const HTTP_REQUEST& request) {
  if (request.Verb == HttpVerbUnknown) return Text(request.pUnknownVerb, request.UnknownVerbLength);
  if (request.Verb < 0 || request.Verb >= HttpVerbMaximum) return "UNKNOWN";
  return kMethodNames[request.Verb];
}

void BuildRequest(const HTTP_REQUEST& source, Request& request) {
  request.method = MethodName(source);

  // The lengths, not a search for "?" or a terminating zero, bound path and
  // query: a decoded "%3F" or a zero byte in the path can split nothing.
  const HTTP_COOKED_URL& url = source.CookedUrl;
  // The API counts these lengths in bytes, the view in characters: "/a/b" arrives as 8 and becomes
  // 4. Without a path the request gets "/".
  request.path = url.pAbsPath
                     ? platform::win32::WideToUtf8(std::u16string_view(url.pAbsPath, url.AbsPathLength / sizeof(WCHAR)))
                     : std::string("/");
  request.query.clear();
  // The query text starts with its "?", which is skipped: "?a=1" is 8 bytes, so 4 - 1 = 3
  // characters remain. The size check keeps that subtraction from wrapping below zero.
  if (url.pQueryString && url.QueryStringLength >= sizeof(WCHAR)) {
    const std::string query = platform::win32::WideToUtf8(
        std::u16string_view(url.pQueryString + 1, url.QueryStringLength / sizeof(WCHAR) - 1));
    ParseQueryString(query, request.query);
  }

  request.headers.clear();
  const auto& names = RequestHeaderNames();
  for (int slot = 0; slot < HttpHeaderRequestMaximum; ++slot) {
    const HTTP_KNOWN_HEADER& header = source.Headers.KnownHeaders[slot];
    const auto name = names.find(slot);
    // A known header with an empty value counts as absent, and a slot without a name in the table
    // is dropped.
    if (header.RawValueLength != 0 && name != names.end())
      request.headers[name->second] = Text(header.pRawValue, header.RawValueLength);
  }
  for (USHORT i = 0; i < source.Headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& header = source.Headers.pUnknownHeaders[i];
    // Unlike a known header, one with an empty value is kept here; a later header of the same name
    // replaces the earlier value.
    if (header.NameLength != 0 && header.pName)
      request.headers[Text(header.pName, header.NameLength)] = Text(header.pRawValue, header.RawValueLength);
  }
}

// The result cannot tell an absent header from one present with an empty value.
std::string GetHeader(const Request& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

}  // namespace HTTP
