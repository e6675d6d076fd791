/*
 * Serves a fixed string at one path; CanHandle looks at the path alone, so a request with another
 * method still reaches Handle and is refused there.
 */
#include "HTTPServer/StringProcessor.h"

#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"

StringProcessor::StringProcessor(std::string path, std::string text)
    : path_(std::move(path)), text_(std::move(text)) {}

bool StringProcessor::CanHandle(const HTTP::Request& request) { return request.path == path_; }

std::unique_ptr<HTTP::RequestBodyHandler> StringProcessor::Handle(HTTP::Request request) {
  if (request.method != "GET") {
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(HTTP::MakeErrorResponse(405, request.headers, {}));
  }
  // text_ is const and stays in place, so repeated requests get the same body.
  return std::make_unique<HTTP::IgnoredRequestBodyHandler>(
      HTTP::Response(200, {}, std::make_unique<quvo::FullStringStreamable>(text_), {}));
}
