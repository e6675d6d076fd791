/*
 * Gives each device link a socket and turns the requests on its connections into calls on the I/O
 * manager. The link listener only queues a change; one thread applies the changes in order, so
 * whoever makes a link does not wait for its socket unless it calls Flush. The queue and the busy
 * and stopping flags are shared under one lock, which is released while a change is applied.
 */
#include "kernelhost/DeviceSockets.h"

#include <vector>

#include "kernelhost/IpcCallerProcess.h"
#include "platform/ipc/ObjectNames.h"
#include "platform/kernel/DebugPrint.h"

namespace kernelhost {
namespace {

using platform::ipc::DeviceReply;
using platform::ipc::DeviceRequest;
using platform::ipc::RequestKind;

// One connection: one file object of the device.
class DeviceFile final : public platform::ipc::DeviceFileHandler {
 public:
  DeviceFile(platform::kernel::IoManager& io, std::u16string device, pid_t pid)
      : io_(io), device_(std::move(device)), caller_(pid) {}

  ~DeviceFile() override {
    if (file_) {
      io_.Cleanup(file_, &caller_);
      io_.Close(file_, &caller_);
    }
  }

  DeviceReply HandleRequest(const DeviceRequest& request) override {
    // Ends the caller's request on every return path, after the reply has been built.
    struct RequestEnd {
      IpcCallerProcess& caller;
      ~RequestEnd() { caller.EndRequest(); }
    } requestEnd{caller_};
    switch (request.kind) {
      case RequestKind::kCreate:
        // A second create would overwrite the open file object and lose it, so it is refused.
        if (file_) return {STATUS_INVALID_DEVICE_REQUEST, 0, {}, {}};
        return {io_.Open(device_, &caller_, &file_), 0, {}, {}};
      case RequestKind::kDeviceControl:
        return DeviceControl(request);
      case RequestKind::kCleanup:
        if (file_ && !cleanedUp_) io_.Cleanup(file_, &caller_);
        cleanedUp_ = true;
        return {STATUS_SUCCESS, 0, {}, {}};
      case RequestKind::kClose:
        if (file_) {
          if (!cleanedUp_) io_.Cleanup(file_, &caller_);
          // The member is cleared as the file is closed, so the destructor finds null and does not
          // close it again.
          io_.Close(std::exchange(file_, nullptr), &caller_);
        }
        return {STATUS_SUCCESS, 0, {}, {}};
    }
    return {STATUS_INVALID_DEVICE_REQUEST, 0, {}, {}};
  }

 private:
  DeviceReply DeviceControl(const DeviceRequest& request) {
    if (!file_ || cleanedUp_) return {STATUS_INVALID_HANDLE, 0, {}, {}};
    // The low two bits of a control code are its transfer method, and METHOD_NEITHER is 3:
    // 0x222003 is direct, 0x222000 is not.
    bool direct = (request.ioControlCode & 3) == METHOD_NEITHER;
    // The input buffer is captured into the kernel host. A small record came
    // with the request, proved writable by the client; a larger one is read
    // here, and a record passed directly must be writable, since the driver
    // writes its results back into it.
    std::vector<std::byte> record;
    if (request.inlineRecord) {
      record = *request.inlineRecord;
    } else if (request.inputLength) {
      record.resize(request.inputLength);
      if (!caller_.Memory().Read(request.inputAddress, record)) return {STATUS_ACCESS_VIOLATION, 0, {}, {}};
      // Writing the same bytes back proves the record writable (the caller waits in its request).
      if (direct && !caller_.Memory().Write(request.inputAddress, record)) return {STATUS_ACCESS_VIOLATION, 0, {}, {}};
    }
    auto result =
        io_.DeviceControl(file_, request.ioControlCode, record, request.outputLength, request.outputAddress, &caller_);
    DeviceReply reply{result.status, result.information, {}, {}};
    // Results go back in one of three ways: as output for a buffered call, as the record in the
    // reply for a small direct one, or into the client's memory for a larger one. If that last
    // write fails, the client gets an access violation although the driver has already run.
    if (!direct) {
      reply.output = std::move(record);
    } else if (request.inlineRecord) {
      reply.record = std::move(record);
    } else if (request.inputLength && !caller_.Memory().Write(request.inputAddress, record)) {
      reply.status = STATUS_ACCESS_VIOLATION;
      reply.information = 0;
    }
    return reply;
  }

  platform::kernel::IoManager& io_;
  std::u16string device_;
  IpcCallerProcess caller_;
  PFILE_OBJECT file_ = nullptr;
  bool cleanedUp_ = false;
};

}  // namespace

DeviceSockets::DeviceSockets(platform::kernel::IoManager& io, std::chrono::milliseconds requestTime)
    : io_(io), requestTime_(requestTime), thread_([this] { Run(); }) {
  io_.SetLinkListener([this](const std::u16string& name, bool created) {
    {
      std::lock_guard guard(lock_);
      pending_.push_back({name, created});
    }
    changed_.notify_all();
  });
}

DeviceSockets::~DeviceSockets() {
  // The listener uses this object, so it is taken away before the thread is stopped.
  io_.SetLinkListener(nullptr);
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DeviceSockets::Flush() {
  std::unique_lock guard(lock_);
  // An empty queue is not enough: the change taken from it last may still be being applied, which
  // the busy flag shows.
  changed_.wait(guard, [this] { return pending_.empty() && !busy_; });
}

void DeviceSockets::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
    // Tests the queue, not the stopping flag, so changes already queued are still applied before
    // the thread ends.
    if (pending_.empty()) break;
    Change change = std::move(pending_.front());
    pending_.pop_front();
    busy_ = true;
    // Applying a change can close connections and so reach the driver; without the lock held, a
    // link change made meanwhile can still be queued.
    guard.unlock();
    Apply(change);
    guard.lock();
    busy_ = false;
    changed_.notify_all();
  }
  // Dropping the sockets closes their connections, which reaches the driver.
  auto listeners = std::move(listeners_);
  guard.unlock();
  listeners.clear();
}

void DeviceSockets::Apply(const Change& change) {
  if (!change.created) {
    listeners_.erase(change.name);
    return;
  }
  std::string name = platform::kernel::Utf16ToUtf8(change.name.data(), change.name.size());
  auto path = platform::ipc::DeviceSocketPath(name);
  // Copied for the handler below, which outlives the change it came from.
  auto device = change.name;
  auto listener = platform::ipc::DeviceListener::Start(
      path,
      [this, device](const platform::ipc::DeviceCaller& caller) -> std::unique_ptr<platform::ipc::DeviceFileHandler> {
        return std::make_unique<DeviceFile>(io_, device, caller.credentials.pid);
      },
      {.requestTime = requestTime_});
  // A link whose socket cannot be made is left out of the map; the others go on, and its later
  // removal erases nothing.
  if (!listener) {
    std::fprintf(stderr, "kernelhost: cannot make the device socket %s\n", path.c_str());
    return;
  }
  listeners_[change.name] = std::move(listener);
}

}  // namespace kernelhost
