#include "HTTPServer/ConnectedDeviceListProcessor.h"

#include <sstream>

#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTPServer/JsonText.h"

std::optional<std::uint64_t> ParseETag(const std::string& text) {
  std::istringstream stream(text);
  std::uint64_t number;
  // Formatted extraction of an unsigned number would take "-1" as a huge one.
  stream >> std::ws;
  if (stream.peek() == '-' || !(stream >> number) || stream.peek() != std::char_traits<char>::eof()) {
    return std::nullopt;
  }
  return number;
}

ConnectedDeviceListProcessor::ConnectedDeviceListProcessor(WorkLoop* loop, std::shared_ptr<HTTP::HeldRequestLimit> held)
    : held_(std::move(held)), longPoll_(loop) {}

bool ConnectedDeviceListProcessor::CanHandle(const HTTP::Request& request) {
  return request.path == "/connected_devices";
}

std::unique_ptr<HTTP::RequestBodyHandler> ConnectedDeviceListProcessor::Handle(HTTP::Request request) {
  if (request.method != "GET") {
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(HTTP::MakeErrorResponse(405, request.headers, {}));
  }
  LongPollProcessor::Timeout notModified{kHoldSeconds,
                                         HTTP::Response(304, {}, std::make_unique<quvo::EmptyStreamable>(), {})};
  std::uint64_t knownVersion = 0;
  if (const std::string* presented = HTTP::FindHeader(request.headers, "If-None-Match")) {
    knownVersion = ParseETag(*presented).value_or(0);
  }
  auto answer = [](HTTP::Response response) {
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(std::move(response));
  };
  // A list the client has not seen (or any list once held requests are
  // released) is answered on this thread: only a request that must wait goes
  // to the loop's thread and takes a place there.
  if (quvo::optional<HTTP::Response> list = MakeListResponse(knownVersion)) {
    return answer(std::move(*list));
  }
  std::optional<HTTP::HeldRequestLimit::Place> place = held_->Take();
  if (!place) {
    HTTP::Response busy = HTTP::MakeErrorResponse(503, request.headers, "Too many requests are waiting");
    busy.headers.emplace("Retry-After", std::to_string(kRetryAfterSeconds));
    return answer(std::move(busy));
  }
  return answer(
      longPoll_.Wait([this, knownVersion] { return MakeListResponse(knownVersion); }, std::move(notModified)));
}

void ConnectedDeviceListProcessor::ReleaseHeldRequests() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  longPoll_.Trigger();
}

void ConnectedDeviceListProcessor::SetDevices(std::set<std::string> uids) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uids_ = std::move(uids);
    ++etag_;
  }
  longPoll_.Trigger();
}

quvo::optional<HTTP::Response> ConnectedDeviceListProcessor::MakeListResponse(std::uint64_t knownVersion) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (knownVersion == etag_ && !released_) {
    return std::nullopt;
  }
  std::string body = "[";
  for (const std::string& uid : uids_) {
    if (body.size() > 1) {
      body += ",";
    }
    body = JsonEscape(uid, std::move(body) + R"({"url":")");
    body = JsonEscape(uid, std::move(body) + R"(/","uid":")");
    body += "\"}";
  }
  body += "]";
  // Clients have always seen the counter's low 32 bits as a signed number.
  const std::int32_t shownVersion = static_cast<std::int32_t>(static_cast<std::uint32_t>(etag_));
  return HTTP::Response(200, {{"ETag", std::to_string(shownVersion)}, {"Content-Type", "application/json"}},
                        std::make_unique<quvo::FullStringStreamable>(std::move(body)), {});
}
