#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "hardware/http/InterfaceHttpServer.h"

namespace hardware::network {

// The interface's HTTP server on a TCP port of its own, as an interface on the
// network serves its pages: one request per connection, each on a thread.
class NetworkHttpFront {
 public:
  // Throws when the port cannot be taken.
  NetworkHttpFront(http::InterfaceHttpServer& server, std::uint16_t port);
  // Stops taking connections, ends those open and joins their threads.
  ~NetworkHttpFront();
  NetworkHttpFront(const NetworkHttpFront&) = delete;
  NetworkHttpFront& operator=(const NetworkHttpFront&) = delete;

 private:
  struct Connection;
  struct Worker {
    std::shared_ptr<Connection> connection;
    std::thread thread;
  };

  void Accept();
  void Serve(const std::shared_ptr<Connection>& connection);
  // Under mutex_: joins the threads whose connection has ended.
  void JoinFinished();

  http::InterfaceHttpServer& server_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards workers_
  std::vector<Worker> workers_;
  std::thread acceptor_thread_;
};

}  // namespace hardware::network
