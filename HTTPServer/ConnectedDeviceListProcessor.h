#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "HTTPServer/ListLongPoll.h"

class WorkLoop;

// GET "/connected_devices": the identifiers this computer serves, as a JSON
// array, with a version in "ETag". A request that presents the current
// version is held until the list changes or 10 s pass (then 304). When the
// server holds as many requests as it may, such a request is answered 503 at
// once with "Retry-After", and the pages ask again after that pause.
class ConnectedDeviceListProcessor : public HTTP::Processor {
 public:
  // Parked requests are checked on `loop`'s thread; each takes a place of `held`.
  ConnectedDeviceListProcessor(WorkLoop* loop, std::shared_ptr<HTTP::HeldRequestLimit> held);

  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

  // Replaces the list and moves the version on (also for an unchanged list),
  // releasing every held request.
  void SetDevices(std::set<std::string> uids);

  // The list when `knownVersion` is not the current one (or once held
  // requests are released); nothing otherwise.
  quvo::optional<HTTP::Response> MakeListResponse(std::uint64_t knownVersion);

  // Answers every held request with the list now and holds none from now on,
  // so a server that stops need not wait for their time-outs. Its loop must
  // run once more for the held ones.
  void ReleaseHeldRequests();

  // True once `count` list requests are held, false when `within` passes first.
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds within) { return longPoll_.WaitForHeld(count, within); }

 private:
  std::shared_ptr<HTTP::HeldRequestLimit> held_;
  LongPollProcessor longPoll_;
  std::mutex mutex_;  // guards uids_, etag_ and released_
  std::set<std::string> uids_;
  std::uint64_t etag_ = 1;
  bool released_ = false;
};
