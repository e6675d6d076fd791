#pragma once
// One client connection of a request queue.
//
// While a connection waits for a request head the queue's head watch reports
// its socket to the thread waiting for a request, which reads and parses what
// came. Once a head is complete it is handed to the queue, and the thread that
// receives the request owns the socket until the response is sent: body and
// response are read and written on that thread as far as the socket allows
// at once, the rest of either on the queue's I/O thread (a body read so when
// the receiver asked for it overlapped). The thread that sends the answer then
// reads the next head itself when the client has sent it already; otherwise
// the connection goes back to the head watch, or is closed. Refusals and the
// linger before a close run asynchronously on the queue's I/O thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "platform/httpapi/HttpApi.h"
#include "platform/httpapi/MinimumRate.h"
#include "platform/httpapi/OutgoingAnswer.h"
#include "platform/httpapi/RequestHead.h"
#include "platform/httpapi/RequestLayout.h"

namespace platform::httpapi {

class RequestQueue;

struct ConnectionLimits {
  std::chrono::milliseconds idle{120000};  // waiting for (the rest of) a head
  std::chrono::milliseconds send{120000};  // waiting for the client to take a refusal or "100 Continue"
  // The pace a body must arrive at, and an answer be taken at, after a grace.
  MinimumRate body{PaceGrace(), 1024};
  MinimumRate answer{PaceGrace(), 1024};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RequestQueue& queue, boost::asio::ip::tcp::socket socket, HTTP_CONNECTION_ID id,
             const ConnectionLimits& limits);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  HTTP_CONNECTION_ID Id() const { return id_; }
  int NativeHandle() const { return fd_; }

  // Reads the next head and hands the request to the queue: at once on this
  // thread when it is there already, else once the head watch reported more.
  // Only while no other operation is pending.
  void ReadHead();
  // The head watch reported the socket: reads and parses what came.
  void ContinueHead();

  // Receiving thread, after the queue handed the request over.
  const ParsedRequest& Request() const { return *request_; }
  ULONG ReadBody(void* buffer, ULONG length, bool fill, ULONG* bytesReturned);
  // The same without waiting on the calling thread: `done` gets the status
  // and byte count, at once when the bytes are there, else on the I/O thread
  // once they came or the body fell below its minimum pace. The buffer must
  // live until then.
  using BodyCompletion = std::function<void(ULONG status, ULONG bytes)>;
  void ReadBodyLater(void* buffer, ULONG length, bool fill, BodyCompletion done);
  ULONG SendResponse(const HTTP_RESPONSE& response, ULONG* bytesSent);
  // Ends the connection without an answer.
  void Drop();

  // Any thread: breaks off every wait on the socket.
  void Abort();
  // I/O thread: closes the socket.
  void Close();
  // Aborts a head read, refusal or linger that has waited past its limit.
  // Any thread; the queue calls it now and then.
  void AbortIfOverdue(std::chrono::steady_clock::time_point now);

 private:
  enum class HeadProgress { kHandled, kNeedMore, kClosed };

  void OnHead(boost::beast::error_code error);
  // Waits for more of the head through the queue's head watch.
  void WatchForHead();
  void Refuse(const char* statusLine);
  void Linger();
  void FinishExchange(bool reuse);
  // I/O thread: sends what the client did not take at once as the socket
  // takes more, then goes on with the exchange.
  void SendRest(bool reuse);
  void ContinueRest(bool reuse);
  // I/O thread: takes the socket out of the reactor again once its
  // asynchronous operations have ended.
  void LeaveReactor();
  // Parses the next head from what is buffered and what the socket holds now.
  HeadProgress TryHeadNow();
  // What the socket holds now, without waiting.
  enum class Arrival { kBytes, kNothing, kClosed };
  Arrival ReceiveAvailable();
  // The socket under the I/O thread's asynchronous operations; while the
  // connection only waits for heads it is kept out of the I/O thread's
  // reactor, which would otherwise wake for every request.
  boost::asio::ip::tcp::socket& AsyncSocket();
  // A read of body bytes into a caller's buffer, over one or more arrivals.
  struct BodyRead {
    char* buffer;
    size_t length;
    bool fill;
    bool needInput = false;  // what is buffered is no whole piece of the body
    size_t got = 0;
    BodyCompletion done;  // a read that completes later
  };
  bool SendContinueIfAwaited();
  // Moves what is buffered and what the socket holds now into the read; its
  // status once it is over, none while it waits for more bytes.
  std::optional<ULONG> ContinueBody(BodyRead& read);
  // I/O thread: waits for the pending body read's bytes.
  void WaitForBody();
  void FinishBody(ULONG status);
  // The answer under way is judged by what the client has taken of it since it
  // began: the bytes its socket no longer holds, counted from the first. What
  // merely went into the socket proves nothing (the client may not read), and
  // what the client took arrives in steps as large as the window it opens, far
  // apart for a slow reader: judged only by what went since the last step, a
  // client reading 2 KiB/s was dropped before its window first opened.
  std::chrono::steady_clock::time_point AnswerDeadline();
  void SetDeadline(std::chrono::milliseconds limit);
  void SetDeadline(std::chrono::steady_clock::time_point deadline);
  void ClearDeadline();

  RequestQueue& queue_;
  boost::asio::ip::tcp::socket socket_;  // open once handed to the I/O thread's reactor
  boost::asio::ip::tcp protocol_;
  int fd_ = -1;
  const HTTP_CONNECTION_ID id_;
  ConnectionLimits limits_;  // the rates' clocks run per transfer
  boost::beast::flat_buffer buffer_;
  std::optional<OutgoingAnswer> outgoing_;  // an answer the client has not taken whole yet
  // Of that answer, read by the I/O thread's sweeps beside the thread that sends it.
  std::atomic<bool> answerPending_{false};
  std::atomic<std::chrono::steady_clock::rep> answerStart_{0};
  std::atomic<uint64_t> answerMoved_{0};  // into the socket
  size_t headBytes_ = 0;                  // of the head being read, those the parser took so far
  std::chrono::steady_clock::time_point bodyStart_;
  size_t bodyReceived_ = 0;  // bytes of the current request's body that came so far
  std::optional<BodyRead> pendingBody_;
  std::optional<RequestParser> parser_;
  std::optional<ParsedRequest> request_;
  std::string fallbackHost_;
  bool awaitsContinue_ = false;  // the client sent "Expect: 100-continue" and waits

  // When the pending head read, refusal or linger is overdue, in steady-clock
  // counts; kNoDeadline while the receiver holds the connection.
  static constexpr std::chrono::steady_clock::rep kNoDeadline = 0;
  std::atomic<std::chrono::steady_clock::rep> deadline_{kNoDeadline};

  std::mutex closeMutex_;  // Abort on any thread against Close on the I/O thread and AsyncSocket
  bool closed_ = false;
};

}  // namespace platform::httpapi
