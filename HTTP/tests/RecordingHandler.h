/*
 * Provides a body handler for tests that moves each field into a public list, keeping order and
 * repeated names, and finishes with an empty 200 answer whatever it received.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HTTP/RequestBodyHandler.h"
#include "HTTP/Streamable.h"

namespace HTTP::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Remembers every field in the order it arrived.
class RecordingHandler : public RequestBodyHandler {
 public:
  void HandleField(std::string name, std::string value) override {
    fields.emplace_back(std::move(name), std::move(value));
  }
  Response Finish() override { return Response(200, {}, std::make_unique<quvo::EmptyStreamable>(), {}); }

  Fields fields;
};

}  // namespace HTTP::testing
