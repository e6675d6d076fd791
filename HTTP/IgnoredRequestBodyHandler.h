#pragma once

#include "HTTP/RequestBodyHandler.h"

namespace HTTP {

// Drops every field and answers with the response fixed at construction.
class IgnoredRequestBodyHandler : public RequestBodyHandler {
 public:
  explicit IgnoredRequestBodyHandler(Response response) : response_(std::move(response)) {}
  bool TakesBody() const override { return false; }
  void HandleField(std::string, std::string) override {}
  Response Finish() override { return std::move(response_); }

 private:
  Response response_;
};

}  // namespace HTTP
