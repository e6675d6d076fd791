/*
 * Accepts HTTP connections on a TCP port and serves one request on each. The acceptor thread
 * starts a worker for every connection it keeps; there Serve reads the request, checks its host
 * name, hands it to the InterfaceHttpServer and sleeps until the answer or the destructor wakes
 * it. The worker, the list and the answer callback share the Connection, so a late answer still
 * finds it. mutex_ guards the list of workers, and each Connection has a mutex for its answer.
 * Finished workers are joined when the next connection arrives, the rest in the destructor.
 */
#include "hardware/network/NetworkHttpFront.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace hardware::network {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

namespace {

// 1 MiB; a longer body fails the read in Serve, which then ends without a reply.
constexpr std::uint64_t kBodyLimit = 1 << 20;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  return text;
}

// "a%20b+c" becomes "a b c". A percent sign without two hex digits after it is kept, so "100%"
// stays as it is.
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both digits were checked above, so stoi cannot throw here.
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The pairs of "a=1&b=2", percent-decoded when `decode` is set.
std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& text, bool decode) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The start may equal the size, as after the last "&" of "a=1&": that gives an empty pair, which
  // is skipped, and the next start ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (!pair.empty()) {
      std::string name = pair.substr(0, equals);
      // Only the first "=" separates, so "a=b=c" gives "b=c"; a name without one gets an empty
      // value.
      std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
      // Decoding comes after the split, so an encoded "&" or "=" stays part of its name or value.
      pairs.emplace_back(decode ? PercentDecoded(name) : name, decode ? PercentDecoded(value) : value);
    }
    start = end + 1;
  }
  return pairs;
}

// Gives none for a target that does not begin with a slash, such as "*"; Serve then answers 400.
std::optional<http::DeviceRequest> ToDeviceRequest(const beast::http::request<beast::http::string_body>& message) {
  http::DeviceRequest request;
  request.method = std::string(message.method_string());
  const std::string target(message.target());
  if (target.empty() || target[0] != '/') {
    return std::nullopt;
  }
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    for (auto& [name, value] : SplitPairs(target.substr(question + 1), false)) {
      // The query stays percent-encoded, and of a repeated name the last value wins; a form's
      // fields keep repeats.
      request.query[name] = std::move(value);
    }
  }
  for (const auto& field : message) {
    // Names are stored in lower case, so a lookup does not depend on how the client spelled them.
    request.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  }
  // A form's fields, as the host's proxy hands them on: the interface's own
  // page writes its settings so.
  const std::string type = Lower(std::string(message[beast::http::field::content_type]));
  // Matches the beginning only, as a charset may follow the type.
  if (type.starts_with("application/x-www-form-urlencoded")) {
    request.fields = SplitPairs(message.body(), true);
  }
  return request;
}

}  // namespace

// One accepted connection; its socket is shut down to end it early.
struct NetworkHttpFront::Connection {
  explicit Connection(tcp::socket socket) : socket(std::move(socket)) {}
  tcp::socket socket;
  std::mutex mutex;  // guards answer and ended
  std::condition_variable answered;
  std::optional<http::DeviceResponse> answer;
  // Set by the destructor, so that a worker waiting for an answer gives up.
  bool ended = false;
  std::atomic<bool> finished{false};
};

// Drops the port, then one final dot, then case: "Studio.local.:8080" is compared as
// "studio.local". The announced name is compared as given, so it must come in lower case; an empty
// one matches nothing.
bool NamesThisInterface(std::string_view host, const std::string& localAddress, const std::string& announcedName) {
  if (host.empty()) {
    return true;
  }
  const std::size_t colon = host.rfind(':');
  // Only digits after the last colon make a port, so "[::1]" stays whole.
  if (colon != std::string_view::npos && host.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  const std::string name = Lower(std::string(host));
  return name == "localhost" || name == localAddress || (!announcedName.empty() && name == announcedName);
}

NetworkHttpFront::NetworkHttpFront(http::InterfaceHttpServer& server, std::uint16_t port,
                                   std::function<std::string()> announcedName)
    : server_(server), announcedName_(std::move(announcedName)), acceptor_(io_, tcp::endpoint(tcp::v4(), port)) {
  acceptor_thread_ = std::thread([this] { Accept(); });
}

NetworkHttpFront::~NetworkHttpFront() {
  // Set before the shutdown, so that the accept it wakes finds the flag and leaves its loop.
  stopping_ = true;
  // Wakes the blocking accept and every blocking read.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  // From here on no worker can be added, so the sweep below reaches them all.
  acceptor_thread_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Worker& worker : workers_) {
      ::shutdown(worker.connection->socket.native_handle(), SHUT_RDWR);
      // Without this lock a worker that has just tested its condition but not yet gone to sleep
      // could miss the wake-up.
      std::lock_guard<std::mutex> connectionLock(worker.connection->mutex);
      worker.connection->ended = true;
      worker.connection->answered.notify_all();
    }
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    worker.thread.join();
  }
}

// The caller must hold mutex_. Unfinished workers move to the front, and those behind them are
// past Serve, so joining them takes next to no time.
void NetworkHttpFront::JoinFinished() {
  auto finished = std::partition(workers_.begin(), workers_.end(),
                                 [](const Worker& worker) { return !worker.connection->finished; });
  for (auto worker = finished; worker != workers_.end(); ++worker) {
    worker->thread.join();
  }
  workers_.erase(finished, workers_.end());
}

void NetworkHttpFront::Accept() {
  while (!stopping_) {
    boost::system::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    if (error) {
      if (stopping_) {
        return;
      }
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    std::lock_guard<std::mutex> lock(mutex_);
    // The destructor has begun: returning drops the Connection, which closes the socket.
    if (stopping_) {
      return;
    }
    JoinFinished();
    workers_.push_back({connection, std::thread([this, connection] {
                          Serve(connection);
                          connection->finished = true;
                        })});
  }
}

void NetworkHttpFront::Serve(const std::shared_ptr<Connection>& connection) {
  beast::flat_buffer buffer;
  beast::http::request_parser<beast::http::string_body> parser;
  parser.body_limit(kBodyLimit);
  boost::system::error_code error;
  beast::http::read(connection->socket, buffer, parser, error);
  if (error) {
    return;
  }
  const beast::http::request<beast::http::string_body>& message = parser.get();
  std::optional<http::DeviceRequest> request = ToDeviceRequest(message);
  http::DeviceResponse response{400, {}, "Bad request\n"};
  // The address this connection came in on, so a client may also name the interface by its IP
  // address.
  const auto local = connection->socket.local_endpoint(error);
  const std::string localAddress = error ? std::string() : local.address().to_string();
  const auto host = message[beast::http::field::host];
  if (request && !NamesThisInterface(std::string_view(host.data(), host.size()), localAddress,
                                     announcedName_ ? announcedName_() : std::string())) {
    response = {421, {{"Content-Type", "text/plain"}}, "This interface does not serve that host name\n"};
  } else if (request) {
    // connection->mutex is not held during this call, so the answer may come before Handle returns
    // as well as later from another thread.
    server_.Handle(std::move(*request), [connection](http::DeviceResponse answer) {
      std::lock_guard<std::mutex> lock(connection->mutex);
      connection->answer = std::move(answer);
      connection->answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(connection->mutex);
    // The condition is tested before sleeping, so an answer that is already there is not waited
    // for.
    connection->answered.wait(lock, [&] { return connection->answer || connection->ended; });
    // Woken by the destructor, which has shut the socket down, so there is nobody to reply to.
    if (!connection->answer) {
      return;
    }
    // The lock is released at the end of this block, before the write, which may block.
    response = std::move(*connection->answer);
  }
  beast::http::response<beast::http::string_body> reply(static_cast<beast::http::status>(response.status),
                                                        message.version());
  for (const auto& [name, value] : response.headers) {
    reply.set(name, value);
  }
  // Set after the answer's own headers, so it replaces a Connection header among them.
  reply.set(beast::http::field::connection, "close");
  reply.body() = std::move(response.body);
  // Works out the Content-Length from the body, so the body must be in place.
  reply.prepare_payload();
  beast::http::write(connection->socket, reply, error);
  // The list may keep the Connection, and so the open socket, until the next one arrives; the
  // shutdown tells the client now that the reply is over.
  connection->socket.shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace hardware::network
