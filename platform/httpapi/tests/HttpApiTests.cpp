/*
 * Exercises the HTTP server API over real loopback connections, from the request queue to the
 * bytes a client reads. The fixture binds a queue to a URL group on a free port; a test then sends
 * raw text through a LoopbackClient, takes the request with Receive and replies with Answer or
 * AnswerFromFile. Requests land in one shared buffer, so a second Receive overwrites the record of
 * the first. Overlapped body receives complete on a thread pool, which queues their results for
 * the test. Parameterised suites cover file ranges and the requests that the layer refuses by
 * itself.
 */
#include "platform/httpapi/HttpApi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/threadpool/ThreadPool.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideString.h"

namespace platform::httpapi {
namespace {

using testing::LoopbackClient;

// A queue listening on a free loopback port, set up as a server sets it up.
class ListeningQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_2, HTTP_INITIALIZE_SERVER, nullptr), NO_ERROR);
    ASSERT_EQ(HttpCreateRequestQueue(HTTPAPI_VERSION_2, nullptr, nullptr, 0, &queue_), NO_ERROR);
    ASSERT_EQ(HttpCreateServerSession(HTTPAPI_VERSION_2, &session_, 0), NO_ERROR);
    ASSERT_EQ(HttpCreateUrlGroup(session_, &group_, 0), NO_ERROR);
    ASSERT_EQ(HttpAddUrlToUrlGroup(group_, u"http://+:0/", 0, 0), NO_ERROR);
    HTTP_BINDING_INFO binding{};
    // Present marks the property as carrying a value; the handle counts only with it set.
    binding.Flags.Present = 1;
    binding.RequestQueueHandle = queue_;
    ASSERT_EQ(HttpSetUrlGroupProperty(group_, HttpServerBindingProperty, &binding, sizeof(binding)), NO_ERROR);
    // The URL asks for port 0, so the port really in use has to be read back before a client can
    // connect.
    USHORT port = 0;
    ASSERT_EQ(HttpGetUrlGroupPort(group_, &port), NO_ERROR);
    port_ = port;
  }
  // Shutting the queue down comes first, so that receives still waiting end before the handle they
  // use is closed. Some tests have shut the queue down already, so this may be the second
  // shutdown. The group goes before the session that owns it.
  void TearDown() override {
    HttpShutdownRequestQueue(queue_);
    HttpCloseUrlGroup(group_);
    HttpCloseServerSession(session_);
    HttpCloseRequestQueue(queue_);
    HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
  }

  // Waits for the next request on whichever connection brings one. Every status but NO_ERROR gives
  // null, ERROR_MORE_DATA included, so a test about large heads calls the API directly. The record
  // points into buffer_ and lasts until the next call; a test that needs the identifier for longer
  // copies it.
  PHTTP_REQUEST Receive(ULONG length = sizeof(buffer_)) {
    ULONG used = 0;
    const ULONG status = HttpReceiveHttpRequest(queue_, HTTP_NULL_ID, 0, Record(), length, &used, nullptr);
    return status == NO_ERROR ? Record() : nullptr;
  }
  PHTTP_REQUEST Record() { return reinterpret_cast<PHTTP_REQUEST>(buffer_); }

  // Sends the whole answer in one call, with the body as a single memory chunk that points into
  // `body`. An empty body is sent as no chunk, not as a chunk of length zero. The content type is
  // passed on unchecked, which lets a test put a line break into it.
  ULONG Answer(HTTP_REQUEST_ID id, USHORT status, const std::string& body, const char* contentType = "text/plain") {
    HTTP_RESPONSE response{};
    response.StatusCode = status;
    response.Headers.KnownHeaders[HttpHeaderContentType].pRawValue = contentType;
    response.Headers.KnownHeaders[HttpHeaderContentType].RawValueLength = static_cast<USHORT>(std::strlen(contentType));
    HTTP_DATA_CHUNK chunk{};
    chunk.DataChunkType = HttpDataChunkFromMemory;
    chunk.FromMemory.pBuffer = const_cast<char*>(body.data());
    chunk.FromMemory.BufferLength = static_cast<ULONG>(body.size());
    response.EntityChunkCount = body.empty() ? 0 : 1;
    response.pEntityChunks = &chunk;
    ULONG sent = 0;
    return HttpSendHttpResponse(queue_, id, 0, &response, nullptr, &sent, nullptr, 0, nullptr, nullptr);
  }

  // Answers the request with `text`, which the client then reads.
  void ExpectAnswerReaches(LoopbackClient& client, HTTP_REQUEST_ID id, const std::string& text) {
    ASSERT_EQ(Answer(id, 200, text), NO_ERROR);
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, text);
  }

  // Answers the client's first request with the whole of `file`, whose
  // descriptor is closed then; the client has read nothing yet, so most of a
  // large file is still to go when the call returns.
  void AnswerWithWholeFile(LoopbackClient& client, const std::string& requests, int file) {
    client.Send(requests);
    PHTTP_REQUEST request = Receive();
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(AnswerFromFile(request->RequestId, file, {0, HTTP_BYTE_RANGE_TO_EOF}), NO_ERROR);
    ::close(file);
  }

  // A memory chunk of `before` (when not empty), then the file's range.
  ULONG AnswerFromFile(HTTP_REQUEST_ID id, int file, HTTP_BYTE_RANGE range, const std::string& before = "") {
    HTTP_RESPONSE response{};
    response.StatusCode = 200;
    HTTP_DATA_CHUNK chunks[2]{};
    // Serves as the next free slot and, at the end, as the number of chunks. With `before` the
    // file takes slot 1 and two chunks are sent; without it the file takes slot 0 and is sent
    // alone.
    USHORT count = 0;
    if (!before.empty()) {
      chunks[count].DataChunkType = HttpDataChunkFromMemory;
      chunks[count].FromMemory.pBuffer = const_cast<char*>(before.data());
      chunks[count++].FromMemory.BufferLength = static_cast<ULONG>(before.size());
    }
    chunks[count].DataChunkType = HttpDataChunkFromFileHandle;
    chunks[count].FromFileHandle.ByteRange = range;
    chunks[count++].FromFileHandle.FileHandle = HttpFileHandleFromDescriptor(file);
    response.EntityChunkCount = count;
    response.pEntityChunks = chunks;
    ULONG sent = 0;
    return HttpSendHttpResponse(queue_, id, 0, &response, nullptr, &sent, nullptr, 0, nullptr, nullptr);
  }

  // A header that did not come can have a null value, which std::string does not accept, so it is
  // read as empty text.
  static std::string Known(PHTTP_REQUEST request, HTTP_HEADER_ID slot) {
    const auto& header = request->Headers.KnownHeaders[slot];
    return std::string(header.pRawValue ? header.pRawValue : "", header.RawValueLength);
  }
  static std::string CookedPathAndQuery(PHTTP_REQUEST request) {
    const auto& url = request->CookedUrl;
    // Both lengths are in bytes, not characters, and the query directly follows the path in the
    // same string, so one view covers both. For "/a?y" the lengths are 4 and 4, and 8 / 2 gives 4
    // units.
    const size_t units = (url.AbsPathLength + url.QueryStringLength) / sizeof(WCHAR);
    return platform::win32::WideToUtf8(std::u16string_view(url.pAbsPath, units));
  }

  HANDLE queue_ = nullptr;
  HTTP_SERVER_SESSION_ID session_ = 0;
  HTTP_URL_GROUP_ID group_ = 0;
  int port_ = 0;
  // Aligned for HTTP_REQUEST because Record casts it in place. Its size is also the limit that the
  // test with 5000 bytes of padding has to exceed.
  alignas(HTTP_REQUEST) char buffer_[4096];
};

// The path is decoded and its dot segments resolved, while the query stays raw: /a/./b/../c%20d
// becomes "/a/c d", but x=%41 keeps its escape. pRawUrl keeps the target as it was sent. The two
// Accept lines are joined with a comma, and Keep-Alive has a slot of its own, which leaves X-Thing
// as the single unknown header.
TEST_F(ListeningQueue, DeliversMethodCookedUrlAndHeaders) {
  LoopbackClient client(port_);
  client.Send(
      "GET /a/./b/../c%20d?x=%41&y HTTP/1.1\r\nHost: device.local:1280\r\nAccept: text/html\r\n"
      "Accept: text/plain\r\nX-Thing: 1\r\nKeep-Alive: 5\r\n\r\n");
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Verb, HttpVerbGET);
  EXPECT_EQ(CookedPathAndQuery(request), "/a/c d?x=%41&y");
  EXPECT_EQ(std::u16string(request->CookedUrl.pFullUrl), u"http://device.local:1280/a/c d?x=%41&y");
  EXPECT_EQ(std::string(request->pRawUrl, request->RawUrlLength), "/a/./b/../c%20d?x=%41&y");
  EXPECT_EQ(Known(request, HttpHeaderAccept), "text/html, text/plain");
  EXPECT_EQ(Known(request, HttpHeaderKeepAlive), "5");
  ASSERT_EQ(request->Headers.UnknownHeaderCount, 1);
  EXPECT_EQ(std::string(request->Headers.pUnknownHeaders[0].pName, request->Headers.pUnknownHeaders[0].NameLength),
            "X-Thing");
  ASSERT_EQ(Answer(request->RequestId, 200, "hello"), NO_ERROR);
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->headers.at("content-type"), "text/plain");
}

TEST_F(ListeningQueue, KeepsTheConnectionForTheNextRequest) {
  LoopbackClient client(port_);
  // Each answer carries the number of its round, so one left over from an earlier round would not
  // match.
  for (int i = 0; i < 3; ++i) {
    client.Send("GET /n HTTP/1.1\r\nHost: x\r\n\r\n");
    PHTTP_REQUEST request = Receive();
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(Answer(request->RequestId, 200, std::to_string(i)), NO_ERROR);
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, std::to_string(i));
  }
}

// A method without a verb value of its own is carried as text, given by pointer and length. The
// request gets no answer here and is still open when TearDown shuts the queue down.
TEST_F(ListeningQueue, UnknownVerbKeepsItsText) {
  LoopbackClient client(port_);
  client.Send("BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n");
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Verb, HttpVerbUnknown);
  EXPECT_EQ(std::string(request->pUnknownVerb, request->UnknownVerbLength), "BREW");
}

TEST_F(ListeningQueue, ReceivesTheBodyInPiecesUntilItEnds) {
  LoopbackClient client(port_);
  client.Send("POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  // Six bytes of room split the ten-byte body: the first call fills the buffer, the second returns
  // the 4 bytes left, and both report NO_ERROR. The end is told by a further call, with
  // ERROR_HANDLE_EOF and a count of 0.
  char body[6] = {};
  ULONG got = 0;
  EXPECT_EQ(HttpReceiveRequestEntityBody(queue_, request->RequestId, HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER,
                                         body, 6, &got, nullptr),
            NO_ERROR);
  EXPECT_EQ(std::string(body, got), "012345");
  EXPECT_EQ(HttpReceiveRequestEntityBody(queue_, request->RequestId, HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER,
                                         body, 6, &got, nullptr),
            NO_ERROR);
  EXPECT_EQ(std::string(body, got), "6789");
  EXPECT_EQ(HttpReceiveRequestEntityBody(queue_, request->RequestId, 0, body, 6, &got, nullptr), ERROR_HANDLE_EOF);
  EXPECT_EQ(got, 0u);
}

TEST_F(ListeningQueue, AClientWaitingForLeaveGetsItWhenItsBodyIsAskedFor) {
  LoopbackClient client(port_);
  client.Send("POST /f HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  // The receive runs on another thread because it waits for bytes that the client sends only after
  // reading the interim 100. On one thread the two sides would wait for each other. The identifier
  // is copied into the lambda, so the task does not read the shared record.
  auto body = std::async(std::launch::async, [this, id = request->RequestId] {
    char bytes[4];
    ULONG got = 0;
    HttpReceiveRequestEntityBody(queue_, id, HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER, bytes, 4, &got,
                                 nullptr);
    return std::string(bytes, got);
  });
  const auto interim = client.ReadResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  client.Send("data");
  EXPECT_EQ(body.get(), "data");
  ExpectAnswerReaches(client, request->RequestId, "ok");
}

TEST_F(ListeningQueue, ABodyCutShortIsAFailureNotAnEnd) {
  LoopbackClient client(port_);
  // The head promises 100 bytes, but only the 9 of "only this" come before the client ends its
  // sending side. The receive has to fail, yet still count those 9, so a caller can tell a cut
  // body from a complete one.
  client.Send("POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly this");
  client.ShutdownSending();
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  std::vector<char> body(100);
  ULONG got = 0;
  EXPECT_EQ(HttpReceiveRequestEntityBody(queue_, request->RequestId, HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER,
                                         body.data(), 100, &got, nullptr),
            ERROR_CONNECTION_INVALID);
  EXPECT_EQ(got, 9u);
}

TEST_F(ListeningQueue, AHeadArrivingInPiecesHoldsUpNoOtherClient) {
  LoopbackClient slow(port_);
  LoopbackClient quick(port_);
  // This head stops inside a header name, so it is no whole request yet. The quick client has to
  // be received first although the slow one sent first. The rest of the slow head goes out after
  // the quick answer, which fixes the order of the two receives.
  slow.Send("GET /slow HTTP/1.1\r\nHo");
  quick.Send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  for (const char* expected : {"/quick", "/slow"}) {
    PHTTP_REQUEST request = Receive();
    ASSERT_NE(request, nullptr) << expected;
    EXPECT_EQ(std::string(request->pRawUrl, request->RawUrlLength), expected);
    ASSERT_EQ(Answer(request->RequestId, 200, expected), NO_ERROR);
    if (std::string(expected) == "/quick") slow.Send("st: x\r\n\r\n");
  }
  EXPECT_EQ(quick.ReadResponse()->body, "/quick");
  EXPECT_EQ(slow.ReadResponse()->body, "/slow");
}

TEST_F(ListeningQueue, ShutdownReleasesABlockedReceive) {
  // Nothing waits for this thread to start, so the shutdown may come before the receive or while
  // it is blocked. The result has to be ERROR_OPERATION_ABORTED either way.
  auto receive = std::async(std::launch::async, [this] {
    ULONG used = 0;
    return HttpReceiveHttpRequest(queue_, HTTP_NULL_ID, 0, Record(), sizeof(buffer_), &used, nullptr);
  });
  ASSERT_EQ(HttpShutdownRequestQueue(queue_), NO_ERROR);
  EXPECT_EQ(receive.get(), ERROR_OPERATION_ABORTED);
}

// 5000 bytes of padding cannot fit into the 4096 of buffer_. The first call then reports
// ERROR_MORE_DATA with the size it needs, but still fills in the request's identifier, by which
// the same request can be asked for again with a larger buffer.
TEST_F(ListeningQueue, AHeadTooLargeForTheBufferIsReceivedAgainByItsIdentifier) {
  LoopbackClient client(port_);
  client.Send("GET /big HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(5000, 'p') + "\r\n\r\n");
  ULONG needed = 0;
  ASSERT_EQ(HttpReceiveHttpRequest(queue_, HTTP_NULL_ID, 0, Record(), sizeof(buffer_), &needed, nullptr),
            ERROR_MORE_DATA);
  ASSERT_GT(needed, sizeof(buffer_));
  // Copied out because the next call writes to the same buffer.
  const HTTP_REQUEST_ID id = Record()->RequestId;
  ASSERT_NE(id, HTTP_NULL_ID);

  // Still too small: the same answer, and the request stays.
  EXPECT_EQ(HttpReceiveHttpRequest(queue_, id, 0, Record(), sizeof(buffer_), &needed, nullptr), ERROR_MORE_DATA);
  // Elements of max_align_t give the memory an alignment that suits the record, which a vector of
  // char would not promise. The division rounds down, so one element is added: with 16-byte
  // elements, 5300 bytes needed give 331 + 1 = 332 elements, or 5312 bytes.
  std::vector<std::max_align_t> large(needed / sizeof(std::max_align_t) + 1);
  auto* request = reinterpret_cast<PHTTP_REQUEST>(large.data());
  ULONG used = 0;
  ASSERT_EQ(HttpReceiveHttpRequest(queue_, id, 0, request, needed, &used, nullptr), NO_ERROR);
  EXPECT_EQ(request->RequestId, id);
  EXPECT_EQ(CookedPathAndQuery(request), "/big");
  ASSERT_EQ(Answer(id, 200, "large"), NO_ERROR);
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "large");

  // An identifier that names no request is refused.
  EXPECT_EQ(HttpReceiveHttpRequest(queue_, id + 1000, 0, request, needed, &used, nullptr), ERROR_CONNECTION_INVALID);
}

TEST_F(ListeningQueue, RefusedResponseHeaderClosesTheConnectionUnanswered) {
  LoopbackClient client(port_);
  client.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  // The line break would let the value add a header of its own. The empty read below shows that
  // not even a status line went out before the header was refused.
  EXPECT_EQ(Answer(request->RequestId, 200, "x", "text/plain\r\nSet-Cookie: stolen=1"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client.ReadToEnd(), "");
}

// A pool with an I/O object bound to a request queue, which keeps each
// completion of an overlapped body receive for the test to take.
class OverlappedBodies {
 public:
  struct Completion {
    ULONG result;
    ULONG bytes;
  };

  explicit OverlappedBodies(HANDLE queue) : queue_(queue) {
    InitializeThreadpoolEnvironment(&environment_);
    pool_ = CreateThreadpool(nullptr);
    // The environment has to name the pool before CreateThreadpoolIo is given it; otherwise the
    // callbacks would run on the process's default pool.
    SetThreadpoolCallbackPool(&environment_, pool_);
    io_ = CreateThreadpoolIo(queue, Record, this, &environment_);
  }
  ~OverlappedBodies() {
    // Callbacks use the mutex and the queue of this object, so they have to be over before
    // anything is released. FALSE lets those already queued run instead of cancelling them.
    WaitForThreadpoolIoCallbacks(io_, FALSE);
    CloseThreadpoolIo(io_);
    CloseThreadpool(pool_);
    DestroyThreadpoolEnvironment(&environment_);
  }

  // Starts one receive, whose result comes through Next when this returns ERROR_IO_PENDING. There
  // is a single record_, so the completion of the previous receive must have been taken before the
  // next call. `buffer` has to stay valid until the completion. No byte count is asked for here,
  // as it comes with the completion.
  ULONG Receive(HTTP_REQUEST_ID id, char* buffer, ULONG length) {
    record_ = {};
    // The pool has to be told of each overlapped operation before it starts. One that did not go
    // pending brings no callback, so the announcement is taken back below; otherwise the wait in
    // the destructor would expect a callback that does not come.
    StartThreadpoolIo(io_);
    const ULONG status = HttpReceiveRequestEntityBody(queue_, id, HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER,
                                                      buffer, length, nullptr, &record_);
    if (status != ERROR_IO_PENDING) CancelThreadpoolIo(io_);
    return status;
  }
  // The next completion; none within the tests' safety limit is a failure.
  std::optional<Completion> Next() {
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock before the wait begins, so a completion that arrived
    // before this call is found at once.
    if (!arrived_.wait_for(lock, std::chrono::seconds(20), [this] { return !completions_.empty(); }))
      return std::nullopt;
    const Completion next = completions_.front();
    completions_.pop_front();
    return next;
  }
  size_t Waiting() {
    std::lock_guard lock(mutex_);
    return completions_.size();
  }

 private:
  // Runs on a pool thread, with `context` being the object that was given to CreateThreadpoolIo.
  static void Record(PTP_CALLBACK_INSTANCE, PVOID context, PVOID overlapped, ULONG result, ULONG_PTR bytes, PTP_IO) {
    auto* self = static_cast<OverlappedBodies*>(context);
    // record_ is looked at before the completion is queued: once Next has returned it, the test
    // may start another receive, which resets the record.
    EXPECT_EQ(overlapped, &self->record_);
    EXPECT_EQ(self->record_.Internal, result);
    std::lock_guard lock(self->mutex_);
    self->completions_.push_back({result, static_cast<ULONG>(bytes)});
    self->arrived_.notify_all();
  }

  HANDLE queue_;
  TP_CALLBACK_ENVIRON environment_{};
  PTP_POOL pool_ = nullptr;
  PTP_IO io_ = nullptr;
  OVERLAPPED record_{};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Completion> completions_;
};

TEST_F(ListeningQueue, AnOverlappedBodyReceiveCompletesOnThePoolWithTheBytesThereOrOnceTheyCome) {
  // Lives inside the test body, so it is destroyed before TearDown closes the queue its I/O object
  // is bound to.
  OverlappedBodies bodies(queue_);
  // In the first round the body comes along with the head; in the second it comes in two parts
  // after the receive has gone pending. Both rounds expect ERROR_IO_PENDING and one completion
  // with all 5 bytes, as the fill flag holds the completion back until "hel" and "lo" are both
  // there.
  for (const bool withHead : {true, false}) {
    LoopbackClient client(port_);
    client.Send(std::string("POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n") + (withHead ? "hello" : ""));
    PHTTP_REQUEST request = Receive();
    ASSERT_NE(request, nullptr);
    char body[5] = {};
    ASSERT_EQ(bodies.Receive(request->RequestId, body, sizeof(body)), ERROR_IO_PENDING);
    if (!withHead) {
      EXPECT_EQ(bodies.Waiting(), 0u) << "nothing came yet";
      client.Send("hel");
      client.Send("lo");
    }
    auto done = bodies.Next();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, NO_ERROR);
    ASSERT_EQ(done->bytes, 5u);
    EXPECT_EQ(std::string(body, 5), "hello");
    // The body is used up now. Its end arrives as a completion too, not as the return value of the
    // call.
    ASSERT_EQ(bodies.Receive(request->RequestId, body, sizeof(body)), ERROR_IO_PENDING);
    done = bodies.Next();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, ERROR_HANDLE_EOF);
    ExpectAnswerReaches(client, request->RequestId, "took it");
  }
}

TEST_F(ListeningQueue, AnOverlappedBodyReceiveFailsWhenTheClientGoesOrTheQueueShutsDown) {
  OverlappedBodies bodies(queue_);
  LoopbackClient leaving(port_);
  // Two of the five promised bytes are sent, so the receive stays pending until the client ends
  // its sending side.
  leaving.Send("POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhe");
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  char body[5] = {};
  ASSERT_EQ(bodies.Receive(request->RequestId, body, sizeof(body)), ERROR_IO_PENDING);
  leaving.ShutdownSending();
  auto done = bodies.Next();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result, ERROR_CONNECTION_INVALID);

  LoopbackClient waiting(port_);
  waiting.Send("POST /f HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n");
  request = Receive();
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(bodies.Receive(request->RequestId, body, sizeof(body)), ERROR_IO_PENDING);
  // A pending body receive ends with ERROR_CONNECTION_INVALID here, unlike a blocked wait for a
  // new request, which gets ERROR_OPERATION_ABORTED. The completion has to be awaited before the
  // test returns, because the receive writes to the local `body`.
  HttpShutdownRequestQueue(queue_);
  done = bodies.Next();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result, ERROR_CONNECTION_INVALID);
}

// An unnamed file holding `bytes`, open for reading; closed by the caller.
int FileHolding(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
  // The copy keeps the file open after fclose has closed the stream's own descriptor; the file has
  // no name to open it by again. Its position is left at the end of the bytes, so a sender has to
  // read from the range's offset, not from the position.
  const int descriptor = ::dup(fileno(file));
  std::fclose(file);
  return descriptor;
}

// Makes letters that step by 7 and shift by one more every 251 bytes, so that a lost, repeated or
// moved block is likely to show in a comparison. Without the shift they would repeat every 26
// bytes. At i = 251 the sum is 1757 + 1 = 1758, and 1758 % 26 = 16 gives 'q'.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

TEST_F(ListeningQueue, AFileStillBeingSentWhenTheQueueShutsDownEndsOnlyItsConnection) {
  LoopbackClient client(port_);
  AnswerWithWholeFile(client, "GET /f HTTP/1.1\r\nHost: x\r\n\r\n", FileHolding(Pattern(4 << 20)));
  // The connection is shut down under the send: the rest fails, and the
  // process (this test) lives on.
  HttpShutdownRequestQueue(queue_);
  const std::string got = client.ReadToEnd();
  // The client still gets what was already on its way. Fewer bytes than the file alone, with the
  // response head counted in, show that the rest was cut off.
  EXPECT_LT(got.size(), size_t{4 << 20});
}

// One file answer: `before` goes out from memory ahead of the file's range, and `body` is all that
// the client should read. The name becomes part of the test's name, so it has to be made of
// letters, digits or underscores.
struct FileAnswer {
  const char* name;
  std::string before;
  HTTP_BYTE_RANGE range;
  std::string body;
};

// ListeningQueue is a fixture already, so the parameter is added through WithParamInterface
// instead of TestWithParam, which would bring in a second Test base.
class FileChunk : public ListeningQueue, public ::testing::WithParamInterface<FileAnswer> {};

TEST_P(FileChunk, SendsTheRangeOfTheFile) {
  const int file = FileHolding("0123456789");
  LoopbackClient client(port_);
  client.Send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(AnswerFromFile(request->RequestId, file, GetParam().range, GetParam().before), NO_ERROR);
  ::close(file);
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, GetParam().body);
  // The length has to cover all chunks together: "head:" and the ten file bytes make 15.
  EXPECT_EQ(response->headers.at("content-length"), std::to_string(GetParam().body.size()));
}

// A range is a start and a length, not a start and an end: {2, 3} gives "234", and {7, 3} stops
// exactly at the last of the ten bytes. {10, 0} starts at the end of the file and is still valid,
// with an empty body.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FileChunk,
    ::testing::Values(FileAnswer{"Whole", "", {0, HTTP_BYTE_RANGE_TO_EOF}, "0123456789"},
                      FileAnswer{"FromAnOffsetToTheEnd", "", {4, HTTP_BYTE_RANGE_TO_EOF}, "456789"},
                      FileAnswer{"Middle", "", {2, 3}, "234"}, FileAnswer{"UpToTheLastByte", "", {7, 3}, "789"},
                      FileAnswer{"Empty", "", {10, 0}, ""},
                      FileAnswer{"AfterMemory", "head:", {0, HTTP_BYTE_RANGE_TO_EOF}, "head:0123456789"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListeningQueue, AFileRangePastItsEndOrNoFileClosesTheConnectionUnanswered) {
  const int file = FileHolding("0123456789");
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
  // The file has ten bytes. A start of 11 lies past the end, {5, 6} would stop at 11, and {0, 11}
  // asks for one byte too many. The folder opens like a file but has no bytes to send, and -1 is
  // no descriptor.
  const std::pair<int, HTTP_BYTE_RANGE> refused[] = {{file, {11, HTTP_BYTE_RANGE_TO_EOF}},
                                                     {file, {5, 6}},
                                                     {file, {0, 11}},
                                                     {folder, {0, HTTP_BYTE_RANGE_TO_EOF}},
                                                     {-1, {0, HTTP_BYTE_RANGE_TO_EOF}}};
  for (const auto& [descriptor, range] : refused) {
    // Each refusal closes its connection, so every case needs a new client.
    LoopbackClient client(port_);
    client.Send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
    PHTTP_REQUEST request = Receive();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(AnswerFromFile(request->RequestId, descriptor, range), ERROR_INVALID_PARAMETER) << range.StartingOffset;
    EXPECT_EQ(client.ReadToEnd(), "");
  }
  ::close(folder);
  ::close(file);
}

TEST_F(ListeningQueue, AFileLargerThanTheSocketTakesIsSentWholeAfterTheCallerLetItGo) {
  const std::string bytes = Pattern(4 << 20);
  LoopbackClient client(port_);
  // Both requests go out at once, so the second is already there while the file is being sent and
  // must not disturb it.
  AnswerWithWholeFile(client, "GET /f HTTP/1.1\r\nHost: x\r\n\r\nGET /g HTTP/1.1\r\nHost: x\r\n\r\n",
                      FileHolding(bytes));
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of 4 MiB on a failure;
  // the size is enough to tell a short body.
  EXPECT_TRUE(response->body == bytes) << response->body.size() << " bytes";
  // The connection goes on with the next request once the file has gone.
  PHTTP_REQUEST request = Receive();
  ASSERT_NE(request, nullptr);
  ExpectAnswerReaches(client, request->RequestId, "next");
}

struct RefusedRequest {
  const char* name;
  std::string bytes;
  int status;
};

class LayerRefusal : public ListeningQueue, public ::testing::WithParamInterface<RefusedRequest> {};

// Receive is not called here: the answer has to come from the layer without a server taking the
// request.
TEST_P(LayerRefusal, AnswersItselfAndCloses) {
  LoopbackClient client(port_);
  client.Send(GetParam().bytes);
  const auto response = client.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, GetParam().status);
  EXPECT_EQ(response->headers.at("connection"), "close");
  // Nothing may follow the refusal. Some cases send "GET /" after the head, which must not be
  // answered as a second request on the same connection.
  EXPECT_EQ(client.ReadToEnd(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LayerRefusal,
    ::testing::Values(
        RefusedRequest{"Garbage", "\x16\x03\x01 hello\r\n\r\n", 400}, RefusedRequest{"NoVersion", "GET /\r\n\r\n", 400},
        RefusedRequest{"ZeroInPath", "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        RefusedRequest{"InvalidUtf8Path", "GET /%C3%28 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        RefusedRequest{"AsteriskTarget", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        RefusedRequest{"BadLength", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        RefusedRequest{"TwoLengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                       400},
        RefusedRequest{"IdentityCoding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\nGET /", 400},
        RefusedRequest{"GzipCoding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /", 400},
        RefusedRequest{"ChunkedThenIdentity",
                       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400},
        RefusedRequest{"TwoCodingFields",
                       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                       400},
        RefusedRequest{"HugeHead", "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(20000, 'p') + "\r\n\r\n",
                       431},
        // The parser holds each read to the limit on its own, and takes the
        // fields it has whole: 30 KB of short fields came in reads below it.
        RefusedRequest{"HeadOfManyShortFields",
                       [] {
                         std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
                         // Adds numbered fields, from 8 bytes for X-0 upwards, until the request
                         // has reached 30000 bytes.
                         for (int i = 0; request.size() < 30000; ++i) request += "X-" + std::to_string(i) + ": 1\r\n";
                         return request + "\r\n";
                       }(),
                       431}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no queue or client, so it sets up the API, a session and a group by itself instead of
// using the fixture.
TEST(HttpApi, RefusesUrlsItCannotServe) {
  ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_2, HTTP_INITIALIZE_SERVER, nullptr), NO_ERROR);
  HTTP_SERVER_SESSION_ID session = 0;
  HTTP_URL_GROUP_ID group = 0;
  ASSERT_EQ(HttpCreateServerSession(HTTPAPI_VERSION_2, &session, 0), NO_ERROR);
  ASSERT_EQ(HttpCreateUrlGroup(session, &group, 0), NO_ERROR);
  // The ports -1 and 70000 lie outside 0 to 65535, the third and fifth URLs have a scheme other
  // than http, and the fourth names no port.
  for (const char16_t* url : {u"http://+:-1/", u"http://+:70000/", u"https://+:443/", u"http://+/", u"ftp://+:1/"})
    EXPECT_EQ(HttpAddUrlToUrlGroup(group, url, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(HttpCloseServerSession(session), NO_ERROR);
  EXPECT_EQ(HttpCloseUrlGroup(group), ERROR_INVALID_PARAMETER);  // went with its session
  HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
}

}  // namespace
}  // namespace platform::httpapi
