/*
 * Implements the HTTP Server API calls as a thin layer over RequestQueue. One process-wide
 * ApiState maps handles and identifiers to queues, sessions and URL groups, and its mutex guards
 * all of them. A group starts to listen once it has both a URL and a queue, in whichever order
 * they arrive. Calls on requests look the queue up under a shared lock, let the lock go, and then
 * work on the queue itself, so a blocked receive holds up no other call. Queues and sessions can
 * be created only while HttpInitialize calls outnumber HttpTerminate calls.
 */
#include "platform/httpapi/HttpApi.h"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/httpapi/RequestQueue.h"
#include "platform/threadpool/ThreadPool.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideString.h"

using platform::httpapi::RequestQueue;
using Endpoint = boost::asio::ip::tcp::endpoint;

namespace {

// A group refers to its queue by handle, not by pointer, so a lookup in ApiState::queues decides
// whether the queue still exists. The port is the one Listen reported and is given out only while
// listening is true.
struct UrlGroup {
  HTTP_SERVER_SESSION_ID session = 0;
  std::optional<Endpoint> endpoint;
  HANDLE queue = nullptr;
  USHORT port = 0;
  bool listening = false;
};

// Every object of the layer in this process, by handle or identifier.
struct ApiState {
  // Shared by the calls that only look a queue up, which every request makes several times.
  std::shared_mutex mutex;
  // Only gates the creation of queues and sessions; falling to zero closes nothing that exists.
  int initializations = 0;
  // One counter numbers queues, sessions and groups alike. It starts at 1, so no handle is null
  // and no identifier equals HTTP_NULL_ID.
  ULONGLONG nextId = 1;
  std::map<HTTP_SERVER_SESSION_ID, bool> sessions;
  std::map<HTTP_URL_GROUP_ID, UrlGroup> groups;
  std::map<HANDLE, std::shared_ptr<RequestQueue>> queues;
};

// Built on the first call, which the language makes safe when several threads arrive together.
ApiState& State() {
  static ApiState state;
  return state;
}

bool IsVersion2(HTTPAPI_VERSION version) {
  return version.HttpApiMajorVersion == 2 && version.HttpApiMinorVersion == 0;
}

// Returns a shared reference, so the queue outlives the lock and even a concurrent
// HttpCloseRequestQueue for as long as the caller uses it. An unknown handle gives null.
std::shared_ptr<RequestQueue> FindQueue(HANDLE handle) {
  auto& state = State();
  std::shared_lock lock(state.mutex);
  auto found = state.queues.find(handle);
  return found == state.queues.end() ? nullptr : found->second;
}

// "http://+:PORT/...": "+" and "*" listen on every address, "localhost" and an
// IPv4 literal on that one.
std::optional<Endpoint> ParseUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  const size_t colon = url.find(':', kScheme.size());
  const size_t slash = url.find('/', kScheme.size());
  if (colon == std::string::npos || slash == std::string::npos || colon > slash) return std::nullopt;
  const std::string host = url.substr(kScheme.size(), colon - kScheme.size());
  unsigned port = 0;
  const auto [end, error] = std::from_chars(url.data() + colon + 1, url.data() + slash, port);
  if (error != std::errc() || end != url.data() + slash || colon + 1 == slash || port > 65535) return std::nullopt;
  boost::asio::ip::address address;
  if (host == "+" || host == "*") {
    address = boost::asio::ip::address_v4::any();
  } else if (host == "localhost") {
    address = boost::asio::ip::address_v4::loopback();
  } else {
    boost::system::error_code parseError;
    address = boost::asio::ip::make_address_v4(host, parseError);
    if (parseError) return std::nullopt;
  }
  return Endpoint(address, static_cast<unsigned short>(port));
}

// Starts listening once a group has both its URL and its queue; under the state lock.
ULONG StartListeningLocked(ApiState& state, HTTP_URL_GROUP_ID id, UrlGroup& group) {
  // Not being ready yet is a success: the call that supplies the missing half, URL or queue, comes
  // here again and starts the listener.
  if (group.listening || !group.endpoint || group.queue == nullptr) return NO_ERROR;
  auto queue = state.queues.find(group.queue);
  if (queue == state.queues.end()) return ERROR_INVALID_HANDLE;
  // The group's identifier is the key under which StopListening later finds this listener. Listen
  // also fills in the port, which matters when the URL named port 0.
  const ULONG status = queue->second->Listen(id, *group.endpoint, &group.port);
  group.listening = status == NO_ERROR;
  return status;
}

// Needs group.queue still set to the queue that listens, so callers run it before they change the
// binding or erase the group.
void StopListeningLocked(ApiState& state, HTTP_URL_GROUP_ID id, UrlGroup& group) {
  if (!group.listening) return;
  auto queue = state.queues.find(group.queue);
  if (queue != state.queues.end()) queue->second->StopListening(id);
  group.listening = false;
}

}  // namespace

// Flags other than the two known ones are refused. Each success adds one to a count that
// HttpTerminate takes down again.
ULONG HttpInitialize(HTTPAPI_VERSION version, ULONG flags, PVOID) {
  if (!IsVersion2(version) || (flags & ~(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG)) != 0)
    return ERROR_INVALID_PARAMETER;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  ++state.initializations;
  return NO_ERROR;
}

ULONG HttpTerminate(ULONG, PVOID) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.initializations == 0) return ERROR_INVALID_PARAMETER;
  --state.initializations;
  return NO_ERROR;
}

// Only unnamed queues without flags are offered. The handle is just a number from the shared
// counter, with meaning only as a key in ApiState::queues.
ULONG HttpCreateRequestQueue(HTTPAPI_VERSION version, PCWSTR name, PSECURITY_ATTRIBUTES, ULONG flags,
                             HANDLE* requestQueue) {
  if (!IsVersion2(version) || name != nullptr || flags != 0 || requestQueue == nullptr) return ERROR_INVALID_PARAMETER;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.initializations == 0) return ERROR_INVALID_PARAMETER;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(state.nextId++));
  auto queue = std::make_shared<RequestQueue>();
  // Checked before the queue is registered, so a handle never leads to an unusable queue; the
  // number taken for it is simply skipped.
  if (!queue->IsUsable()) return ERROR_NOT_ENOUGH_MEMORY;
  state.queues[handle] = std::move(queue);
  *requestQueue = handle;
  return NO_ERROR;
}

// Leaves the queue registered: its handle stays valid until HttpCloseRequestQueue.
ULONG HttpShutdownRequestQueue(HANDLE requestQueue) {
  auto queue = FindQueue(requestQueue);
  if (!queue) return ERROR_INVALID_HANDLE;
  queue->Shutdown();
  return NO_ERROR;
}

ULONG HttpCloseRequestQueue(HANDLE requestQueue) {
  std::shared_ptr<RequestQueue> queue;
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto found = state.queues.find(requestQueue);
    if (found == state.queues.end()) return ERROR_INVALID_HANDLE;
    // Taking the reference out of the map under the lock means that only one of two concurrent
    // closes gets the queue; the other finds no handle.
    queue = std::move(found->second);
    state.queues.erase(found);
    for (auto& [id, group] : state.groups) {
      if (group.queue == requestQueue) {
        // The groups outlive the queue and can be bound to another one. Their listeners are not
        // stopped one by one, since the shutdown below ends them all.
        group.queue = nullptr;
        group.listening = false;
      }
    }
  }
  // Runs after the lock is released, so other calls need not wait for the shutdown.
  queue->Shutdown();
  return NO_ERROR;  // freed here, or by the last call still using it
}

ULONG HttpCreateServerSession(HTTPAPI_VERSION version, HTTP_SERVER_SESSION_ID* sessionId, ULONG) {
  if (!IsVersion2(version) || sessionId == nullptr) return ERROR_INVALID_PARAMETER;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.initializations == 0) return ERROR_INVALID_PARAMETER;
  *sessionId = state.nextId++;
  // Only the key counts; the value is never read.
  state.sessions[*sessionId] = true;
  return NO_ERROR;
}

ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID sessionId) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.sessions.erase(sessionId) == 0) return ERROR_INVALID_PARAMETER;
  // Closing a session takes its groups along. Each must stop listening before it is erased, and
  // erase supplies the next iterator because the current one becomes invalid.
  for (auto group = state.groups.begin(); group != state.groups.end();) {
    if (group->second.session != sessionId) {
      ++group;
      continue;
    }
    StopListeningLocked(state, group->first, group->second);
    group = state.groups.erase(group);
  }
  return NO_ERROR;
}

ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID sessionId, HTTP_URL_GROUP_ID* urlGroupId, ULONG) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (urlGroupId == nullptr || state.sessions.count(sessionId) == 0) return ERROR_INVALID_PARAMETER;
  *urlGroupId = state.nextId++;
  // Indexing creates the group with neither URL nor queue, so it does not listen yet.
  state.groups[*urlGroupId].session = sessionId;
  return NO_ERROR;
}

ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID urlGroupId) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto found = state.groups.find(urlGroupId);
  if (found == state.groups.end()) return ERROR_INVALID_PARAMETER;
  StopListeningLocked(state, urlGroupId, found->second);
  state.groups.erase(found);
  return NO_ERROR;
}

ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID urlGroupId, PCWSTR fullyQualifiedUrl, HTTP_URL_CONTEXT, ULONG) {
  if (fullyQualifiedUrl == nullptr) return ERROR_INVALID_PARAMETER;
  // Parsed before the lock is taken, as it touches no shared state.
  const auto endpoint = ParseUrl(platform::win32::WideToUtf8(fullyQualifiedUrl));
  if (!endpoint) return ERROR_INVALID_PARAMETER;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto found = state.groups.find(urlGroupId);
  if (found == state.groups.end()) return ERROR_INVALID_PARAMETER;
  if (found->second.endpoint) return ERROR_NOT_SUPPORTED;  // one URL per group
  found->second.endpoint = endpoint;
  // Listens now if a queue is already bound; otherwise HttpSetUrlGroupProperty does so later.
  return StartListeningLocked(state, urlGroupId, found->second);
}

ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID urlGroupId, HTTP_SERVER_PROPERTY property, PVOID information,
                              ULONG length) {
  if (property != HttpServerBindingProperty) return ERROR_NOT_SUPPORTED;
  if (information == nullptr || length < sizeof(HTTP_BINDING_INFO)) return ERROR_INVALID_PARAMETER;
  const auto* binding = static_cast<const HTTP_BINDING_INFO*>(information);
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto found = state.groups.find(urlGroupId);
  if (found == state.groups.end()) return ERROR_INVALID_PARAMETER;
  // Must come before the binding changes, because the old listener is found through the old queue
  // handle.
  StopListeningLocked(state, urlGroupId, found->second);
  // A binding without the Present flag unbinds the group, which keeps its URL for a later binding.
  if (!binding->Flags.Present) {
    found->second.queue = nullptr;
    return NO_ERROR;
  }
  if (state.queues.count(binding->RequestQueueHandle) == 0) return ERROR_INVALID_HANDLE;
  found->second.queue = binding->RequestQueueHandle;
  return StartListeningLocked(state, urlGroupId, found->second);
}

ULONG HttpGetUrlGroupPort(HTTP_URL_GROUP_ID urlGroupId, USHORT* port) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto found = state.groups.find(urlGroupId);
  // A group that is not listening has no port to report, even if its URL names one.
  if (found == state.groups.end() || port == nullptr || !found->second.listening) return ERROR_INVALID_PARAMETER;
  *port = found->second.port;
  return NO_ERROR;
}

ULONG HttpReceiveHttpRequest(HANDLE requestQueue, HTTP_REQUEST_ID requestId, ULONG flags, PHTTP_REQUEST buffer,
                             ULONG bufferLength, ULONG* bytesReturned, LPOVERLAPPED overlapped) {
  if (flags != 0 || overlapped != nullptr) return ERROR_NOT_SUPPORTED;
  auto queue = FindQueue(requestQueue);
  if (!queue) return ERROR_INVALID_HANDLE;
  // May block for long; the reference held here keeps the queue alive meanwhile.
  return queue->Receive(requestId, buffer, bufferLength, bytesReturned);
}

ULONG HttpReceiveRequestEntityBody(HANDLE requestQueue, HTTP_REQUEST_ID requestId, ULONG flags, PVOID buffer,
                                   ULONG bufferLength, ULONG* bytesReturned, LPOVERLAPPED overlapped) {
  auto queue = FindQueue(requestQueue);
  if (!queue) return ERROR_INVALID_HANDLE;
  if (overlapped == nullptr) return queue->ReceiveBody(requestId, flags, buffer, bufferLength, bytesReturned);
  // The count comes with the completion, so the caller's variable holds zero rather than something
  // stale.
  if (bytesReturned) *bytesReturned = 0;
  // The completion captures the OVERLAPPED pointer and not a copy, so the record must live until
  // the completion has run. The handle is captured as well, to name the I/O object that gets the
  // result.
  return queue->ReceiveBodyLater(requestId, flags, buffer, bufferLength, [requestQueue, overlapped](ULONG status,
                                                                                                   ULONG bytes) {
    // The record is filled in before the post, since the callback may run on another thread at
    // once and read it.
    overlapped->Internal = status;
    overlapped->InternalHigh = bytes;
    // Bytes that were there at once complete on the receiving thread: it
    // ends its callback next, and runs the completion itself.
    KeepNextThreadpoolSubmission();
    PostThreadpoolIoCompletion(requestQueue, overlapped, status, bytes);
  });
}

// Takes no flags and no OVERLAPPED. The response goes to the queue by reference, and the queue's
// status is returned unchanged.
ULONG HttpSendHttpResponse(HANDLE requestQueue, HTTP_REQUEST_ID requestId, ULONG flags, PHTTP_RESPONSE response, PVOID,
                           ULONG* bytesSent, PVOID, ULONG, LPOVERLAPPED overlapped, PVOID) {
  if (flags != 0 || overlapped != nullptr) return ERROR_NOT_SUPPORTED;
  if (response == nullptr) return ERROR_INVALID_PARAMETER;
  auto queue = FindQueue(requestQueue);
  if (!queue) return ERROR_INVALID_HANDLE;
  return queue->Send(requestId, *response, bytesSent);
}
