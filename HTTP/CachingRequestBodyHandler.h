#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "HTTP/RequestBodyHandler.h"

namespace HTTP {

// Keeps the wanted fields (all when none are named), joining the pieces of a
// field, and builds the answer from them at the end. What it keeps is bounded:
// once the kept bytes would pass the limit it drops everything and answers 413.
class CachingRequestBodyHandler : public RequestBodyHandler {
 public:
  using FinishFunction = std::function<Response(std::map<std::string, std::string>)>;
  static constexpr size_t kDefaultLimit = 64 * 1024 * 1024;

  CachingRequestBodyHandler(FinishFunction finish, std::vector<std::string> wantedFields, size_t limit = kDefaultLimit);
  void ExpectBody(size_t length) override { bodyLength_ = length; }
  void HandleField(std::string name, std::string value) override;
  Response Finish() override;

 private:
  bool Wants(const std::string& name) const;
  void EndValue();

  FinishFunction finish_;
  std::vector<std::string> wantedFields_;
  std::map<std::string, std::string> fields_;
  size_t limit_;
  size_t keptBytes_ = 0;
  bool overflowed_ = false;
  size_t bodyLength_ = 0;           // 0 when not told
  std::string* current_ = nullptr;  // the value the last piece went to
  bool roomGiven_ = false;          // to the current value
};

}  // namespace HTTP
