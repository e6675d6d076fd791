#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "hardware/http/InterfaceHttpServer.h"

namespace hardware::network {

// Whether a request's "Host" names the interface: the address the connection
// came to, "localhost", or `announcedName`, the name its host is announced by on
// the link (a port after any of them). A page of another site whose name was
// made to point at the interface (DNS rebinding) comes under that site's name,
// and would have the interface's pages, settings and restart as its own. An
// empty host (HTTP/1.0) names whatever the client connected to.
bool NamesThisInterface(std::string_view host, const std::string& localAddress, const std::string& announcedName);

// The interface's HTTP server on a TCP port of its own, as an interface on the
// network serves its pages: one request per connection, each on a thread. A
// request under a name that is not the interface's is answered 421.
class NetworkHttpFront {
 public:
  // `announcedName` is asked for the name the interface is announced by.
  // Throws when the port cannot be taken.
  NetworkHttpFront(http::InterfaceHttpServer& server, std::uint16_t port,
                   std::function<std::string()> announcedName = {});
  // Stops taking connections, ends those open and joins their threads.
  ~NetworkHttpFront();
  NetworkHttpFront(const NetworkHttpFront&) = delete;
  NetworkHttpFront& operator=(const NetworkHttpFront&) = delete;

  // The port it serves (the one given, or the one taken for port 0).
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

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
  std::function<std::string()> announcedName_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards workers_
  std::vector<Worker> workers_;
  std::thread acceptor_thread_;
};

}  // namespace hardware::network
