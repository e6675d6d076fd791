/*
 * Routes each request by its path: the service type, the whole datastore tree, one datastore
 * value, or a stored page. Tree requests go to the long poll, which may keep the answer for later;
 * the other routes answer before Handle returns. The page table and the update-mode request share
 * one mutex, which is released before an answer or the request runs.
 */
#include "hardware/http/InterfaceHttpServer.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "hardware/http/ControlPages.h"
#include "hardware/http/DatastoreJson.h"

namespace hardware::http {
namespace {

constexpr std::string_view kDatastorePath = "/datastore";
constexpr std::string_view kValuePrefix = "/datastore/";
constexpr std::string_view kServiceTypePath = "/servicetype";

DeviceResponse TextResponse(int status, std::string text) {
  return DeviceResponse{status, {{"Content-Type", "text/plain"}}, std::move(text)};
}

std::optional<std::uint64_t> ParseVersion(const std::string* text) {
  if (!text) {
    return std::nullopt;
  }
  std::uint64_t version = 0;
  const char* end = text->data() + text->size();
  const auto [last, error] = std::from_chars(text->data(), end, version);
  // The whole text must be digits: 17 is a version, while a quoted "17", "-1" or an empty text is
  // none, and the long poll then answers at once.
  if (error != std::errc() || last != end) {
    return std::nullopt;
  }
  return version;
}

// Takes as long for a wrong password as for a right one of the same length.
bool SameText(std::string_view given, std::string_view expected) {
  // Starting from the lengths keeps a matching prefix from passing: 3 characters against 4 give 7,
  // which later bytes cannot clear.
  std::size_t difference = given.size() ^ expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char byte = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(byte ^ expected[i]);
  }
  return difference == 0;
}

// Sent by no page, or by a page of the origin the request came to.
bool FromOwnOrigin(const DeviceRequest& request) {
  const std::string* origin = request.FindHeader("Origin");
  if (!origin) {
    return true;
  }
  const std::string* host = request.FindHeader("Host");
  // Without a Host header this stays empty and matches no origin that has text. A page served over
  // https does not match either, as the scheme is compared too.
  const std::string own = host ? "http://" + *host : std::string();
  return std::equal(origin->begin(), origin->end(), own.begin(), own.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

InterfaceHttpServer::InterfaceHttpServer(Datastore& datastore, InterfaceHttpSettings settings)
    : datastore_(datastore),
      settings_(std::move(settings)),
      longPoll_(datastore, settings_.pollWaitMilliseconds * platform::kTicksPerMillisecond) {
  for (const ControlPage& page : ControlPages()) {
    AddPage(page.path, page.contentType, page.body);
  }
}

void InterfaceHttpServer::AddPage(std::string path, std::string contentType, std::string body) {
  std::lock_guard lock(pagesMutex_);
  // A page added at a path already taken replaces the earlier one, built-in pages included.
  pages_.insert_or_assign(std::move(path), Page{std::move(contentType), std::move(body)});
}

void InterfaceHttpServer::SetUpdateModeRequest(std::function<void()> request) {
  std::lock_guard lock(pagesMutex_);
  updateModeRequest_ = std::move(request);
}

void InterfaceHttpServer::HandleServiceType(const DeviceRequest& request, Answer answer) {
  if (request.method == "GET") {
    answer(TextResponse(200, "netiodevice"));
    return;
  }
  if (request.method != "POST") {
    answer(TextResponse(405, "Method Not Allowed"));
    return;
  }
  // The restart takes the interface's audio away until an image brings it
  // back: it needs the host's mark, the password a write needs, and no page
  // of another origin.
  const std::string* via = request.FindHeader("QUVO-Header");
  if (!via || *via != "proxy" || !PasswordMatches(request) || !FromOwnOrigin(request)) {
    answer(TextResponse(403, "Forbidden"));
    return;
  }
  std::function<void()> restart;
  {
    std::lock_guard lock(pagesMutex_);
    // Copied so that it can run without the lock; it may then call AddPage or SetUpdateModeRequest
    // without blocking on itself.
    restart = updateModeRequest_;
  }
  // The host gets its answer before the restart begins. With no request set, the answer is the
  // same and nothing restarts.
  answer(DeviceResponse{200, {}, {}});
  if (restart) restart();
}

void InterfaceHttpServer::Handle(DeviceRequest request, Answer answer) {
  if (request.path == kServiceTypePath) {
    HandleServiceType(request, std::move(answer));
    return;
  }
  if (request.path == kDatastorePath) {
    if (request.method != "GET") {
      answer(TextResponse(405, "Method Not Allowed"));
      return;
    }
    longPoll_.Get(ParseVersion(request.FindHeader("If-None-Match")), std::move(answer));
    return;
  }
  if (request.path.starts_with(kValuePrefix)) {
    if (request.method != "POST") {
      answer(TextResponse(405, "Method Not Allowed"));
      return;
    }
    // The rest of the path is the datastore's own: "/datastore/ext/configuredRate" writes
    // "ext/configuredRate".
    answer(WriteValue(request, request.path.substr(kValuePrefix.size())));
    return;
  }
  std::unique_lock lock(pagesMutex_);
  const auto page = pages_.find(request.path);
  // The path is judged before the method, so a POST to an unknown path gets 404, not 405.
  if (page == pages_.end()) {
    lock.unlock();
    answer(TextResponse(404, "Not Found"));
    return;
  }
  if (request.method != "GET") {
    lock.unlock();
    answer(TextResponse(405, "Method Not Allowed"));
    return;
  }
  // Copied under the lock, since AddPage may replace the page once it is released.
  DeviceResponse response{200, {{"Content-Type", page->second.contentType}}, page->second.body};
  lock.unlock();
  answer(std::move(response));
}

bool InterfaceHttpServer::PasswordMatches(const DeviceRequest& request) const {
  const std::string* given = request.FindHeader("Unsecure-Auth-QUVO");
  return given && SameText(*given, settings_.password);
}

DeviceResponse InterfaceHttpServer::WriteValue(const DeviceRequest& request, const std::string& path) {
  // The password comes first, so without it an unknown path and a known one get the same 403.
  if (!PasswordMatches(request)) {
    return TextResponse(403, "Forbidden");
  }
  // Fetched for its type, which tells ParseWrittenValue how to read the text. Another writer may
  // change the value before Set runs, but not the type.
  const std::optional<DatastoreValue> current = datastore_.Get(path);
  if (!current) {
    return TextResponse(404, "No such datastore path");
  }
  const std::string* json = request.FindField("json");
  if (!json) {
    return TextResponse(400, "Missing json field");
  }
  DatastoreValue value;
  if (!ParseWrittenValue(*json, *current, value)) {
    return TextResponse(400, "Bad value");
  }
  std::string refusal;
  switch (datastore_.Set(path, value, &refusal)) {
    case Datastore::SetResult::kChanged:
    // Writing the value already held succeeds too, though the version stays and no held poll is
    // released.
    case Datastore::SetResult::kUnchanged:
      return DeviceResponse{204, {}, {}};
    case Datastore::SetResult::kUnknownPath:
      return TextResponse(404, "No such datastore path");
    case Datastore::SetResult::kRefused:
      // A value of the right type the interface cannot take: why, in the
      // answer's text, which the page shows.
      return TextResponse(400, "Bad value: " + refusal);
    case Datastore::SetResult::kWrongType:
      break;
  }
  return TextResponse(400, "Bad value");
}

}  // namespace hardware::http
