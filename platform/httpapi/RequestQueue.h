#pragma once
// A request queue: the listening sockets of the URL groups bound to it, its
// connections, the requests waiting for a receiver, and the requests that a
// receiver holds until it has sent their response. One I/O thread per queue
// accepts, refuses and closes; the heads of waiting connections are read by
// the thread waiting for a request (one leads the watch, any others wait for
// it), and everything after the head runs on the receiver's thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/httpapi/Connection.h"
#include "platform/httpapi/HeadWatch.h"
#include "platform/httpapi/HttpApi.h"

namespace platform::httpapi {

class RequestQueue {
 public:
  RequestQueue();
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Starts listening for a URL group; port 0 picks a free one, stored in boundPort.
  ULONG Listen(HTTP_URL_GROUP_ID group, const boost::asio::ip::tcp::endpoint& endpoint, USHORT* boundPort);
  void StopListening(HTTP_URL_GROUP_ID group);
  void Shutdown();
  bool IsShutDown();
  // False when the queue could not get what it needs to watch its connections.
  bool IsUsable() const;

  // HTTP_NULL_ID takes the next request; the identifier of a request whose
  // head did not fit the buffer before takes that one again.
  ULONG Receive(HTTP_REQUEST_ID requestId, PHTTP_REQUEST buffer, ULONG length, ULONG* bytesReturned);
  ULONG ReceiveBody(HTTP_REQUEST_ID requestId, ULONG flags, PVOID buffer, ULONG length, ULONG* bytesReturned);
  // ERROR_IO_PENDING once the read is under way: `done` gets its result.
  ULONG ReceiveBodyLater(HTTP_REQUEST_ID requestId, ULONG flags, PVOID buffer, ULONG length,
                         Connection::BodyCompletion done);
  ULONG Send(HTTP_REQUEST_ID requestId, const HTTP_RESPONSE& response, ULONG* bytesSent);

  // From connections.
  void OnHeadReady(std::shared_ptr<Connection> connection);
  bool WatchForHead(Connection& connection);
  void OnClosed(Connection* connection);

 private:
  void Accept(boost::asio::ip::tcp::acceptor& acceptor);
  // Now and then, on the I/O thread: ends the waits of connections that are overdue.
  void Sweep();
  // A receiver that leads: waits for watched connections and reads what came,
  // which puts complete heads in waiting_.
  void LeadHeadWatch();
  // On the I/O thread while no receiver leads, so that refusals, closes and
  // heads still move: reads what watched connections have now.
  void PassOverHeads();
  std::shared_ptr<Connection> InFlight(HTTP_REQUEST_ID requestId);
  void Forget(HTTP_REQUEST_ID requestId);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  const ConnectionLimits limits_;
  boost::asio::steady_timer sweepTimer_;
  bool closing_ = false;  // I/O thread only: no more sweeps

  HeadWatch headWatch_;
  std::mutex mutex_;
  std::condition_variable headReady_;
  // Set under mutex_; read without it by every send, which must not wait for receivers.
  std::atomic<bool> shutDown_{false};
  bool watchLed_ = false;  // a receiver waits on the head watch: this one
  std::thread::id watchLeader_;
  HTTP_CONNECTION_ID nextConnectionId_ = 1;
  std::map<HTTP_URL_GROUP_ID, std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
  std::deque<std::shared_ptr<Connection>> waiting_;  // heads read, not yet received

  // Apart from the rest, so answering never waits for the I/O thread or a receiver.
  std::mutex inFlightMutex_;
  HTTP_REQUEST_ID nextRequestId_ = 1;
  std::unordered_map<HTTP_REQUEST_ID, std::shared_ptr<Connection>> inFlight_;

  std::thread ioThread_;  // last: started when everything else exists
};

}  // namespace platform::httpapi
