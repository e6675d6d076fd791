#include "HTTP/Server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DriverCommon/Log/Log.h"
#include "HTTP/Allowance.h"
#include "HTTP/BodyBudget.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/FormBody.h"
#include "HTTP/RequestBuilder.h"
#include "HTTP/ResponseHeaders.h"
#include "HTTP/StreamableReader.h"
#include "platform/base/Decimal.h"
#include "platform/httpapi/HttpApi.h"
#include "platform/threadpool/ThreadPool.h"
#include "platform/win32/Files.h"

namespace HTTP {

namespace {

constexpr ULONG kRequestBufferBytes = 4096;
// Heads beyond the request queue's own head limit never come this far; a
// request record reported larger than this is not believed.
constexpr ULONG kLargestRequestRecordBytes = 256 * 1024;
constexpr size_t kBodyChunkBytes = 4096;
// The most of a body received at once; it goes to the form's fields before the next.
constexpr size_t kBodyPieceBytes = 64 * 1024;
constexpr DWORD kMaximumThreads = 512;

void ThrowIfFailed(ULONG status, const char* what) {
  if (status != NO_ERROR) throw std::runtime_error(std::string(what) + "(" + std::to_string(status) + ")");
}

// Only decimal digits, with blanks around them: no sign, no trailing text, and
// no value past what 64 bits hold.
std::optional<uint64_t> ParseContentLength(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  return platform::ParseDecimal<uint64_t>(std::string_view(text).substr(first, last - first + 1));
}

// One unit of an allowance for as long as it lives, when one was left.
class AllowanceUnit {
 public:
  explicit AllowanceUnit(Allowance& allowance) : allowance_(allowance), taken_(allowance.TryTake(1)) {}
  ~AllowanceUnit() {
    if (taken_) allowance_.GiveBack(1);
  }
  AllowanceUnit(const AllowanceUnit&) = delete;
  AllowanceUnit& operator=(const AllowanceUnit&) = delete;
  bool Taken() const { return taken_; }

 private:
  Allowance& allowance_;
  const bool taken_;
};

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
  // The request at record, received again into a buffer of the size the
  // queue reported when its head did not fit; nothing when that fails too.
  PHTTP_REQUEST ReceiveLargeRequest(PHTTP_REQUEST record, ULONG needed, std::vector<std::max_align_t>& storage);
  void Serve(HTTP_REQUEST_ID requestId, Request request);
  // A request whose body is on its way, with what it holds until the body is whole.
  struct PendingBody;
  static void BodyCallback(PTP_CALLBACK_INSTANCE, PVOID context, PVOID overlapped, ULONG result, ULONG_PTR bytes,
                           PTP_IO);
  void ReceiveMore(std::unique_ptr<PendingBody> pending);
  void OnBodyBytes(std::unique_ptr<PendingBody> pending, ULONG result, ULONG bytes);
  void CompleteBody(std::unique_ptr<PendingBody> pending);
  // Answers with the refusal once the request's handler, body and share of the budget have gone.
  void Refuse(std::unique_ptr<PendingBody> pending, int status, const char* text);
  void BodyEnded();
  void Finish(HTTP_REQUEST_ID requestId, std::unique_ptr<RequestBodyHandler> handler);
  void SendResponse(HTTP_REQUEST_ID requestId, Response response);
  void SetUpPool();

  TP_CALLBACK_ENVIRON environment{};
  PTP_POOL pool = nullptr;
  PTP_CLEANUP_GROUP cleanupGroup = nullptr;
  PTP_WORK work = nullptr;
  PTP_IO bodyIo = nullptr;  // where body bytes that were not there at once arrive
  std::mutex bodiesMutex;
  std::condition_variable bodiesEnded;
  size_t bodiesInFlight = 0;  // receives whose completion is still to run
  std::shared_ptr<ProcessorChain> chain;
  int port;
  HANDLE requestQueue = nullptr;
  HTTP_SERVER_SESSION_ID serverSession = 0;
  HTTP_URL_GROUP_ID urlGroup = 0;
  std::atomic<bool> stopping{false};
  ServerLimits limits;
  BodyBudget bodyBudget{limits.bodyBudgetBytes};
  Allowance bodyReaders{limits.maxBodyReaders};
  bool initialized = false;
};

struct Server::Impl::PendingBody {
  PendingBody(HTTP_REQUEST_ID requestId, std::unique_ptr<RequestBodyHandler> handler, HeaderMap headers,
              std::string contentType, std::optional<size_t> length, BodyBudget& budget, Allowance& readers)
      : requestId(requestId),
        handler(std::move(handler)),
        headers(std::move(headers)),
        contentType(std::move(contentType)),
        length(length),
        claim(budget),
        reader(readers) {
    if (length) form.emplace(this->contentType, *this->handler, *length);
  }

  // The record of the receive under way; its completion finds the request through it.
  struct Record {
    OVERLAPPED overlapped;
    PendingBody* owner;
  } record{};
  const HTTP_REQUEST_ID requestId;
  std::unique_ptr<RequestBodyHandler> handler;
  HeaderMap headers;  // for the refusals, which negotiate their text with them
  const std::string contentType;
  // A body of announced length goes to the form's fields as it comes; a
  // chunked one, whose end shows only when it comes, is gathered first.
  std::optional<FormBodyReader> form;
  const std::optional<size_t> length;
  std::string gathered;
  // Covers the piece under way and every byte that came before it, which the
  // handler's fields never outgrow, until the handler has made its answer.
  BodyBudget::Claim claim;
  const AllowanceUnit reader;
  size_t received = 0;
  std::vector<char> piece;  // room for the receive under way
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
  bodyIo = CreateThreadpoolIo(requestQueue, BodyCallback, this, &environment);
  if (!bodyIo) throw std::runtime_error("Could not create request body completion");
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
  // Every body still on its way fails now that the queue is shut down; each
  // completion answers its request (in vain) and frees what it held.
  if (bodyIo) {
    std::unique_lock lock(bodiesMutex);
    bodiesEnded.wait(lock, [this] { return bodiesInFlight == 0; });
    lock.unlock();
    WaitForThreadpoolIoCallbacks(bodyIo, FALSE);
    CloseThreadpoolIo(bodyIo);
    bodyIo = nullptr;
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
    TESSARO_LOG(kLogError, "Receiving a request failed\n");
  }
}

void Server::Impl::ReceiveRequest() {
  alignas(HTTP_REQUEST) char buffer[kRequestBufferBytes];
  auto* record = reinterpret_cast<PHTTP_REQUEST>(buffer);
  ULONG used = 0;
  const ULONG status = HttpReceiveHttpRequest(requestQueue, HTTP_NULL_ID, 0, record, sizeof(buffer), &used, nullptr);
  if (stopping.load()) return;
  // The next receive waits on another thread while this one serves, body
  // included, so a slow upload never holds up other clients.
  SubmitThreadpoolWork(work);
  // A browser with a few kilobytes of cookies sends a head larger than the
  // buffer: it is received again into one of the size the queue reports.
  std::vector<std::max_align_t> largeStorage;
  if (status == ERROR_MORE_DATA)
    record = ReceiveLargeRequest(record, used, largeStorage);
  else if (status != NO_ERROR)
    record = nullptr;
  if (!record) return;
  const HTTP_REQUEST_ID requestId = record->RequestId;
  Request request;
  try {
    BuildRequest(*record, request);
    Serve(requestId, std::move(request));
  } catch (...) {
    // Answered rather than left hanging, so neither client nor connection waits forever.
    TESSARO_LOG(kLogError, "Serving a request failed; answered 500\n");
    SendResponse(requestId, MakeErrorResponse(500, {}, ""));
  }
}

PHTTP_REQUEST Server::Impl::ReceiveLargeRequest(PHTTP_REQUEST record, ULONG needed,
                                                std::vector<std::max_align_t>& storage) {
  const HTTP_REQUEST_ID requestId = record->RequestId;
  if (requestId == HTTP_NULL_ID) return nullptr;
  if (needed > kLargestRequestRecordBytes) {
    SendResponse(requestId, MakeErrorResponse(431, {}, ""));
    return nullptr;
  }
  storage.resize(needed / sizeof(std::max_align_t) + 1);
  auto* large = reinterpret_cast<PHTTP_REQUEST>(storage.data());
  ULONG used = 0;
  if (HttpReceiveHttpRequest(requestQueue, requestId, 0, large, needed, &used, nullptr) != NO_ERROR) {
    SendResponse(requestId, MakeErrorResponse(431, {}, ""));
    return nullptr;
  }
  return large;
}

// The request is routed on its head, and the body is read only for a handler
// that takes it: a path nobody serves, or an answer that does not depend on
// the body, goes back without waiting for a byte of it. A body is received
// overlapped: bytes that are not there yet hold no thread while they come.
void Server::Impl::Serve(HTTP_REQUEST_ID requestId, Request request) {
  std::string contentType = GetHeader(request, "Content-Type");
  const std::string contentLength = GetHeader(request, "Content-Length");
  // The queue takes no transfer coding but "chunked" alone.
  const bool chunked = !GetHeader(request, "Transfer-Encoding").empty();
  // Kept for the refusals of a body, which negotiate their text with them.
  HeaderMap requestHeaders = contentLength.empty() && !chunked ? HeaderMap() : request.headers;
  const auto processor = chain->FindProcessor(request);
  if (!processor) return SendResponse(requestId, MakeErrorResponse(404, request.headers, ""));
  std::unique_ptr<RequestBodyHandler> handler = processor->Handle(std::move(request));
  if (!handler) return SendResponse(requestId, MakeErrorResponse(500, {}, ""));
  if (!handler->TakesBody() || (contentLength.empty() && !chunked)) return Finish(requestId, std::move(handler));
  std::optional<size_t> length;
  if (!chunked) {
    // A length that is no number, or more than the limit, is refused unread.
    const auto announced = ParseContentLength(contentLength);
    if (!announced || *announced > limits.maxBodyBytes) {
      handler.reset();
      return SendResponse(requestId, announced
                                         ? MakeErrorResponse(413, requestHeaders, "Request body too large")
                                         : MakeErrorResponse(400, requestHeaders, "Content-Length is not a number"));
    }
    if (*announced == 0) return Finish(requestId, std::move(handler));
    length = static_cast<size_t>(*announced);
  }
  auto pending = std::make_unique<PendingBody>(requestId, std::move(handler), std::move(requestHeaders),
                                               std::move(contentType), length, bodyBudget, bodyReaders);
  if (!pending->reader.Taken()) return Refuse(std::move(pending), 503, "Too many request bodies in flight");
  ReceiveMore(std::move(pending));
}

// The body is taken in a piece at a time, each handed to the form's fields
// before the next comes, and what it holds is claimed from the budget shared by
// every body in flight as it comes; one that finds the budget spent is refused.
void Server::Impl::ReceiveMore(std::unique_ptr<PendingBody> pending) {
  if (pending->received == pending->length) return CompleteBody(std::move(pending));
  // A chunked body is asked for one byte past the limit, which is enough to refuse it.
  const size_t left = (pending->length ? *pending->length : limits.maxBodyBytes + 1) - pending->received;
  const size_t piece = std::min(left, kBodyPieceBytes);
  if (!pending->claim.GrowTo(pending->received + piece))
    return Refuse(std::move(pending), 503, "Too many request bodies in flight");
  pending->piece.resize(piece);
  pending->record = {};
  pending->record.owner = pending.get();
  {
    std::lock_guard lock(bodiesMutex);
    ++bodiesInFlight;
  }
  // The completion owns the request from here on.
  PendingBody* waiting = pending.release();
  StartThreadpoolIo(bodyIo);
  const ULONG status = HttpReceiveRequestEntityBody(requestQueue, waiting->requestId, 0, waiting->piece.data(),
                                                    static_cast<ULONG>(piece), nullptr, &waiting->record.overlapped);
  if (status == ERROR_IO_PENDING || status == NO_ERROR) return;
  CancelThreadpoolIo(bodyIo);
  pending.reset(waiting);
  BodyEnded();
  Refuse(std::move(pending), 400, "Request body ended early");
}

void Server::Impl::BodyCallback(PTP_CALLBACK_INSTANCE, PVOID context, PVOID overlapped, ULONG result, ULONG_PTR bytes,
                                PTP_IO) {
  auto* impl = static_cast<Impl*>(context);
  std::unique_ptr<PendingBody> pending(reinterpret_cast<PendingBody::Record*>(overlapped)->owner);
  const HTTP_REQUEST_ID requestId = pending->requestId;
  try {
    impl->OnBodyBytes(std::move(pending), result, static_cast<ULONG>(bytes));
  } catch (...) {
    TESSARO_LOG(kLogError, "Serving a request failed; answered 500\n");
    impl->SendResponse(requestId, MakeErrorResponse(500, {}, ""));
  }
  impl->BodyEnded();
}

// A body that ends early or comes slower than the queue's minimum pace is refused.
void Server::Impl::OnBodyBytes(std::unique_ptr<PendingBody> pending, ULONG result, ULONG bytes) {
  if (!pending->length && result == ERROR_HANDLE_EOF) return CompleteBody(std::move(pending));
  if (result != NO_ERROR || bytes == 0) return Refuse(std::move(pending), 400, "Request body ended early");
  pending->received += bytes;
  const std::string_view piece(pending->piece.data(), bytes);
  if (pending->form) {
    pending->form->Feed(piece);
  } else if (pending->received > limits.maxBodyBytes) {
    return Refuse(std::move(pending), 413, "Request body too large");
  } else {
    pending->gathered.append(piece);
  }
  ReceiveMore(std::move(pending));
}

// The share of the budget goes back once the handler has made its answer
// from the fields, before the answer is sent, so a client that sends its next
// body on the answer finds the share back.
void Server::Impl::CompleteBody(std::unique_ptr<PendingBody> pending) {
  if (!pending->form) {
    // The gathered body and the fields made of it are held at once.
    if (!pending->claim.GrowTo(2 * pending->received))
      return Refuse(std::move(pending), 503, "Too many request bodies in flight");
    pending->form.emplace(pending->contentType, *pending->handler, pending->received);
    pending->form->Feed(pending->gathered);
    pending->gathered = std::string();
  }
  const HTTP_REQUEST_ID requestId = pending->requestId;
  // The handler lives until its answer is sent: the answer's body may read from it.
  const std::unique_ptr<RequestBodyHandler> handler = std::move(pending->handler);
  Response response = handler->Finish();
  pending.reset();
  SendResponse(requestId, std::move(response));
}

void Server::Impl::Refuse(std::unique_ptr<PendingBody> pending, int status, const char* text) {
  const HTTP_REQUEST_ID requestId = pending->requestId;
  const HeaderMap headers = std::move(pending->headers);
  pending.reset();
  SendResponse(requestId, MakeErrorResponse(status, headers, text));
}

void Server::Impl::BodyEnded() {
  std::lock_guard lock(bodiesMutex);
  if (--bodiesInFlight == 0) bodiesEnded.notify_all();
}

void Server::Impl::Finish(HTTP_REQUEST_ID requestId, std::unique_ptr<RequestBodyHandler> handler) {
  // The handler lives until its answer is sent: the answer's body may read from it.
  Response response = handler->Finish();
  SendResponse(requestId, std::move(response));
}

// Nothing shared is held here, and nothing waits for the client: the queue
// takes the answer, and sends what the client does not take at once itself.
void Server::Impl::SendResponse(HTTP_REQUEST_ID requestId, Response response) {
  if (!response.body) response = MakeErrorResponse(500, {}, "");
  if (response.headers.find("Cache-Control") == response.headers.end())
    response.headers.emplace("Cache-Control", "no-cache");

  HTTP_RESPONSE record{};
  record.StatusCode = static_cast<USHORT>(response.status);
  std::vector<HTTP_UNKNOWN_HEADER> unknown;
  FillResponseHeaders(response.headers, record, unknown);

  // A file goes from the file to the client in the system, never through
  // this thread's memory. Any other body that breaks off (an interface that
  // went mid-answer) is never sent as if it were whole: nothing of it has gone
  // yet, so the client is told the answer failed.
  std::string body;
  HTTP_DATA_CHUNK chunk{};
  const bool hasBody = response.status != 204 && response.status != 304;
  if (const auto file = hasBody ? response.body->RemainingFile() : std::nullopt) {
    chunk.DataChunkType = HttpDataChunkFromFileHandle;
    chunk.FromFileHandle.ByteRange = {file->offset, file->length};
    chunk.FromFileHandle.FileHandle = HttpFileHandleFromDescriptor(file->descriptor);
    record.EntityChunkCount = 1;
  } else if (hasBody) {
    quvo::ReadAllResult read = quvo::ReadAll(*response.body, kBodyChunkBytes);
    if (read.failed) {
      if (response.onSent) response.onSent(false);
      return SendResponse(requestId, MakeErrorResponse(502, {}, "The answer broke off"));
    }
    body = std::move(read.bytes);
    chunk.DataChunkType = HttpDataChunkFromMemory;
    chunk.FromMemory.pBuffer = body.data();
    chunk.FromMemory.BufferLength = static_cast<ULONG>(body.size());
    record.EntityChunkCount = body.empty() ? 0 : 1;
  }
  record.pEntityChunks = &chunk;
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
