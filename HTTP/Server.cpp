#include "HTTP/Server.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HTTP/ErrorResponse.h"
#include "HTTP/FormBody.h"
#include "HTTP/RequestBuilder.h"
#include "HTTP/ResponseHeaders.h"
#include "HTTP/StreamableReader.h"
#include "platform/httpapi/HttpApi.h"
#include "platform/threadpool/ThreadPool.h"

namespace HTTP {

namespace {

constexpr ULONG kRequestBufferBytes = 4096;
constexpr size_t kBodyChunkBytes = 4096;
constexpr DWORD kMaximumThreads = 512;

// Every send of the process, reading of its body included, runs under this one lock.
std::mutex& SendMutex() {
  static std::mutex mutex;
  return mutex;
}

void ThrowIfFailed(ULONG status, const char* what) {
  if (status != NO_ERROR) throw std::runtime_error(std::string(what) + "(" + std::to_string(status) + ")");
}

// Only decimal digits, with blanks around them: no sign, no trailing text, and
// no value past what 64 bits hold.
std::optional<uint64_t> ParseContentLength(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = first; i <= last; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

class Server::Impl {
 public:
  Impl(std::shared_ptr<ProcessorChain> chain, int port, ServerLimits limits)
      : chain(std::move(chain)), port(port), limits(limits) {}

  void Start();
  void Stop();
  int Port() const { return port; }

 private:
  static void ReceiveCallback(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK);
  void ReceiveRequest();
  void Serve(HTTP_REQUEST_ID requestId, Request request);
  std::optional<Response> ReadBody(HTTP_REQUEST_ID requestId, const Request& request, std::vector<char>& body);
  void SendResponse(HTTP_REQUEST_ID requestId, Response response);
  void SetUpPool();

  TP_CALLBACK_ENVIRON environment{};
  PTP_POOL pool = nullptr;
  PTP_CLEANUP_GROUP cleanupGroup = nullptr;
  PTP_WORK work = nullptr;
  std::shared_ptr<ProcessorChain> chain;
  int port;
  HANDLE requestQueue = nullptr;
  HTTP_SERVER_SESSION_ID serverSession = 0;
  HTTP_URL_GROUP_ID urlGroup = 0;
  std::atomic<bool> stopping{false};
  ServerLimits limits;
  bool initialized = false;
};

void Server::Impl::Start() {
  ThrowIfFailed(HttpInitialize(HTTPAPI_VERSION_2, HTTP_INITIALIZE_SERVER, nullptr), "Could not initialize HTTP server");
  initialized = true;
  ThrowIfFailed(HttpCreateRequestQueue(HTTPAPI_VERSION_2, nullptr, nullptr, 0, &requestQueue),
                "Could not create request queue");
  ThrowIfFailed(HttpCreateServerSession(HTTPAPI_VERSION_2, &serverSession, 0), "Could not create server session");
  ThrowIfFailed(HttpCreateUrlGroup(serverSession, &urlGroup, 0), "Could not create URL group");
  const std::string url = "http://+:" + std::to_string(port) + "/";
  const std::u16string wideUrl(url.begin(), url.end());
  ThrowIfFailed(HttpAddUrlToUrlGroup(urlGroup, wideUrl.c_str(), 0, 0), "Could not add to URL group");
  HTTP_BINDING_INFO binding{};
  binding.Flags.Present = 1;
  binding.RequestQueueHandle = requestQueue;
  ThrowIfFailed(HttpSetUrlGroupProperty(urlGroup, HttpServerBindingProperty, &binding, sizeof(binding)),
                "Could not set URL group property");
  USHORT listening = 0;
  if (port == 0 && HttpGetUrlGroupPort(urlGroup, &listening) == NO_ERROR) port = listening;
  SetUpPool();
}

void Server::Impl::SetUpPool() {
  InitializeThreadpoolEnvironment(&environment);
  pool = CreateThreadpool(nullptr);
  if (!pool) throw std::runtime_error("Could not create request thread pool");
  SetThreadpoolCallbackPool(&environment, pool);
  SetThreadpoolCallbackRunsLong(&environment);
  SetThreadpoolThreadMaximum(pool, kMaximumThreads);
  if (!SetThreadpoolThreadMinimum(pool, 1)) throw std::runtime_error("Could not start request thread pool");
  cleanupGroup = CreateThreadpoolCleanupGroup();
  if (!cleanupGroup) throw std::runtime_error("Could not create request cleanup group");
  SetThreadpoolCallbackCleanupGroup(&environment, cleanupGroup, nullptr);
  work = CreateThreadpoolWork(ReceiveCallback, this, &environment);
  if (!work) throw std::runtime_error("Could not create request receive work");
  SubmitThreadpoolWork(work);
}

void Server::Impl::Stop() {
  stopping.exchange(true);
  // A receive still waiting in the queue is released before the wait for running callbacks.
  if (requestQueue) HttpShutdownRequestQueue(requestQueue);
  if (cleanupGroup) {
    CloseThreadpoolCleanupGroupMembers(cleanupGroup, TRUE, nullptr);
    CloseThreadpoolCleanupGroup(cleanupGroup);
    cleanupGroup = nullptr;
    work = nullptr;
  }
  if (pool) {
    CloseThreadpool(pool);
    pool = nullptr;
  }
  DestroyThreadpoolEnvironment(&environment);
  if (requestQueue) {
    HttpCloseRequestQueue(requestQueue);
    requestQueue = nullptr;
  }
  if (urlGroup) {
    HttpCloseUrlGroup(urlGroup);
    urlGroup = 0;
  }
  if (serverSession) {
    HttpCloseServerSession(serverSession);
    serverSession = 0;
  }
  if (initialized) {
    HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
    initialized = false;
  }
}

void Server::Impl::ReceiveCallback(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK) {
  try {
    static_cast<Impl*>(context)->ReceiveRequest();
  } catch (...) {
    // A thread of the pool never ends with an exception.
  }
}

void Server::Impl::ReceiveRequest() {
  alignas(HTTP_REQUEST) char buffer[kRequestBufferBytes];
  auto* record = reinterpret_cast<PHTTP_REQUEST>(buffer);
  ULONG used = 0;
  // A head too large for the buffer fails here and stays unanswered.
  const bool received =
      HttpReceiveHttpRequest(requestQueue, HTTP_NULL_ID, 0, record, sizeof(buffer), &used, nullptr) == NO_ERROR;
  if (stopping.load()) return;
  // The next receive waits on another thread while this one serves, body
  // included, so a slow upload never holds up other clients.
  SubmitThreadpoolWork(work);
  if (!received) return;
  const HTTP_REQUEST_ID requestId = record->RequestId;
  Request request;
  try {
    BuildRequest(*record, request);
    Serve(requestId, std::move(request));
  } catch (...) {
    // Answered rather than left hanging, so neither client nor connection waits forever.
    SendResponse(requestId, MakeErrorResponse(500, {}, ""));
  }
}

void Server::Impl::Serve(HTTP_REQUEST_ID requestId, Request request) {
  std::vector<char> body;
  if (auto refusal = ReadBody(requestId, request, body)) return SendResponse(requestId, std::move(*refusal));
  const std::string contentType = GetHeader(request, "Content-Type");
  const auto processor = chain->FindProcessor(request);
  if (!processor) return SendResponse(requestId, MakeErrorResponse(404, request.headers, ""));
  auto handler = processor->Handle(std::move(request));
  if (!handler) return SendResponse(requestId, MakeErrorResponse(500, {}, ""));
  if (!body.empty()) ParseFormBody(contentType, *handler, body.data(), body.size());
  SendResponse(requestId, handler->Finish());
}

// Reads the announced body whole. A length that is no number, or more than the
// limit, or a body that ends early is refused with the answer returned; nothing
// beyond the limit is ever allocated.
std::optional<Response> Server::Impl::ReadBody(HTTP_REQUEST_ID requestId, const Request& request,
                                               std::vector<char>& body) {
  const std::string lengthText = GetHeader(request, "Content-Length");
  if (lengthText.empty()) return std::nullopt;
  const auto length = ParseContentLength(lengthText);
  if (!length) return MakeErrorResponse(400, request.headers, "Content-Length is not a number");
  if (*length > limits.maxBodyBytes) return MakeErrorResponse(413, request.headers, "Request body too large");
  body.resize(*length);
  size_t received = 0;
  while (received < body.size()) {
    const ULONG wanted = static_cast<ULONG>(std::min<size_t>(body.size() - received, UINT32_MAX));
    ULONG count = 0;
    const ULONG status =
        HttpReceiveRequestEntityBody(requestQueue, requestId, HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER,
                                     body.data() + received, wanted, &count, nullptr);
    if (status != NO_ERROR || count == 0) break;
    received += count;
  }
  if (received < body.size()) {
    body.clear();
    return MakeErrorResponse(400, request.headers, "Request body ended early");
  }
  return std::nullopt;
}

void Server::Impl::SendResponse(HTTP_REQUEST_ID requestId, Response response) {
  std::lock_guard lock(SendMutex());
  if (!response.body) response = MakeErrorResponse(500, {}, "");
  if (response.headers.find("Cache-Control") == response.headers.end())
    response.headers.emplace("Cache-Control", "no-cache");

  HTTP_RESPONSE record{};
  record.StatusCode = static_cast<USHORT>(response.status);
  std::vector<HTTP_UNKNOWN_HEADER> unknown;
  FillResponseHeaders(response.headers, record, unknown);

  // A body that breaks off is sent as far as it came.
  std::string body;
  if (response.status != 204 && response.status != 304) body = quvo::ReadAll(*response.body, kBodyChunkBytes).bytes;
  HTTP_DATA_CHUNK chunk{};
  if (!body.empty()) {
    chunk.DataChunkType = HttpDataChunkFromMemory;
    chunk.FromMemory.pBuffer = body.data();
    chunk.FromMemory.BufferLength = static_cast<ULONG>(body.size());
    record.EntityChunkCount = 1;
    record.pEntityChunks = &chunk;
  }
  ULONG sent = 0;
  const bool succeeded = HttpSendHttpResponse(requestQueue, requestId, 0, &record, nullptr, &sent, nullptr, 0, nullptr,
                                              nullptr) == NO_ERROR;
  if (response.onSent) response.onSent(succeeded);
}

Server::Server(std::shared_ptr<ProcessorChain> chain, int port, ServerLimits limits)
    : impl(std::make_unique<Impl>(std::move(chain), port, limits)) {
  try {
    impl->Start();
  } catch (...) {
    impl->Stop();
    throw;
  }
}

Server::~Server() { impl->Stop(); }

int Server::GetPort() const { return impl->Port(); }

}  // namespace HTTP
