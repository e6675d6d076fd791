/*
 * Serves a versioned set of identifiers as JSON and parks requests that already know the current
 * version. SetDevices and ReleaseHeldRequests change the state under the mutex, then trigger the
 * long poll, whose check calls MakeListResponse again for the parked requests.
 */
#include "HTTPServer/ConnectedDeviceListProcessor.h"

#include "HTTPServer/JsonText.h"

ConnectedDeviceListProcessor::ConnectedDeviceListProcessor(WorkLoop* loop, std::shared_ptr<HTTP::HeldRequestLimit> held)
    : held_(std::move(held)), longPoll_(loop) {}

bool ConnectedDeviceListProcessor::CanHandle(const HTTP::Request& request) {
  return request.path == "/connected_devices";
}

std::unique_ptr<HTTP::RequestBodyHandler> ConnectedDeviceListProcessor::Handle(HTTP::Request request) {
  // The list is guarded by its own lock, so a list the client has not seen
  // (or any list once held requests are released) is answered on this thread.
  return HandleListRequest(
      request, longPoll_, *held_, [this](std::uint64_t knownVersion) { return MakeListResponse(knownVersion); },
      ProducerThreads::kAny);
}

void ConnectedDeviceListProcessor::ReleaseHeldRequests() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  // Triggered after the lock is released, so the loop's check need not wait for it.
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
    // The identifier "ab" gives {"url":"ab/","uid":"ab"}, a URL relative to this server.
    body = JsonEscape(uid, std::move(body) + R"({"url":")");
    body = JsonEscape(uid, std::move(body) + R"(/","uid":")");
    body += "\"}";
  }
  body += "]";
  // The qualifier is needed because the member of the same name hides the free function.
  return ::MakeListResponse(std::move(body), etag_);
}
