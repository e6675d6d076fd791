#pragma once
// One connection of a device socket as the protocol sees it: its socket, its
// caller, the request being gathered, and the file object its create opened.
// It answers one whole request at a time, on whichever thread has it.

#include <memory>

#include "platform/base/FileDescriptor.h"
#include "platform/ipc/DeviceListener.h"
#include "platform/ipc/RequestReader.h"

namespace platform::ipc {

class DeviceFileConnection {
 public:
  DeviceFileConnection(FileDescriptor socket, const PeerCredentials& credentials);
  // A file still open gets cleanup and close first.
  ~DeviceFileConnection();
  DeviceFileConnection(const DeviceFileConnection&) = delete;
  DeviceFileConnection& operator=(const DeviceFileConnection&) = delete;

  int Socket() const { return socket_.Get(); }
  pid_t Process() const { return caller_.credentials.pid; }
  RequestReader& Reader() { return reader_; }
  // Whether the create opened a file that has not been closed.
  bool IsOpen() const { return handler_ != nullptr; }

  // Answers the request the reader holds whole; false when the connection
  // ends with it (a refused create, a close, a reply the caller did not take).
  bool AnswerRequest(const DeviceListener::OpenFile& openFile);
  // The connection ends: an open file gets cleanup and close as if the caller
  // had closed its handle.
  void End();

 private:
  bool Create(const DeviceRequest& request, const DeviceListener::OpenFile& openFile);
  bool Reply(const DeviceReply& reply, const DeviceRequest& request, std::uint32_t outputLimit);

  FileDescriptor socket_;
  DeviceCaller caller_;
  RequestReader reader_;
  std::unique_ptr<DeviceFileHandler> handler_;
  bool cleanedUp_ = false;
};

}  // namespace platform::ipc
