#include "hardware/network/NetworkHttpFront.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace hardware::network {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::uint64_t kBodyLimit = 1 << 20;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  return text;
}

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
    std::string rest = target.substr(question + 1);
    for (std::size_t start = 0; start <= rest.size();) {
      const std::size_t end = std::min(rest.find('&', start), rest.size());
      const std::string pair = rest.substr(start, end - start);
      const std::size_t equals = pair.find('=');
      if (!pair.empty()) {
        request.query[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
      }
      start = end + 1;
    }
  }
  for (const auto& field : message) {
    request.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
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
  bool ended = false;
  std::atomic<bool> finished{false};
};

NetworkHttpFront::NetworkHttpFront(http::InterfaceHttpServer& server, std::uint16_t port)
    : server_(server), acceptor_(io_, tcp::endpoint(tcp::v4(), port)) {
  acceptor_thread_ = std::thread([this] { Accept(); });
}

NetworkHttpFront::~NetworkHttpFront() {
  stopping_ = true;
  // Wakes the blocking accept and every blocking read.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  acceptor_thread_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Worker& worker : workers_) {
      ::shutdown(worker.connection->socket.native_handle(), SHUT_RDWR);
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
  if (request) {
    server_.Handle(std::move(*request), [connection](http::DeviceResponse answer) {
      std::lock_guard<std::mutex> lock(connection->mutex);
      connection->answer = std::move(answer);
      connection->answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(connection->mutex);
    connection->answered.wait(lock, [&] { return connection->answer || connection->ended; });
    if (!connection->answer) {
      return;
    }
    response = std::move(*connection->answer);
  }
  beast::http::response<beast::http::string_body> reply(static_cast<beast::http::status>(response.status),
                                                        message.version());
  for (const auto& [name, value] : response.headers) {
    reply.set(name, value);
  }
  reply.set(beast::http::field::connection, "close");
  reply.body() = std::move(response.body);
  reply.prepare_payload();
  beast::http::write(connection->socket, reply, error);
  connection->socket.shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace hardware::network
