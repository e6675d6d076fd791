/*
 * Answers a client's device requests from state held in memory. Serve opens the device socket and
 * makes a DeviceFile for each caller; these pass their control requests to the same
 * ScriptedDevice, which therefore sees one common sequence of writes. A write of data logs its
 * length and queues the next scripted answer, and a read takes one packet from that queue or waits
 * for it. The test's thread and the served requests meet in this state under one mutex. The
 * strings and the script have to be set before the requests that depend on them.
 */
#pragma once
// An interface in USB update mode, scripted in the test's own process and
// served on a device socket as the kernel host's WinUSB function would: its
// strings, the transfers written to its OUT pipe, and the packets it answers
// each command with.

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/NtStatus.h"
#include "platform/ipc/DeviceListener.h"
#include "platform/ipc/ObjectNames.h"
#include "platform/usb/UsbDescriptorTypes.h"
#include "platform/winusb/WinUsbProtocol.h"

namespace scripted_update_device {

namespace winusb = platform::winusb;
using platform::ipc::DeviceCaller;
using platform::ipc::DeviceReply;
using platform::ipc::DeviceRequest;
using Packet = std::vector<std::uint8_t>;

inline constexpr char kDeviceName[] = "ScriptedUpdateDevice";
inline const std::string kDevicePath = std::string("\\\\.\\") + kDeviceName;
// In a USB endpoint address bit 7 marks the direction: 0x81 is endpoint 1 IN, 0x02 is endpoint 2
// OUT.
inline constexpr std::uint8_t kInPipe = 0x81;
inline constexpr std::uint8_t kOutPipe = 0x02;

inline std::vector<std::byte> Bytes(const void* data, std::size_t length) {
  const auto* first = static_cast<const std::byte*>(data);
  return {first, first + length};
}

// The interface's side; transfers are recorded by length, 0 for a
// zero-length packet.
class ScriptedDevice {
 public:
  // Keyed by string descriptor index. It is read without the lock, so change it only while no
  // request is under way.
  std::map<std::uint8_t, std::u16string> strings{{2, u"Quvo Tessaro 8"}, {3, u"AB12CD"}};

  // The packets answering each command written from now on, in order; a
  // command past the list gets none.
  void Script(std::vector<std::vector<Packet>> answers) {
    // Starting over from command 0 also drops packets left unread, which would otherwise answer
    // the new script's first command.
    std::lock_guard guard(mutex_);
    answers_ = std::move(answers);
    writes_.clear();
    commands_ = 0;
    pending_.clear();
  }

  std::vector<std::size_t> Writes() {
    std::lock_guard guard(mutex_);
    return writes_;
  }

  // Waits (10 s at most) until `count` transfers have been written.
  bool WaitForWrites(std::size_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return writes_.size() >= count; });
  }

  // Queues a packet on the IN pipe outside any command.
  void Send(Packet packet) {
    std::lock_guard guard(mutex_);
    pending_.push_back(std::move(packet));
    changed_.notify_all();
  }

  DeviceReply Control(const DeviceRequest& request, const DeviceCaller& caller) {
    std::vector<std::byte> input(request.inputLength);
    if (request.inlineRecord) {
      input = *request.inlineRecord;
    } else if (!caller.memory.Read(request.inputAddress, input)) {
      return {STATUS_INVALID_USER_BUFFER, 0, {}, {}};
    }
    switch (request.ioControlCode) {
      case winusb::kIoctlDevicePath: {
        const std::u16string path(kDevicePath.begin(), kDevicePath.end());
        return Reply(Bytes(path.data(), path.size() * sizeof(char16_t)));
      }
      case winusb::kIoctlQueryInterface: {
        winusb::InterfaceRecord record{};
        // Two bulk pipes with 512-byte packets: commands of 512 or 1024 bytes fill whole packets.
        record.pipeCount = 2;
        record.pipes[0] = {kInPipe, UsbdPipeTypeBulk, 512, 0, {}};
        record.pipes[1] = {kOutPipe, UsbdPipeTypeBulk, 512, 0, {}};
        return Reply(Bytes(&record, sizeof record));
      }
      case winusb::kIoctlGetDescriptor: {
        winusb::DescriptorRequest descriptor{};
        std::memcpy(&descriptor, input.data(), sizeof descriptor);
        auto text = strings.find(descriptor.index);
        if (text == strings.end()) return {STATUS_UNSUCCESSFUL, 0, {}, {}};
        // A USB string descriptor: its whole length, type 3, then the UTF-16 text. The 14 units of
        // "Quvo Tessaro 8" give 2 + 28 = 30. The length is a single byte, so a string may have 126
        // units at most.
        std::vector<std::byte> bytes{std::byte(2 + 2 * text->second.size()), std::byte(3)};
        const auto units = Bytes(text->second.data(), text->second.size() * sizeof(char16_t));
        bytes.insert(bytes.end(), units.begin(), units.end());
        return Reply(bytes);
      }
      case winusb::kIoctlWritePipe: {
        winusb::WriteRequest write{};
        std::memcpy(&write, input.data(), sizeof write);
        // Only the length counts; the bytes the client wrote are not looked at.
        Written(write.length);
        return {STATUS_SUCCESS, write.length, {}, {}};
      }
      case winusb::kIoctlReadPipe: {
        winusb::ReadRequest read{};
        std::memcpy(&read, input.data(), sizeof read);
        return Read(read.timeoutMilliseconds);
      }
    }
    return {STATUS_INVALID_DEVICE_REQUEST, 0, {}, {}};
  }

 private:
  static DeviceReply Reply(std::vector<std::byte> output) {
    const std::uint64_t size = output.size();
    return {STATUS_SUCCESS, size, std::move(output), {}};
  }

  void Written(std::size_t length) {
    std::lock_guard guard(mutex_);
    writes_.push_back(length);
    // A zero-length packet ends the command before it and is no command itself: 512 then 0 logs
    // two transfers but uses up one answer.
    if (length == 0) return;
    if (commands_ < answers_.size()) {
      for (const Packet& packet : answers_[commands_]) pending_.push_back(packet);
    }
    ++commands_;
    changed_.notify_all();
  }

  DeviceReply Read(std::uint32_t timeoutMilliseconds) {
    std::unique_lock guard(mutex_);
    // The wait releases the lock, so a write or Send can queue a packet meanwhile; one already
    // queued is returned at once. Packets are not joined, so the client sees each with its own
    // length.
    if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds), [&] { return !pending_.empty(); })) {
      return {STATUS_IO_TIMEOUT, 0, {}, {}};
    }
    Packet packet = std::move(pending_.front());
    pending_.pop_front();
    return Reply(Bytes(packet.data(), packet.size()));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Packet>> answers_;
  std::vector<std::size_t> writes_;
  std::size_t commands_ = 0;
  std::deque<Packet> pending_;
};

class DeviceFile : public platform::ipc::DeviceFileHandler {
 public:
  DeviceFile(ScriptedDevice& device, const DeviceCaller& caller) : device_(device), caller_(caller) {}
  DeviceReply HandleRequest(const DeviceRequest& request) override {
    if (request.kind != platform::ipc::RequestKind::kDeviceControl) return {};
    return device_.Control(request, caller_);
  }

 private:
  ScriptedDevice& device_;
  DeviceCaller caller_;
};

// Serves the device at kDevicePath while it lives.
inline std::unique_ptr<platform::ipc::DeviceListener> Serve(ScriptedDevice& device) {
  // The handlers keep a reference to `device`, so the listener must be destroyed before it.
  return platform::ipc::DeviceListener::Start(
      platform::ipc::DeviceSocketPath(kDeviceName),
      [&device](const DeviceCaller& caller) { return std::make_unique<DeviceFile>(device, caller); });
}

}  // namespace scripted_update_device
