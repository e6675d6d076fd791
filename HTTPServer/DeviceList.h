#pragma once
// GET "/devices": the audio interfaces reachable over the network, found by
// browsing DNS-SD for "_http._tcp": interfaces that announce their own pages
// and interfaces served by other computers running this service.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DriverCommon/WorkLoop/WorkLoop.h"
#include "HTTP/CppWorkItem.h"
#include "HTTP/HeldRequestLimit.h"
#include "HTTP/LongPollProcessor.h"
#include "HTTP/Processor.h"
#include "HTTPServer/Util/ZeroConf.h"

namespace DeviceList {

struct Entry {
  std::string name;  // empty for an interface reached through another computer
  std::string servicetype;
  std::string url;
  std::string uid;
  std::string address;  // kept, never sent
};

// The rows the resolved services give, in their order, each URL once.
std::vector<Entry> MakeEntries(const std::vector<ResolvedService>& services);

// Browses on its own engine thread and delivers the list on this thread's
// work loop whenever the engine reports a change.
class Watcher : public WorkLoop {
 public:
  using Listener = std::function<void(const std::vector<Entry>&)>;

  Watcher();
  // Stops the engine before the item it triggers goes.
  ~Watcher() override;

  // Delivers a first list soon when `listener` is set.
  void SetListener(Listener listener);

 private:
  bool Check();

  CppWorkItem workItem_;
  ZeroConfEngine engine_;
  std::mutex mutex_;  // guards listener_, held for a whole Check
  Listener listener_;
};

class Processor : public HTTP::Processor {
 public:
  // Each request that must wait takes a place of `held`.
  explicit Processor(std::shared_ptr<HTTP::HeldRequestLimit> held);

  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

  // On the watcher's loop thread, as every producer call.
  void OnList(std::vector<Entry> list);
  quvo::optional<HTTP::Response> MakeListResponse(std::uint64_t knownVersion);
  // Whether pages of this origin ("http://" + host, with ":" + port unless 80)
  // come from a listed host or interface; from any thread.
  bool ListsOrigin(const std::string& origin);

 private:
  std::shared_ptr<HTTP::HeldRequestLimit> held_;
  std::vector<Entry> entries_;
  Watcher watcher_;
  LongPollProcessor longPoll_;
  std::uint64_t etag_ = 1;
  std::mutex originsMutex_;  // guards origins_, read by request threads
  std::set<std::string> origins_;
};

}  // namespace DeviceList
