#include "platform/httpapi/RequestQueue.h"

#include <cstddef>
#include <future>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/httpapi/RequestLayout.h"
#include "platform/threadpool/ThreadPool.h"

namespace platform::httpapi {

namespace {

// How often overdue connections are looked for; a limit is kept to within this.
constexpr std::chrono::milliseconds kSweepInterval{1000};
// How soon the I/O thread reads what came while no receiver watches for heads.
constexpr std::chrono::milliseconds kUnwatchedSweepInterval{20};
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

}  // namespace

RequestQueue::RequestQueue() : work_(io_.get_executor()), sweepTimer_(io_), ioThread_([this] { io_.run(); }) {
  boost::asio::post(io_, [this] { Sweep(); });
}

void RequestQueue::Sweep() {
  // A wait that had already ended when the destructor cancelled it comes back
  // without an error: it must not start another.
  if (closing_) return;
  bool led;
  {
    std::lock_guard lock(mutex_);
    led = watchLed_;
  }
  // A server keeps a receive pending, which watches; without one the I/O
  // thread looks in often, and a sleeping service wakes once a second.
  sweepTimer_.expires_after(led ? kSweepInterval : kUnwatchedSweepInterval);
  sweepTimer_.async_wait([this](boost::system::error_code error) {
    if (error) return;
    std::vector<std::shared_ptr<Connection>> open;
    bool led;
    {
      std::lock_guard lock(mutex_);
      for (auto& [raw, connection] : connections_) open.push_back(connection);
      led = watchLed_;
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& connection : open) connection->AbortIfOverdue(now);
    open.clear();
    if (!led) PassOverHeads();
    Sweep();
  });
}

RequestQueue::~RequestQueue() {
  Shutdown();
  boost::asio::post(io_, [this] {
    closing_ = true;
    sweepTimer_.cancel();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      for (auto& [raw, connection] : connections_) open.push_back(connection);
    }
    for (auto& connection : open) connection->Close();
  });
  work_.reset();
  ioThread_.join();
  // Connections that a receiver never answered still hold sockets of io_.
  inFlight_.clear();
  waiting_.clear();
  connections_.clear();
  acceptors_.clear();
}

ULONG RequestQueue::Listen(HTTP_URL_GROUP_ID group, const boost::asio::ip::tcp::endpoint& endpoint, USHORT* boundPort) {
  auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(io_);
  boost::system::error_code error;
  acceptor->open(endpoint.protocol(), error);
  if (!error) acceptor->set_option(boost::asio::socket_base::reuse_address(true), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) return ERROR_SHARING_VIOLATION;
  *boundPort = acceptor->local_endpoint().port();
  std::lock_guard lock(mutex_);
  if (shutDown_ || acceptors_.count(group)) return ERROR_ALREADY_EXISTS;
  auto& stored = acceptors_[group];
  stored = std::move(acceptor);
  boost::asio::post(io_, [this, listening = stored.get()] { Accept(*listening); });
  return NO_ERROR;
}

void RequestQueue::Accept(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
    if (error == boost::asio::error::operation_aborted || !acceptor.is_open()) return;
    if (error) {
      // Out of descriptors, say: try again a little later instead of spinning.
      auto pause = std::make_shared<boost::asio::steady_timer>(io_, kAcceptRetryDelay);
      pause->async_wait([this, &acceptor, pause](boost::system::error_code waitError) {
        if (!waitError && acceptor.is_open()) Accept(acceptor);
      });
      return;
    }
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      if (shutDown_) return;
      connection = std::make_shared<Connection>(*this, std::move(socket), nextConnectionId_++, limits_);
      connections_[connection.get()] = connection;
    }
    connection->ReadHead();
    Accept(acceptor);
  });
}

void RequestQueue::StopListening(HTTP_URL_GROUP_ID group) {
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  {
    std::lock_guard lock(mutex_);
    auto found = acceptors_.find(group);
    if (found == acceptors_.end()) return;
    acceptor = std::move(found->second);
    acceptors_.erase(found);
  }
  // The acceptor belongs to the I/O thread; close and free it there.
  std::promise<void> closed;
  boost::asio::post(io_, [&] {
    acceptor.reset();
    closed.set_value();
  });
  closed.get_future().wait();
}

void RequestQueue::Shutdown() {
  std::vector<HTTP_URL_GROUP_ID> groups;
  std::vector<std::shared_ptr<Connection>> open;
  std::deque<std::shared_ptr<Connection>> unreceived;
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    shutDown_ = true;
    for (const auto& [group, acceptor] : acceptors_) groups.push_back(group);
    for (auto& [raw, connection] : connections_) open.push_back(connection);
    unreceived.swap(waiting_);
  }
  headReady_.notify_all();
  headWatch_.Release();
  for (HTTP_URL_GROUP_ID group : groups) StopListening(group);
  // Breaks off reads of heads and every body read or send of a receiver.
  for (auto& connection : open) connection->Abort();
  for (auto& connection : unreceived) connection->Drop();
}

bool RequestQueue::IsShutDown() { return shutDown_.load(); }

void RequestQueue::OnHeadReady(std::shared_ptr<Connection> connection) {
  bool leaderElsewhere = false;
  {
    std::lock_guard lock(mutex_);
    if (!shutDown_) {
      waiting_.push_back(std::move(connection));
      leaderElsewhere = watchLed_ && watchLeader_ != std::this_thread::get_id();
    }
  }
  if (connection) return connection->Drop();
  // Woken after the lock is let go, so the receiver does not wake only to wait for it.
  if (leaderElsewhere) headWatch_.Nudge();
  headReady_.notify_one();
}

bool RequestQueue::WatchForHead(Connection& connection) {
  return headWatch_.Watch(connection.NativeHandle(), &connection);
}

void RequestQueue::LeadHeadWatch() {
  void* ready[16];
  // A connection stays in connections_ while it is watched: only the thread
  // the watch reported it to closes it.
  const size_t count = headWatch_.Wait(ready, std::size(ready));
  for (size_t i = 0; i < count; ++i) static_cast<Connection*>(ready[i])->ContinueHead();
}

void RequestQueue::PassOverHeads() {
  void* ready[16];
  while (const size_t count = headWatch_.Poll(ready, std::size(ready))) {
    for (size_t i = 0; i < count; ++i) static_cast<Connection*>(ready[i])->ContinueHead();
  }
}

bool RequestQueue::IsUsable() const { return headWatch_.IsOpen(); }

void RequestQueue::OnClosed(Connection* connection) {
  std::shared_ptr<Connection> last;
  std::lock_guard lock(mutex_);
  auto found = connections_.find(connection);
  if (found != connections_.end()) {
    last = std::move(found->second);
    connections_.erase(found);
  }
}

ULONG RequestQueue::Receive(HTTP_REQUEST_ID requestId, PHTTP_REQUEST buffer, ULONG length, ULONG* bytesReturned) {
  std::shared_ptr<Connection> connection;
  if (requestId != HTTP_NULL_ID) {
    // A request whose head did not fit the caller's buffer before.
    connection = InFlight(requestId);
    if (!connection) return ERROR_CONNECTION_INVALID;
  } else {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (shutDown_) return ERROR_OPERATION_ABORTED;
        if (!waiting_.empty()) break;
        if (watchLed_) {
          headReady_.wait(lock);
          continue;
        }
        watchLed_ = true;
        watchLeader_ = std::this_thread::get_id();
        lock.unlock();
        LeadHeadWatch();
        lock.lock();
        watchLed_ = false;
        // Another receiver takes the lead, or one of the heads found.
        headReady_.notify_one();
      }
      connection = std::move(waiting_.front());
      waiting_.pop_front();
      // With nothing else waiting, the next receive may as well wait on this
      // thread once it has answered, instead of waking another to wait.
      if (waiting_.empty()) KeepNextThreadpoolSubmission();
    }
    std::lock_guard lock(inFlightMutex_);
    requestId = nextRequestId_++;
    inFlight_[requestId] = connection;
  }
  const ULONG needed = RequestLayoutSize(connection->Request());
  if (bytesReturned) *bytesReturned = needed;
  if (buffer == nullptr || needed > length) {
    // As the system does: the identifier goes into the buffer, so the caller
    // can receive the same request again into one of the size reported.
    if (buffer != nullptr && length >= offsetof(HTTP_REQUEST, RequestId) + sizeof(HTTP_REQUEST_ID)) {
      buffer->RequestId = requestId;
      return ERROR_MORE_DATA;
    }
    Forget(requestId);
    connection->Drop();
    return ERROR_MORE_DATA;
  }
  LayOutRequest(connection->Request(), requestId, connection->Id(), buffer);
  return NO_ERROR;
}

void RequestQueue::Forget(HTTP_REQUEST_ID requestId) {
  std::lock_guard lock(inFlightMutex_);
  inFlight_.erase(requestId);
}

std::shared_ptr<Connection> RequestQueue::InFlight(HTTP_REQUEST_ID requestId) {
  std::lock_guard lock(inFlightMutex_);
  auto found = inFlight_.find(requestId);
  return found == inFlight_.end() ? nullptr : found->second;
}

ULONG RequestQueue::ReceiveBody(HTTP_REQUEST_ID requestId, ULONG flags, PVOID buffer, ULONG length,
                                ULONG* bytesReturned) {
  ULONG ignored = 0;
  if (!bytesReturned) bytesReturned = &ignored;
  *bytesReturned = 0;
  auto connection = InFlight(requestId);
  if (!connection) return ERROR_CONNECTION_INVALID;
  if (buffer == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  return connection->ReadBody(buffer, length, (flags & HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER) != 0,
                              bytesReturned);
}

ULONG RequestQueue::ReceiveBodyLater(HTTP_REQUEST_ID requestId, ULONG flags, PVOID buffer, ULONG length,
                                     Connection::BodyCompletion done) {
  auto connection = InFlight(requestId);
  if (!connection) return ERROR_CONNECTION_INVALID;
  if (buffer == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  connection->ReadBodyLater(buffer, length, (flags & HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER) != 0,
                            std::move(done));
  return ERROR_IO_PENDING;
}

ULONG RequestQueue::Send(HTTP_REQUEST_ID requestId, const HTTP_RESPONSE& response, ULONG* bytesSent) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(inFlightMutex_);
    auto found = inFlight_.find(requestId);
    if (found == inFlight_.end()) return ERROR_CONNECTION_INVALID;
    connection = std::move(found->second);
    inFlight_.erase(found);
  }
  return connection->SendResponse(response, bytesSent);
}

}  // namespace platform::httpapi
