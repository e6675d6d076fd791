#pragma once
// One client connection of a request queue.
//
// While a connection waits for a request head it belongs to the queue's I/O
// thread, which reads and parses asynchronously. Once a head is complete it is
// handed to the queue, and the thread that receives the request owns the
// socket until the response is sent: body and response are read and written
// synchronously on that thread, which then reads the next head itself when the
// client has sent it already; otherwise the connection goes back to the I/O
// thread for the next head, or is closed.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "platform/httpapi/HttpApi.h"
#include "platform/httpapi/RequestHead.h"
#include "platform/httpapi/RequestLayout.h"

namespace platform::httpapi {

class RequestQueue;

struct ConnectionLimits {
  std::chrono::milliseconds idle{120000};  // waiting for (the rest of) a head
  std::chrono::milliseconds body{120000};  // waiting for each piece of a body
  std::chrono::milliseconds send{120000};  // waiting for the client to take a response
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RequestQueue& queue, boost::asio::ip::tcp::socket socket, HTTP_CONNECTION_ID id,
             const ConnectionLimits& limits);

  HTTP_CONNECTION_ID Id() const { return id_; }

  // Reads the next head and hands the request to the queue: at once on this
  // thread when it is there already, else when the I/O thread has it. Only
  // while no other operation is pending.
  void ReadHead();

  // Receiving thread, after the queue handed the request over.
  const ParsedRequest& Request() const { return *request_; }
  ULONG ReadBody(void* buffer, ULONG length, bool fill, ULONG* bytesReturned);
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
  void OnHead(boost::beast::error_code error);
  void Refuse(const char* statusLine);
  void Linger();
  void FinishExchange(bool reuse);
  // Parses the next head from what is buffered and what the socket holds now;
  // true when it is complete (or refused) and handled.
  bool TryHeadNow();
  // What the socket holds now, without waiting; false when nothing.
  bool ReceiveAvailable();
  bool ReceiveMore(std::chrono::milliseconds timeout);
  void SetDeadline(std::chrono::milliseconds limit);
  void ClearDeadline();
  int NativeHandle();

  RequestQueue& queue_;
  boost::asio::ip::tcp::socket socket_;
  const HTTP_CONNECTION_ID id_;
  const ConnectionLimits limits_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<ParsedRequest> request_;
  std::string fallbackHost_;
  bool awaitsContinue_ = false;  // the client sent "Expect: 100-continue" and waits

  // When the pending head read, refusal or linger is overdue, in steady-clock
  // counts; kNoDeadline while the receiver holds the connection.
  static constexpr std::chrono::steady_clock::rep kNoDeadline = 0;
  std::atomic<std::chrono::steady_clock::rep> deadline_{kNoDeadline};

  std::mutex closeMutex_;  // Abort on any thread against Close on the I/O thread
  bool closed_ = false;
};

}  // namespace platform::httpapi
