#pragma once
// The kernel host's end of a device socket. Each connection is one file
// object: the listener asks `OpenFile` for a handler when a caller connects and
// then hands it every request of that connection on the connection's own
// thread, in order. A connection that drops gets cleanup and close as if the
// caller had closed its handle; stopping the listener drops every connection.

#include "platform/ipc/CallerMemory.h"
#include "platform/ipc/DeviceRequest.h"
#include "platform/ipc/UnixSocket.h"

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::ipc {

// The file object behind one connection.
class DeviceFileHandler {
 public:
  virtual ~DeviceFileHandler() = default;
  // Called for kCreate (first), kDeviceControl, kCleanup and kClose (last).
  // Exceptions become STATUS_UNSUCCESSFUL; they never end the host.
  virtual DeviceReply HandleRequest(const DeviceRequest& request) = 0;
};

// Who is calling: credentials from the socket and access to its memory.
struct DeviceCaller {
  PeerCredentials credentials;
  CallerMemory memory;
};

class DeviceListener {
 public:
  // Returns the handler of a new file object, or null to refuse the open
  // (the caller's create then fails with STATUS_NO_SUCH_DEVICE).
  using OpenFile = std::function<std::unique_ptr<DeviceFileHandler>(const DeviceCaller& caller)>;

  // Listens at `socketPath`; null when the socket cannot be made.
  static std::unique_ptr<DeviceListener> Start(const std::filesystem::path& socketPath, OpenFile openFile);

  // Stops accepting, drops every connection (cleanup and close reach their
  // handlers), joins every thread and removes the socket.
  ~DeviceListener();
  DeviceListener(const DeviceListener&) = delete;
  DeviceListener& operator=(const DeviceListener&) = delete;

  const std::filesystem::path& SocketPath() const { return socketPath_; }

 private:
  struct Connection;
  DeviceListener(std::filesystem::path socketPath, ListeningSocket listenSocket, FileDescriptor stopPipeRead,
                 FileDescriptor stopPipeWrite, OpenFile openFile);

  void AcceptLoop();
  void Serve(Connection& connection);
  void ReapFinished();

  std::filesystem::path socketPath_;
  ListeningSocket listenSocket_;
  FileDescriptor stopRead_;
  FileDescriptor stopWrite_;
  OpenFile openFile_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::thread acceptThread_;
};

}  // namespace platform::ipc
