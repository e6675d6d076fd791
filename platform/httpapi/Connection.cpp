#include "platform/httpapi/Connection.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <cerrno>
#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/httpapi/RequestHead.h"
#include "platform/httpapi/RequestQueue.h"
#include "platform/httpapi/ResponseHead.h"

namespace platform::httpapi {

namespace http = boost::beast::http;

namespace {

// How long a closing connection waits for the client to finish sending, so the
// last answer is not lost to a reset.
constexpr std::chrono::seconds kLingerTime{2};
// The most of its answers that waits in a connection's socket for the client
// to take it. The system would let a socket hold megabytes: a client that
// pipelines requests and never reads would be answered hundreds of times
// before its connection stops being served, and a crowd of them would keep
// the pool busy for seconds whenever they come.
constexpr int kMostUnsentAnswerBytes = 64 * 1024;

bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

// Sends all of `bytes`, waiting for the socket at most `timeout` at a time.
bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  OutgoingAnswer answer;
  answer.AddBytes(bytes.data(), bytes.size());
  for (;;) {
    switch (answer.SendWhatFits(fd)) {
      case OutgoingAnswer::Progress::kAll:
        return true;
      case OutgoingAnswer::Progress::kFailed:
        return false;
      case OutgoingAnswer::Progress::kWouldBlock:
        if (!WaitFor(fd, POLLOUT, timeout)) return false;
    }
  }
}

std::string MakeHostText(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const auto local = socket.local_endpoint(error);
  if (error) return "localhost";
  const auto address = local.address();
  const std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return text + ":" + std::to_string(local.port());
}

boost::asio::ip::tcp ProtocolOf(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const auto local = socket.local_endpoint(error);
  return !error && local.address().is_v6() ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4();
}

}  // namespace

Connection::Connection(RequestQueue& queue, boost::asio::ip::tcp::socket socket, HTTP_CONNECTION_ID id,
                       const ConnectionLimits& limits)
    : queue_(queue), socket_(std::move(socket)), protocol_(ProtocolOf(socket_)), id_(id), limits_(limits) {
  boost::system::error_code error;
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), error);
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kMostUnsentAnswerBytes,
               sizeof(kMostUnsentAnswerBytes));
  // The receiving thread's own reads and writes wait with poll and a limit.
  socket_.native_non_blocking(true, error);
  fallbackHost_ = MakeHostText(socket_);
  // Should the reactor not let go of it, the socket stays there and still works.
  const int released = socket_.release(error);
  fd_ = error ? socket_.native_handle() : released;
}

Connection::~Connection() {
  // A socket the reactor never took back is closed here; one it holds closes with it.
  if (!closed_ && !socket_.is_open() && fd_ >= 0) ::close(fd_);
}

boost::asio::ip::tcp::socket& Connection::AsyncSocket() {
  std::lock_guard lock(closeMutex_);
  if (!socket_.is_open() && !closed_) {
    boost::system::error_code ignored;
    socket_.assign(protocol_, fd_, ignored);
  }
  return socket_;
}

// Tries the head on the calling thread first: the client has often sent it
// already, and waiting for the head watch only to find it there would cost
// the request a thread switch.
void Connection::ReadHead() {
  parser_.emplace();
  ApplyHeadLimits(*parser_);
  request_.reset();
  headBytes_ = 0;
  // A complete head clears the limit again.
  SetDeadline(limits_.idle);
  ContinueHead();
}

void Connection::ContinueHead() {
  switch (TryHeadNow()) {
    case HeadProgress::kHandled:
      return;
    case HeadProgress::kClosed:
      return Drop();
    case HeadProgress::kNeedMore:
      return WatchForHead();
  }
}

void Connection::WatchForHead() {
  if (!queue_.WatchForHead(*this)) Drop();
}

void Connection::OnHead(boost::beast::error_code error) {
  if (error == http::error::header_limit) return Refuse("HTTP/1.1 431 Request Header Fields Too Large");
  if (error) {
    if (error.category() == http::make_error_code(http::error::bad_method).category())
      return Refuse("HTTP/1.1 400 Bad Request");
    return Drop();
  }
  ClearDeadline();
  bodyStart_ = std::chrono::steady_clock::now();
  bodyReceived_ = 0;
  request_ = MakeParsedRequest(parser_->get().base(), fallbackHost_);
  const auto expect = parser_->get()[http::field::expect];
  awaitsContinue_ = parser_->get().version() >= 11 && boost::beast::iequals(expect, "100-continue");
  if (!request_) return Refuse("HTTP/1.1 400 Bad Request");
  queue_.OnHeadReady(shared_from_this());
}

void Connection::Refuse(const char* statusLine) {
  auto answer =
      std::make_shared<std::string>(std::string(statusLine) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  SetDeadline(limits_.send);
  boost::asio::async_write(AsyncSocket(), boost::asio::buffer(*answer),
                           [self = shared_from_this(), answer](boost::beast::error_code error, size_t) {
                             if (error) return self->Close();
                             self->Linger();
                           });
}

void Connection::Linger() {
  auto& socket = AsyncSocket();
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  SetDeadline(kLingerTime);
  buffer_.clear();
  socket.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](boost::beast::error_code error, size_t) {
    if (error) return self->Close();
    self->Linger();  // more of what the client still sends; drop it
  });
}

void Connection::Close() {
  {
    std::lock_guard lock(closeMutex_);
    if (closed_) return;
    closed_ = true;
    if (socket_.is_open()) {
      boost::system::error_code ignored;
      socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    } else if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
  }
  queue_.OnClosed(this);
}

void Connection::Abort() {
  std::lock_guard lock(closeMutex_);
  if (!closed_) ::shutdown(fd_, SHUT_RDWR);
}

void Connection::Drop() {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

bool Connection::SendContinueIfAwaited() {
  // A client that waits for leave to send its body gets it once the body is
  // asked for; a request answered without reading it never sends it.
  if (!awaitsContinue_ || parser_->is_done()) return true;
  awaitsContinue_ = false;
  return SendAll(NativeHandle(), "HTTP/1.1 100 Continue\r\n\r\n", limits_.send);
}

ULONG Connection::ReadBody(void* buffer, ULONG length, bool fill, ULONG* bytesReturned) {
  *bytesReturned = 0;
  if (!SendContinueIfAwaited()) return ERROR_CONNECTION_INVALID;
  BodyRead read{static_cast<char*>(buffer), length, fill, false, 0, {}};
  for (;;) {
    const std::optional<ULONG> status = ContinueBody(read);
    *bytesReturned = static_cast<ULONG>(read.got);
    if (status) return *status;
    // Slower than the minimum pace: cut short.
    const auto left = limits_.body.Remaining(bodyStart_, bodyReceived_);
    if (left.count() == 0 || !WaitFor(NativeHandle(), POLLIN, left)) return ERROR_CONNECTION_INVALID;
  }
}

void Connection::ReadBodyLater(void* buffer, ULONG length, bool fill, BodyCompletion done) {
  if (!SendContinueIfAwaited()) return done(ERROR_CONNECTION_INVALID, 0);
  pendingBody_.emplace(BodyRead{static_cast<char*>(buffer), length, fill, false, 0, std::move(done)});
  if (const std::optional<ULONG> status = ContinueBody(*pendingBody_)) return FinishBody(*status);
  SetDeadline(limits_.body.Deadline(bodyStart_, bodyReceived_));
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->WaitForBody(); });
}

void Connection::WaitForBody() {
  AsyncSocket().async_wait(boost::asio::ip::tcp::socket::wait_read,
                           [self = shared_from_this()](boost::beast::error_code error) {
                             if (error) return self->FinishBody(ERROR_CONNECTION_INVALID);
                             if (const std::optional<ULONG> status = self->ContinueBody(*self->pendingBody_))
                               return self->FinishBody(*status);
                             self->SetDeadline(self->limits_.body.Deadline(self->bodyStart_, self->bodyReceived_));
                             self->WaitForBody();
                           });
}

void Connection::FinishBody(ULONG status) {
  ClearDeadline();
  LeaveReactor();
  BodyRead read = std::move(*pendingBody_);
  pendingBody_.reset();
  read.done(status, static_cast<ULONG>(read.got));
}

std::optional<ULONG> Connection::ContinueBody(BodyRead& read) {
  while (read.got < read.length && !parser_->is_done()) {
    if (read.got > 0 && !read.fill) break;
    if (read.needInput || buffer_.size() == 0) {
      const size_t before = buffer_.size();
      switch (ReceiveAvailable()) {
        case Arrival::kBytes:
          bodyReceived_ += buffer_.size() - before;
          break;
        case Arrival::kNothing:
          return std::nullopt;
        case Arrival::kClosed:
          return ERROR_CONNECTION_INVALID;  // cut short
      }
    }
    auto& body = parser_->get().body();
    body.data = read.buffer + read.got;
    body.size = read.length - read.got;
    body.more = true;
    boost::beast::error_code error;
    const size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    read.got = read.length - body.size;
    if (error && error != http::error::need_more && error != http::error::need_buffer) return ERROR_CONNECTION_INVALID;
    read.needInput = error == http::error::need_more || buffer_.size() == 0;
  }
  return read.got == 0 && parser_->is_done() ? ERROR_HANDLE_EOF : NO_ERROR;
}

namespace {

int FileOf(const HTTP_DATA_CHUNK& chunk) {
  return static_cast<int>(reinterpret_cast<intptr_t>(chunk.FromFileHandle.FileHandle));
}

// A file chunk's range, made whole against the file; none when the handle is
// no regular file or the range reaches past its end.
std::optional<HTTP_BYTE_RANGE> FileRange(const HTTP_DATA_CHUNK& chunk) {
  struct stat status {};
  if (::fstat(FileOf(chunk), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  HTTP_BYTE_RANGE range = chunk.FromFileHandle.ByteRange;
  if (range.StartingOffset > size) return std::nullopt;
  if (range.Length == HTTP_BYTE_RANGE_TO_EOF) range.Length = size - range.StartingOffset;
  if (range.Length > size - range.StartingOffset) return std::nullopt;
  return range;
}

// Each chunk's bytes, a file's range made whole against the file; none when a
// chunk is refused.
std::optional<std::vector<HTTP_BYTE_RANGE>> ChunkRanges(const HTTP_RESPONSE& response) {
  std::vector<HTTP_BYTE_RANGE> ranges;
  for (USHORT i = 0; i < response.EntityChunkCount; ++i) {
    const HTTP_DATA_CHUNK& chunk = response.pEntityChunks[i];
    if (chunk.DataChunkType == HttpDataChunkFromMemory) {
      if (chunk.FromMemory.pBuffer == nullptr && chunk.FromMemory.BufferLength != 0) return std::nullopt;
      ranges.push_back({0, chunk.FromMemory.BufferLength});
    } else if (chunk.DataChunkType == HttpDataChunkFromFileHandle) {
      const auto range = FileRange(chunk);
      if (!range) return std::nullopt;
      ranges.push_back(*range);
    } else {
      return std::nullopt;
    }
  }
  return ranges;
}

}  // namespace

ULONG Connection::SendResponse(const HTTP_RESPONSE& response, ULONG* bytesSent) {
  const auto ranges = ChunkRanges(response);
  if (!ranges) {
    Drop();
    return ERROR_INVALID_PARAMETER;
  }
  uint64_t bodyLength = 0;
  for (const auto& range : *ranges) bodyLength += range.Length;
  const bool hasBody = StatusAllowsBody(response.StatusCode);
  const bool reuse = parser_->is_done() && parser_->keep_alive() && !queue_.IsShutDown();
  const auto head = MakeResponseHead(response, ResponseFraming{hasBody, bodyLength, reuse});
  if (!head) {
    Drop();
    return ERROR_INVALID_PARAMETER;
  }
  OutgoingAnswer& answer = outgoing_.emplace();
  answerStart_ = std::chrono::steady_clock::now().time_since_epoch().count();
  answer.AddBytes(head->data(), head->size());
  if (hasBody && request_->verb != HttpVerbHEAD) {
    for (USHORT i = 0; i < response.EntityChunkCount; ++i) {
      const HTTP_DATA_CHUNK& chunk = response.pEntityChunks[i];
      if (chunk.DataChunkType == HttpDataChunkFromMemory)
        answer.AddBytes(chunk.FromMemory.pBuffer, chunk.FromMemory.BufferLength);
      else
        answer.AddFile(FileOf(chunk), (*ranges)[i].StartingOffset, (*ranges)[i].Length);
    }
  }
  const auto progress = answer.SendWhatFits(NativeHandle());
  // The answer is the layer's from here on, as the system's HTTP service
  // takes it into the kernel: the caller's thread goes back to its pool.
  if (bytesSent) *bytesSent = static_cast<ULONG>(head->size() + bodyLength);
  if (progress == OutgoingAnswer::Progress::kAll) {
    outgoing_.reset();
    FinishExchange(reuse);
    return NO_ERROR;
  }
  if (progress == OutgoingAnswer::Progress::kFailed || !answer.Keep()) {
    if (bytesSent) *bytesSent = 0;
    outgoing_.reset();
    FinishExchange(false);
    return ERROR_CONNECTION_INVALID;
  }
  answerMoved_ = answer.Moved();
  answerPending_ = true;
  SetDeadline(AnswerDeadline());
  boost::asio::post(socket_.get_executor(), [self = shared_from_this(), reuse] { self->SendRest(reuse); });
  return NO_ERROR;
}

void Connection::SendRest(bool reuse) {
  AsyncSocket().async_wait(boost::asio::ip::tcp::socket::wait_write,
                           [self = shared_from_this(), reuse](boost::beast::error_code error) {
                             if (error) return self->Close();
                             self->ContinueRest(reuse);
                           });
}

void Connection::ContinueRest(bool reuse) {
  switch (outgoing_->SendWhatFits(NativeHandle())) {
    case OutgoingAnswer::Progress::kFailed:
      return Close();
    case OutgoingAnswer::Progress::kWouldBlock:
      answerMoved_ = outgoing_->Moved();
      SetDeadline(AnswerDeadline());
      return SendRest(reuse);
    case OutgoingAnswer::Progress::kAll:
      break;
  }
  outgoing_.reset();
  answerPending_ = false;
  ClearDeadline();
  if (!reuse) return Linger();
  LeaveReactor();
  ReadHead();
}

void Connection::LeaveReactor() {
  std::lock_guard lock(closeMutex_);
  if (closed_ || !socket_.is_open()) return;
  boost::system::error_code error;
  const int released = socket_.release(error);
  if (!error) fd_ = released;
}

void Connection::FinishExchange(bool reuse) {
  if (reuse)
    ReadHead();
  else
    Linger();
}

Connection::HeadProgress Connection::TryHeadNow() {
  for (bool received = false;; received = true) {
    if (buffer_.size() > 0) {
      boost::beast::error_code error;
      const size_t taken = parser_->put(buffer_.data(), error);
      buffer_.consume(taken);
      headBytes_ += taken;
      // The parser holds only the bytes of each call to the limit, and takes
      // the fields it has whole: a head that came in several reads passed it
      // field by field.
      const bool done = parser_->is_header_done();
      if ((!error || error == http::error::need_more) &&
          (done ? headBytes_ > kHttpMaximumHeadBytes : headBytes_ + buffer_.size() >= kHttpMaximumHeadBytes))
        error = http::error::header_limit;
      if (done || (error && error != http::error::need_more)) {
        OnHead(error);
        return HeadProgress::kHandled;
      }
    }
    if (received) return HeadProgress::kNeedMore;
    switch (ReceiveAvailable()) {
      case Arrival::kBytes:
        break;
      case Arrival::kNothing:
        return HeadProgress::kNeedMore;
      case Arrival::kClosed:
        return HeadProgress::kClosed;
    }
  }
}

Connection::Arrival Connection::ReceiveAvailable() {
  const auto space = buffer_.prepare(16384);
  ssize_t received;
  do {
    received = ::recv(NativeHandle(), space.data(), space.size(), MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received > 0) {
    buffer_.commit(static_cast<size_t>(received));
    return Arrival::kBytes;
  }
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arrival::kNothing;
  return Arrival::kClosed;
}

void Connection::SetDeadline(std::chrono::milliseconds limit) { SetDeadline(std::chrono::steady_clock::now() + limit); }

void Connection::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline.time_since_epoch().count();
}

void Connection::ClearDeadline() { deadline_ = kNoDeadline; }

std::chrono::steady_clock::time_point Connection::AnswerDeadline() {
  const uint64_t moved = answerMoved_;
  int unacknowledged = 0;
  const uint64_t held =
      ::ioctl(NativeHandle(), SIOCOUTQ, &unacknowledged) == 0 ? static_cast<uint64_t>(unacknowledged) : moved;
  const std::chrono::steady_clock::time_point start{std::chrono::steady_clock::duration(answerStart_.load())};
  return limits_.answer.Deadline(start, moved > held ? moved - held : 0);
}

void Connection::AbortIfOverdue(std::chrono::steady_clock::time_point now) {
  const auto deadline = deadline_.load();
  if (deadline == kNoDeadline || now.time_since_epoch().count() <= deadline) return;
  std::lock_guard lock(closeMutex_);
  if (closed_) return;
  // The client may have taken more of an answer since it was last judged.
  if (answerPending_) {
    const auto renewed = AnswerDeadline();
    if (renewed > now) return SetDeadline(renewed);
  }
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace platform::httpapi
