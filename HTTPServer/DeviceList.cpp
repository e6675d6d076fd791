/*
 * Turns services found on the network into a versioned JSON list. The engine triggers the
 * watcher's work item, Check converts the services with MakeEntries on the watcher's loop, and the
 * listener passes them to OnList, which stores them and wakes the long poll. Entries and version
 * have no lock because they are used on that loop only; the origins have one because request
 * threads read them.
 */
#include "HTTPServer/DeviceList.h"

#include <algorithm>
#include <cstring>

#include "HTTPServer/JsonText.h"
#include "HTTPServer/ListLongPoll.h"

namespace DeviceList {

namespace {

constexpr const char* kDevice = "netiodevice";
constexpr const char* kHost = "netiohost";
constexpr const char* kSwitch = "netioswitch";
constexpr std::uint16_t kDefaultHttpPort = 80;

std::string BaseUrl(const ResolvedService& service) {
  std::string url = "http://" + service.hostTarget;
  if (service.port != kDefaultHttpPort) {
    url += ":" + std::to_string(service.port);
  }
  return url + "/";
}

// The first row with a URL wins; later ones are dropped even if their other fields differ.
void AppendOnce(std::vector<Entry>& list, Entry entry) {
  const bool known =
      std::any_of(list.begin(), list.end(), [&](const Entry& listed) { return listed.url == entry.url; });
  if (!known) {
    list.push_back(std::move(entry));
  }
}

std::string JsonMember(const char* key, const std::string& value, std::string json) {
  json += "\"";
  json += key;
  json += "\":\"";
  return JsonEscape(value, std::move(json)) + "\"";
}

}  // namespace

std::vector<Entry> MakeEntries(const std::vector<ResolvedService>& services) {
  std::vector<Entry> list;
  for (const ResolvedService& service : services) {
    const std::string type = FindTxtValue(service, "quvo.mdns.type");
    const std::string base = BaseUrl(service);
    if (type == kDevice || type == kSwitch) {
      AppendOnce(list, {service.name, type, base, FindTxtValue(service, "uid"), service.address});
    } else if (type == kHost) {
      // One host gives a row for each identifier it serves: "a" and "b" become base + "a/" and
      // base + "b/". Services of other types give no row.
      for (const std::string& uid : SplitUidList(FindTxtValue(service, "uid_list"))) {
        AppendOnce(list, {"", type, base + uid + "/", uid, service.address});
      }
    }
  }
  return list;
}

Watcher::Watcher()
    : workItem_(this,
                [this] {
                  return Check();
                }),
      engine_(&workItem_) {
  engine_.Start("_http._tcp");
}

Watcher::~Watcher() = default;

void Watcher::SetListener(Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
  if (listener_) {
    workItem_.Trigger();
  }
}

bool Watcher::Check() {
  // Held while the listener runs, so a listener must not call SetListener; in return, a replaced
  // listener is no longer running once SetListener returns.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listener_) {
    return true;
  }
  std::vector<ResolvedService> services;
  engine_.GetResolvedServices(services);
  listener_(MakeEntries(services));
  return true;
}

Processor::Processor(std::shared_ptr<HTTP::HeldRequestLimit> held) : held_(std::move(held)), longPoll_(&watcher_) {
  // Set in the body, when all members exist, since the first list may arrive on the loop at once.
  watcher_.SetListener([this](const std::vector<Entry>& list) { OnList(list); });
}

bool Processor::CanHandle(const HTTP::Request& request) { return request.path == "/devices"; }

std::unique_ptr<HTTP::RequestBodyHandler> Processor::Handle(HTTP::Request request) {
  return HandleListRequest(
      request, longPoll_, *held_, [this](std::uint64_t knownVersion) { return MakeListResponse(knownVersion); },
      ProducerThreads::kLoopOnly);
}

void Processor::OnList(std::vector<Entry> list) {
  std::set<std::string> origins;
  for (const Entry& entry : list) {
    // Every URL is "http://" + authority + "/" + path.
    origins.insert(entry.url.substr(0, entry.url.find('/', std::strlen("http://"))));
  }
  {
    std::lock_guard<std::mutex> lock(originsMutex_);
    origins_ = std::move(origins);
  }
  entries_ = std::move(list);
  // The version moves first: a check that ran before it would hand out the
  // new list under the old version.
  ++etag_;
  longPoll_.Trigger();
}

bool Processor::ListsOrigin(const std::string& origin) {
  std::lock_guard<std::mutex> lock(originsMutex_);
  return origins_.count(origin) != 0;
}

quvo::optional<HTTP::Response> Processor::MakeListResponse(std::uint64_t knownVersion) {
  if (knownVersion == etag_) {
    return std::nullopt;
  }
  std::string json = "[";
  for (const Entry& entry : entries_) {
    if (entry.servicetype == kSwitch) {
      continue;
    }
    // Tests the text, not the position, because a skipped switch may come first.
    if (json.size() > 1) {
      json += ",";
    }
    json += "{";
    if (!entry.name.empty()) {
      json = JsonMember("name", entry.name, std::move(json)) + ",";
    }
    json = JsonMember("servicetype", entry.servicetype, std::move(json)) + ",";
    json = JsonMember("url", entry.url, std::move(json)) + ",";
    json = JsonMember("uid", entry.uid, std::move(json)) + "}";
  }
  json += "]";
  return ::MakeListResponse(std::move(json), etag_);
}

}  // namespace DeviceList
