#pragma once
// A stand-in for the driver's control device in this test process: it answers
// the five control requests over the real device socket, writes messages into
// the rings the client registered (through the shared memory the client
// allocated) and signals the client's events, the way the kernel host does.

#include "WDM/public/ControlRecords.h"
#include "platform/ipc/DeviceListener.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/SharedMemory.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace driver_common_testing {

class FakeControlDevice {
 public:
  FakeControlDevice();
  ~FakeControlDevice();

  // Registers a service and tells every ring the new count.
  void AddService(std::uint32_t id, const std::string& className);
  void RemoveService(std::uint32_t id);
  // Writes messages into every ring; with `signal` false the event is not set.
  void Post(std::uint32_t type, std::vector<std::uint32_t> payload, bool signal = true);
  void Signal();

  int RegisteredRings();
  int OpenFiles();
  void WaitForOpenFiles(int count);

 private:
  struct Ring {
    std::unique_ptr<platform::ipc::SharedEvent> event;
    std::unique_ptr<platform::ipc::CallerSharedMapping> slots;
    std::unique_ptr<platform::ipc::CallerSharedMapping> writeOffset;
    std::uint32_t size;
    void* file;
  };
  class File;

  NTSTATUS Control(File& file, const platform::ipc::DeviceRequest& request);
  void DropFile(File& file);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, std::string>> services_;
  std::vector<Ring> rings_;
  int openFiles_ = 0;
  std::uint32_t nextConnection_ = 1001;
  std::unique_ptr<platform::ipc::DeviceListener> listener_;
};

}  // namespace driver_common_testing
