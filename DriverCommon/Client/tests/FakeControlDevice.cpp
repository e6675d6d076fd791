/*
 * Answers control requests from a client's real device connection and plays the driver's side of
 * the message rings. The listener makes one File per connection; its create and cleanup requests
 * keep the open-file count, and its device controls go to Control, which reads the argument record
 * from the caller's memory and writes results back there. Registering a ring maps the client's
 * memory here, and Post then copies messages into each registered ring. Listener callbacks and
 * test calls share the services, rings and counters, all under one mutex.
 */
#include "DriverCommon/Client/tests/FakeControlDevice.h"

#include "platform/base/NtStatus.h"
#include "platform/ipc/ObjectNames.h"

#include <atomic>
#include <cstring>

namespace driver_common_testing {

using platform::ipc::DeviceCaller;
using platform::ipc::DeviceReply;
using platform::ipc::DeviceRequest;
using platform::ipc::RequestKind;

// One connection of a client. Its address is the key by which a ring remembers its owner, so the
// rings have to go no later than the File does.
class FakeControlDevice::File : public platform::ipc::DeviceFileHandler {
 public:
  File(FakeControlDevice& device, const DeviceCaller& caller) : device_(device), caller_(caller) {}
  DeviceReply HandleRequest(const DeviceRequest& request) override {
    switch (request.kind) {
      case RequestKind::kCreate: {
        std::lock_guard lock(device_.mutex_);
        ++device_.openFiles_;
        device_.changed_.notify_all();
        return {};
      }
      // The count and the rings are settled at cleanup, which leaves nothing to do when the close
      // request follows.
      case RequestKind::kCleanup:
        device_.DropFile(*this);
        return {};
      case RequestKind::kClose:
        return {};
      case RequestKind::kDeviceControl:
        return {device_.Control(*this, request), 0, {}, {}};
    }
    return {STATUS_INVALID_DEVICE_REQUEST, 0, {}, {}};
  }
  const DeviceCaller& Caller() const { return caller_; }

 private:
  FakeControlDevice& device_;
  DeviceCaller caller_;
};

FakeControlDevice::FakeControlDevice() {
  listener_ = platform::ipc::DeviceListener::Start(
      platform::ipc::DeviceSocketPath("TessaroServiceHost"),
      [this](const DeviceCaller& caller) { return std::make_unique<File>(*this, caller); });
}

// Stops the listener while the mutex, the rings and the services its callbacks use still exist.
FakeControlDevice::~FakeControlDevice() { listener_.reset(); }

void FakeControlDevice::DropFile(File& file) {
  std::lock_guard lock(mutex_);
  // Removing this file's rings under the mutex keeps a later Post from writing into memory of a
  // closed connection.
  std::erase_if(rings_, [&](const Ring& ring) { return ring.file == &file; });
  --openFiles_;
  changed_.notify_all();
}

NTSTATUS FakeControlDevice::Control(File& file, const DeviceRequest& request) {
  const auto& memory = file.Caller().memory;
  // Recovers the request number from the control code: 0x222007 >> 2 is 0x88801, the low 12 bits
  // are 0x801, and minus 0x800 gives 1. A function number below 0x800 wraps to a huge value and
  // matches no request.
  std::uint32_t n = ((request.ioControlCode >> 2) & 0xFFF) - 0x800;
  std::vector<std::byte> record(request.inputLength);
  // The record is probed for writing as well as read, because the answers go back into the same
  // place.
  if (!memory.ProbeWrite(request.inputAddress, record.size()) || !memory.Read(request.inputAddress, record)) {
    return STATUS_ACCESS_VIOLATION;
  }
  std::lock_guard lock(mutex_);
  if (n == kRegisterMessageRing && record.size() == sizeof(RegisterMessageRingArgs)) {
    RegisterMessageRingArgs args;
    std::memcpy(&args, record.data(), sizeof(args));
    // The event and memory handles are numbers of the calling process, so they are opened by way
    // of its pid.
    pid_t pid = file.Caller().credentials.pid;
    std::uint32_t size = static_cast<std::uint32_t>(args.slotCount) * args.slotSize;
    Ring ring{platform::ipc::SharedEvent::Open(pid, args.event),
              platform::ipc::MapCallerSharedMemory(pid, args.ring, size),
              platform::ipc::MapCallerSharedMemory(pid, args.writeOffset, 4), size, &file};
    // On a partial failure the local Ring releases whatever it did open, and nothing is
    // registered.
    if (!ring.event || !ring.slots || !ring.writeOffset) return STATUS_UNSUCCESSFUL;
    // Zeroed before the ring joins the list, so the first message lands in slot 0, also when a
    // client registers again after a close.
    static_cast<std::atomic<std::uint32_t>*>(ring.writeOffset->Address())->store(0);
    rings_.push_back(std::move(ring));
    return STATUS_SUCCESS;
  }
  if (n == kMatchServices && record.size() == sizeof(MatchServicesArgs)) {
    MatchServicesArgs args;
    std::memcpy(&args, record.data(), sizeof(args));
    std::vector<std::uint32_t> ids;
    for (const auto& [id, className] : services_) {
      // strnlen bounds the name to its field, which may be filled to the last byte without a
      // terminator.
      if (className == std::string(args.className, strnlen(args.className, sizeof(args.className)))) ids.push_back(id);
    }
    // Zero capacity asks only for the number of matches. With matches 2 and 4, capacity 0 answers
    // count 2 and writes no ids, while capacity 1 writes id 2 and answers count 1.
    if (args.capacity == 0) {
      args.count = static_cast<std::uint32_t>(ids.size());
    } else {
      args.count = std::min<std::uint32_t>(args.capacity, static_cast<std::uint32_t>(ids.size()));
      if (!memory.Write(args.ids, std::as_bytes(std::span(ids.data(), args.count)))) return STATUS_ACCESS_VIOLATION;
    }
    memory.Write(request.inputAddress, std::as_bytes(std::span(&args, 1)));
    return STATUS_SUCCESS;
  }
  if (n == kOpenService && record.size() == sizeof(OpenServiceArgs)) {
    OpenServiceArgs args;
    std::memcpy(&args, record.data(), sizeof(args));
    bool known = std::any_of(services_.begin(), services_.end(), [&](auto& s) { return s.first == args.serviceId; });
    if (!known) return STATUS_INVALID_PARAMETER;
    args.connection = nextConnection_++;
    memory.Write(request.inputAddress, std::as_bytes(std::span(&args, 1)));
    return STATUS_SUCCESS;
  }
  if (n == kCloseService && record.size() == sizeof(CloseServiceArgs)) {
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

// The message carries the total number of services of all classes, not the new id. The inner scope
// releases the mutex first, since Post locks it again and it is not recursive.
void FakeControlDevice::AddService(std::uint32_t id, const std::string& className) {
  std::uint32_t count;
  {
    std::lock_guard lock(mutex_);
    services_.emplace_back(id, className);
    count = static_cast<std::uint32_t>(services_.size());
  }
  Post(kServiceAddedMessage, {count});
}

// An unknown id removes nothing, yet the unchanged count is still posted.
void FakeControlDevice::RemoveService(std::uint32_t id) {
  std::uint32_t count;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(services_, [&](auto& s) { return s.first == id; });
    count = static_cast<std::uint32_t>(services_.size());
  }
  Post(kServiceRemovedMessage, {count});
}

// Every ring gets its own copy. The payload has to fit the message's payload field; its length is
// given in bytes, so three values make 12.
void FakeControlDevice::Post(std::uint32_t type, std::vector<std::uint32_t> payload, bool signal) {
  std::lock_guard lock(mutex_);
  ServiceHostMessage message{type, static_cast<std::uint32_t>(payload.size() * 4), {}};
  std::memcpy(message.payload, payload.data(), payload.size() * 4);
  for (auto& ring : rings_) {
    auto* offset = static_cast<std::atomic<std::uint32_t>*>(ring.writeOffset->Address());
    std::uint32_t at = offset->load();
    std::memcpy(static_cast<std::uint8_t*>(ring.slots->Address()) + at, &message, sizeof(message));
    at += kMessageSize;
    // The offset is stored after the slot has been copied, so a reader that sees it move finds a
    // whole message. In a ring of 64 slots of 64 bytes, the message at 4032 moves it to 4096,
    // which becomes 0.
    offset->store(at >= ring.size ? 0 : at);
    if (signal) ring.event->Set();
  }
}

void FakeControlDevice::Signal() {
  std::lock_guard lock(mutex_);
  for (auto& ring : rings_) ring.event->Set();
}

int FakeControlDevice::RegisteredRings() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rings_.size());
}

int FakeControlDevice::OpenFiles() {
  std::lock_guard lock(mutex_);
  return openFiles_;
}

void FakeControlDevice::WaitForOpenFiles(int count) {
  std::unique_lock lock(mutex_);
  // Waits for exactly this count and without a time limit; create and cleanup requests wake it.
  changed_.wait(lock, [&] { return openFiles_ == count; });
}

}  // namespace driver_common_testing
