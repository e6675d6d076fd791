/*
 * Turns a request head parsed by Beast into a ParsedRequest: verb, version, raw target, a cooked
 * URL in UTF-16, and headers sorted into known slots and unknown pairs. ParseRequestHead runs a
 * parser over raw bytes and hands the result to MakeParsedRequest, which also takes a head parsed
 * elsewhere. The transfer coding, target, path and UTF-8 are checked before the record is built,
 * and header values while they are copied. A failed check yields an empty optional, not a
 * half-filled record.
 */
#include "platform/httpapi/RequestHead.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>

#include "platform/httpapi/CookedUrl.h"
#include "platform/httpapi/KnownHeaders.h"
#include "platform/httpapi/Utf8.h"
#include "platform/win32/WideString.h"

namespace platform::httpapi {

namespace {

constexpr std::array<std::pair<std::string_view, HTTP_VERB>, 17> kVerbs = {{
    {"OPTIONS", HttpVerbOPTIONS},
    {"GET", HttpVerbGET},
    {"HEAD", HttpVerbHEAD},
    {"POST", HttpVerbPOST},
    {"PUT", HttpVerbPUT},
    {"DELETE", HttpVerbDELETE},
    {"TRACE", HttpVerbTRACE},
    {"CONNECT", HttpVerbCONNECT},
    {"TRACK", HttpVerbTRACK},
    {"MOVE", HttpVerbMOVE},
    {"COPY", HttpVerbCOPY},
    {"PROPFIND", HttpVerbPROPFIND},
    {"PROPPATCH", HttpVerbPROPPATCH},
    {"MKCOL", HttpVerbMKCOL},
    {"LOCK", HttpVerbLOCK},
    {"UNLOCK", HttpVerbUNLOCK},
    {"SEARCH", HttpVerbSEARCH},
}};

// Admits what names, IPv4 addresses, bracketed IPv6 literals and ports need, as in "[::1]:8080". A
// "/" or "?" is refused, since it would blur where the host ends in the cooked URL.
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']' || c == '_';
}

std::string_view ChooseHost(std::string_view host, std::string_view fallbackHost) {
  if (host.empty()) return fallbackHost;
  for (char c : host) {
    // One bad character discards the whole host; nothing is trimmed or repaired.
    if (!IsHostCharacter(c)) return fallbackHost;
  }
  return host;
}

void SetVerb(std::string_view method, ParsedRequest& request) {
  for (const auto& [name, verb] : kVerbs) {
    // The match is case-sensitive, as HTTP methods are: "get" becomes HttpVerbUnknown with its
    // text kept.
    if (method == name) {
      request.verb = verb;
      return;
    }
  }
  request.verb = HttpVerbUnknown;
  request.unknownVerb = std::string(method);
}

bool SetHeaders(const boost::beast::http::request_header<>& head, ParsedRequest& request) {
  for (const auto& field : head) {
    const std::string_view name(field.name_string().data(), field.name_string().size());
    const std::string_view value(field.value().data(), field.value().size());
    // The layout stores values with a terminating zero byte, so an inner one would make a reader
    // that stops there see less than the stated length.
    if (value.find('\0') != std::string_view::npos) return false;
    const int slot = RequestHeaderSlot(name);
    if (slot < 0) {
      // Unknown names are not merged: two fields of one name stay two entries.
      request.unknownHeaders.emplace_back(std::string(name), std::string(value));
      continue;
    }
    // Repeated fields of one name are one list, as the protocol defines them.
    std::string& known = request.knownHeaders[slot];
    // Values "a" and then "b" give "a, b". Empty text counts as no value yet, so an empty first
    // field leaves no leading comma.
    if (!known.empty()) known += ", ";
    known += value;
  }
  return true;
}

// The one transfer coding a request may carry is "chunked" alone: any other
// leaves the body's end unknown, and reading on would take the body's bytes
// for the next request.
bool HasOnlyChunkedCoding(const boost::beast::http::request_header<>& head) {
  const auto found = head.find(boost::beast::http::field::transfer_encoding);
  if (found == head.end()) return true;
  // Two fields are refused even when both say "chunked"; "gzip, chunked" in a single field fails
  // the comparison below.
  if (head.count(boost::beast::http::field::transfer_encoding) != 1) return false;
  std::string_view coding(found->value().data(), found->value().size());
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
  return boost::beast::iequals(boost::beast::string_view(coding.data(), coding.size()), "chunked");
}

}  // namespace

void ApplyHeadLimits(RequestParser& parser) {
  parser.header_limit(kHttpMaximumHeadBytes);
  // An absent limit is mishandled by this Beast version; the largest one stands for none.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

std::optional<ParsedRequest> MakeParsedRequest(const boost::beast::http::request_header<>& head,
                                               std::string_view fallbackHost) {
  if (!HasOnlyChunkedCoding(head)) return std::nullopt;
  const std::string_view rawTarget(head.target().data(), head.target().size());
  const auto target = SplitTarget(rawTarget);
  if (!target) return std::nullopt;
  const auto path = CookPath(target->path);
  if (!path) return std::nullopt;
  const auto host = ChooseHost(
      std::string_view(head[boost::beast::http::field::host].data(), head[boost::beast::http::field::host].size()),
      fallbackHost);
  // Checked before the conversion to UTF-16, so that malformed bytes are refused here and do not
  // reach Utf8ToWide.
  if (!IsWellFormedUtf8(*path) || !IsWellFormedUtf8(target->query)) return std::nullopt;
  const auto hostText = platform::win32::Utf8ToWide(host);
  const auto pathText = platform::win32::Utf8ToWide(*path);
  const auto queryText = platform::win32::Utf8ToWide(target->query);

  ParsedRequest request;
  SetVerb(std::string_view(head.method_string().data(), head.method_string().size()), request);
  // Beast holds the version as one number: 11 splits into 1 and 1.
  request.version = HTTP_VERSION{static_cast<USHORT>(head.version() / 10), static_cast<USHORT>(head.version() % 10)};
  request.rawUrl = std::string(rawTarget);
  request.fullUrl = u"http://";
  // Offsets and lengths count UTF-16 units in fullUrl, each offset being taken just before its
  // part is appended. With host "a.test" and cooked path "/x", the host starts at 7, the path at
  // 13 and the query at 15.
  request.hostOffset = request.fullUrl.size();
  request.hostLength = hostText.size();
  request.fullUrl += hostText;
  request.pathOffset = request.fullUrl.size();
  request.pathLength = pathText.size();
  request.fullUrl += pathText;
  request.queryOffset = request.fullUrl.size();
  request.queryLength = queryText.size();
  request.fullUrl += queryText;
  if (!SetHeaders(head, request)) return std::nullopt;
  return request;
}

std::optional<ParsedRequest> ParseRequestHead(std::string_view bytes, std::string_view fallbackHost) {
  RequestParser parser;
  ApplyHeadLimits(parser);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  // A finished head decides the outcome, not the error code; bytes that stop before the blank line
  // give nothing.
  if (!parser.is_header_done()) return std::nullopt;
  return MakeParsedRequest(parser.get().base(), fallbackHost);
}

}  // namespace platform::httpapi
