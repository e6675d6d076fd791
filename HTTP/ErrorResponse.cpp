/*
 * Builds the answer to a failed request. The media type is negotiated from the request's "Accept",
 * its written form picks the body template, and the message takes the placeholder's position in
 * it. The tables are local statics, built on first use and shared by later calls.
 */
#include "HTTP/ErrorResponse.h"

#include <sstream>

namespace HTTP {
namespace {

constexpr const char* kErrorPlaceholder = "{{error}}";
constexpr const char* kDefaultErrorType = "text/plain";

}  // namespace

std::string StatusText(int status) {
  static const std::map<int, std::string> phrases{
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Authentication Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {412, "Precondition Failed"},
      {500, "Server Error"},
      {503, "Service Unavailable"},
  };
  // A status outside the table, 418 for example, gives "Unknown Error".
  auto found = phrases.find(status);
  return found == phrases.end() ? "Unknown Error" : found->second;
}

const std::vector<MediaType>& ErrorMediaTypes() {
  static const std::vector<MediaType> types{{"text", "plain", {}}};
  return types;
}

const std::map<std::string, std::string>& ErrorTemplates() {
  static const std::map<std::string, std::string> templates{{kDefaultErrorType, kErrorPlaceholder}};
  return templates;
}

std::string FormatErrorBody(int status, std::string message, const std::string& bodyTemplate) {
  if (message.empty()) {
    message = StatusText(status);
  }
  if (bodyTemplate.empty()) {
    return message;
  }
  std::string body = bodyTemplate;
  const std::string placeholder = kErrorPlaceholder;
  // Just the first placeholder is replaced; a template without one is returned as it stands,
  // without the message.
  const size_t at = body.find(placeholder);
  if (at != std::string::npos) {
    body.replace(at, placeholder.size(), message);
  }
  return body;
}

Response MakeErrorResponse(int status, const HeaderMap& requestHeaders, std::string message) {
  // Stays in force when "Accept" is missing or nothing in it matches, so the client still gets a
  // readable error.
  std::string contentType = kDefaultErrorType;
  if (const std::string* accept = FindHeader(requestHeaders, "Accept")) {
    if (auto chosen = NegotiateMediaType(ErrorMediaTypes(), ParseAccept(*accept))) {
      std::ostringstream written;
      WriteMediaType(written, *chosen);
      contentType = written.str();
    }
  }
  // A type that has no template passes an empty one, which makes the bare message the body.
  auto bodyTemplate = ErrorTemplates().find(contentType);
  std::string body = FormatErrorBody(status, std::move(message),
                                     bodyTemplate == ErrorTemplates().end() ? std::string() : bodyTemplate->second);
  return Response(status, {{"Content-Type", contentType}},
                  std::make_unique<quvo::FullStringStreamable>(std::move(body)), {});
}

}  // namespace HTTP
