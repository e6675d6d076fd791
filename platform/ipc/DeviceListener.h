#pragma once
// The kernel host's end of a device socket. Each connection is one file
// object: the listener asks `OpenFile` for a handler when a caller's create
// comes and then hands it every request of that connection, in order, one at a
// time. A connection that drops gets cleanup and close as if the caller had
// closed its handle; stopping the listener drops every connection.
//
// A program holds its connection as long as its handle, quietly between
// requests, and a driver may keep a request waiting long; yet many
// connections must neither take a thread each nor lock others out. So one
// thread waits on every connection that waits for a request (epoll), and a
// request is served on a thread of a bounded set (RequestWorkers) only while
// it is served; a thread that served a request waits briefly for the same
// connection's next, which a program usually sends at once. Limits, each with
// its reason:
// - A request must come whole within the time for a request: the create from
//   the connection on, every other from its first byte. A connection that has
//   not, or that stalls in the middle of one, is dropped; one that opened its
//   file and sends nothing is kept however long.
// - Connections at once, in all and from one process: a newcomer that finds no
//   place takes that of the connection that has waited longest for its create
//   (from the same process when that process has its share), so clients that
//   connect and say nothing never lock a program out. A newcomer that finds
//   every place held by open files is answered STATUS_INSUFFICIENT_RESOURCES,
//   before it asks, and let go.
// - Requests served at once, in all and for one process (RequestWorkers).
// - A reply the caller does not take within the time for a request drops the
//   connection.

#include "platform/ipc/CallerMemory.h"
#include "platform/ipc/DeviceRequest.h"
#include "platform/ipc/UnixSocket.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform::ipc {

// The file object behind one connection.
class DeviceFileHandler {
 public:
  virtual ~DeviceFileHandler() = default;
  // Called for kCreate (first), kDeviceControl, kCleanup and kClose (last),
  // one at a time, not always on the same thread.
  // Exceptions become STATUS_UNSUCCESSFUL; they never end the host.
  virtual DeviceReply HandleRequest(const DeviceRequest& request) = 0;
};

// Who is calling: credentials from the socket and access to its memory.
struct DeviceCaller {
  PeerCredentials credentials;
  CallerMemory memory;
};

struct DeviceListenerLimits {
  std::size_t connections = 1024;          // at once, in all
  std::size_t connectionsPerProcess = 64;  // at once, from one process
  std::size_t threads = 32;                // serving requests, in all
  std::size_t threadsPerProcess = 8;       // serving the requests of one process at once
  std::chrono::milliseconds requestTime{10000};
};

class DeviceListener {
 public:
  // Returns the handler of a new file object, or null to refuse the open
  // (the caller's create then fails with STATUS_NO_SUCH_DEVICE).
  using OpenFile = std::function<std::unique_ptr<DeviceFileHandler>(const DeviceCaller& caller)>;

  // Listens at `socketPath`; null when the socket or its threads cannot be made.
  static std::unique_ptr<DeviceListener> Start(const std::filesystem::path& socketPath, OpenFile openFile,
                                               const DeviceListenerLimits& limits = {});

  // Stops accepting, drops every connection (cleanup and close reach their
  // handlers), joins every thread and removes the socket.
  ~DeviceListener();
  DeviceListener(const DeviceListener&) = delete;
  DeviceListener& operator=(const DeviceListener&) = delete;

  const std::filesystem::path& SocketPath() const { return socketPath_; }

 private:
  class Reactor;
  explicit DeviceListener(std::filesystem::path socketPath);

  std::filesystem::path socketPath_;
  std::unique_ptr<Reactor> reactor_;
};

}  // namespace platform::ipc
