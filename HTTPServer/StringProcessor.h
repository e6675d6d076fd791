#pragma once

#include <string>

#include "HTTP/Processor.h"

// Answers GET of one exact path with a fixed text; other methods get 405.
class StringProcessor : public HTTP::Processor {
 public:
  StringProcessor(std::string path, std::string text);

  // The path byte for byte: a trailing "/" or another case is not this path.
  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

 private:
  const std::string path_;
  const std::string text_;
};
