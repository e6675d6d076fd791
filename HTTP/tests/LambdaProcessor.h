/*
 * Lets a test supply a processor as two callables: CanHandle() asks the first, and Handle() moves
 * the request into the second, which returns the handler for its body. FixedAnswer() uses this for
 * a processor that takes one exact path and ignores the request body.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/Processor.h"
#include "HTTP/tests/BodyText.h"

namespace HTTP::testing {

// A processor made of two functions, for tests of whatever drives processors.
class LambdaProcessor : public Processor {
 public:
  using Accepts = std::function<bool(const Request&)>;
  using Handles = std::function<std::unique_ptr<RequestBodyHandler>(Request)>;

  LambdaProcessor(Accepts accepts, Handles handles) : accepts_(std::move(accepts)), handles_(std::move(handles)) {}
  bool CanHandle(const Request& request) override { return accepts_(request); }
  std::unique_ptr<RequestBodyHandler> Handle(Request request) override { return handles_(std::move(request)); }

 private:
  Accepts accepts_;
  Handles handles_;
};

// Accepts one path and answers it with a fixed text.
inline std::shared_ptr<LambdaProcessor> FixedAnswer(std::string path, int status, std::string text,
                                                    HeaderMap headers = {}) {
  return std::make_shared<LambdaProcessor>(
      [path](const Request& request) { return request.path == path; },
      [status, text, headers](Request) -> std::unique_ptr<RequestBodyHandler> {
        // The captured values are copied here, not moved, so one processor can answer any number
        // of requests with the same response.
        return std::make_unique<IgnoredRequestBodyHandler>(TextResponse(status, headers, text));
      });
}

}  // namespace HTTP::testing
