#pragma once
// Every symbolic link the drivers create becomes a device socket in the root
// (mode 0600); each connection to it is a file object of the link's device.
// Sockets are made and removed on a thread of their own: links come and go
// while the driver holds its locks, and dropping a socket's connections calls
// back into the driver.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/DeviceListener.h"
#include "platform/kernel/IoManager.h"

namespace kernelhost {

class DeviceSockets {
 public:
  // `requestTime`: how long a program has to send a request whole.
  DeviceSockets(platform::kernel::IoManager& io, std::chrono::milliseconds requestTime);
  ~DeviceSockets();
  DeviceSockets(const DeviceSockets&) = delete;
  DeviceSockets& operator=(const DeviceSockets&) = delete;

  // Returns once every link change announced so far has reached the root.
  void Flush();

 private:
  struct Change {
    std::u16string name;
    bool created;
  };
  void Run();
  void Apply(const Change& change);

  platform::kernel::IoManager& io_;
  const std::chrono::milliseconds requestTime_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Change> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::map<std::u16string, std::unique_ptr<platform::ipc::DeviceListener>> listeners_;
  std::thread thread_;
};

}  // namespace kernelhost
