/*
 * Plugs one interface into a running kernel host for as long as the object lives, and waits until
 * the web server is ready to serve it. The constructor works in order: the plug command, then the
 * device list until it names an identifier, then that device's datastore until this computer's
 * entries are filled in. The first step that fails leaves its reason in problem_ and ends the
 * wait, so uid_ is assigned only after all three succeed.
 */
#include "PluggedInterface.h"

#include <jansson.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/httpapi/testing/LoopbackClient.h"

namespace {

using platform::httpapi::testing::RawResponse;

constexpr auto kPatience = std::chrono::seconds(30);

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;
// Text that does not parse gives a null tree; jansson's getters pass null through, so callers see
// a missing value.
Json Parse(const std::string& text) { return Json(json_loadb(text.data(), text.size(), 0, nullptr), json_decref); }

std::optional<RawResponse> Get(int port, const std::string& target, const std::string& headers = "") {
  return platform::httpapi::testing::Exchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

// Follows a page by its long poll (each request held until the page changes)
// until `wanted` holds for its body; that body, or none when the page failed
// or the patience ran out.
std::optional<std::string> FollowUntil(int port, const std::string& target,
                                       const std::function<bool(const std::string&)>& wanted) {
  std::string version;
  for (const auto giveUp = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < giveUp;) {
    // The first request names no version and so gets the current page; later ones carry the last
    // ETag, which lets the server hold them.
    const auto answer = Get(port, target, version.empty() ? "" : "If-None-Match: " + version + "\r\n");
    if (!answer || (answer->status != 200 && answer->status != 304)) return std::nullopt;
    // Still unchanged: the version is kept and the page asked for again.
    if (answer->status == 304) continue;
    if (wanted(answer->body)) return answer->body;
    const auto etag = answer->headers.find("etag");
    version = etag == answer->headers.end() ? "" : etag->second;
  }
  return std::nullopt;
}

// The first identifier a "/connected_devices" answer lists ("" for none).
std::string FirstUid(const std::string& list) {
  Json tree = Parse(list);
  const char* uid = json_string_value(json_object_get(json_array_get(tree.get(), 0), "uid"));
  // The text belongs to the tree, so it is copied before the tree is released.
  return uid ? uid : "";
}

// Whether the web server has written this computer's entries into a datastore
// answer (they start out empty).
bool ToldOfThisComputer(const std::string& datastore) {
  Json tree = Parse(datastore);
  for (const char* key : {"host/os", "host/driver_version"}) {
    const char* text = json_string_value(json_object_get(tree.get(), key));
    if (!text || !*text) return false;
  }
  return true;
}

}  // namespace

PluggedInterface::PluggedInterface(tessaro_testing::KernelHostProcess& kernel, int servicePort)
    : kernel_(kernel), port_(servicePort) {
  const std::string reply = kernel_.IsReady() ? kernel_.Command("plug pcie") : "";
  if (reply.rfind("ok ", 0) != 0) {
    problem_ = "the kernel host did not plug an interface (" + (reply.empty() ? "no answer" : reply) + ")";
    return;
  }
  // "ok 3" gives slot "3". Stored before the waits, so the destructor unplugs the interface even
  // when one of them fails.
  slot_ = reply.substr(3);
  const auto list =
      FollowUntil(port_, "/connected_devices", [](const std::string& body) { return !FirstUid(body).empty(); });
  if (!list) {
    problem_ = "the web server did not list the interface";
    return;
  }
  const std::string uid = FirstUid(*list);
  if (!FollowUntil(port_, "/" + uid + "/datastore", ToldOfThisComputer)) {
    problem_ = "the web server did not tell the interface of this computer";
    return;
  }
  uid_ = uid;
}

PluggedInterface::~PluggedInterface() {
  if (!slot_.empty()) kernel_.Command("unplug " + slot_);
}

std::optional<std::string> PluggedInterface::Datastore() const {
  const auto answer = Get(port_, DatastorePath());
  return answer && answer->status == 200 ? std::optional(answer->body) : std::nullopt;
}
