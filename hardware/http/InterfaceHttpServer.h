#pragma once
// The HTTP server inside the interface: its datastore (GET "/datastore" with
// long polling, POST "/datastore/<path>" with the password header), its own
// control pages, and any further pages the model is given. GET "/servicetype"
// names it a running interface; POST "/servicetype" from the host's proxy
// ("QUVO-Header: proxy") with the password a write needs, sent by no page of
// another origin, is answered, then restarts it into its update mode.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "hardware/http/Datastore.h"
#include "hardware/http/DatastoreLongPoll.h"
#include "hardware/http/DeviceHttpMessage.h"

namespace hardware::http {

struct InterfaceHttpSettings {
  // What writes to the datastore must carry in "Unsecure-Auth-QUVO".
  std::string password = "harbor2719";
  // How long a poll for an unchanged datastore is held before its 304; below
  // the host's own 15 s.
  std::int64_t pollWaitMilliseconds = 10'000;
};

class InterfaceHttpServer {
 public:
  using Answer = DatastoreLongPoll::Answer;

  InterfaceHttpServer(Datastore& datastore, InterfaceHttpSettings settings);

  // `answer` runs exactly once unless the server goes away first; a held poll
  // is answered later on another thread.
  void Handle(DeviceRequest request, Answer answer);

  void AddPage(std::string path, std::string contentType, std::string body);
  // What a restart into update mode does; called after the request's answer.
  void SetUpdateModeRequest(std::function<void()> request);

  std::size_t HeldPollCount() const { return longPoll_.HeldCount(); }
  bool WaitForHeldPolls(std::size_t count, std::chrono::milliseconds within) const {
    return longPoll_.WaitForHeld(count, within);
  }

 private:
  struct Page {
    std::string contentType;
    std::string body;
  };

  void HandleServiceType(const DeviceRequest& request, Answer answer);
  DeviceResponse WriteValue(const DeviceRequest& request, const std::string& path);
  bool PasswordMatches(const DeviceRequest& request) const;

  Datastore& datastore_;
  const InterfaceHttpSettings settings_;
  mutable std::mutex pagesMutex_;
  std::map<std::string, Page> pages_;
  std::function<void()> updateModeRequest_;  // under pagesMutex_
  DatastoreLongPoll longPoll_;
};

}  // namespace hardware::http
