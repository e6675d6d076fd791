#pragma once
// A program's side of the MIDI ports the kernel host serves on the endpoint
// socket: list them, open one by name (and interface number), receive the
// time-stamped bytes of an input port, write bytes to an output port.
// Failures come back as the driver's NTSTATUS, or STATUS_DEVICE_NOT_READY when
// the kernel host cannot be reached.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/FileDescriptor.h"
#include "platform/base/NtStatus.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/portcls/EndpointWire.h"

namespace platform::portcls::endpoint {

struct MidiPortInfo {
  std::string name;
  std::uint32_t slot = 0;  // of the interface, as the kernel host lists its interfaces
  bool capture = false;
};

NTSTATUS ListMidiPorts(std::vector<MidiPortInfo>* ports);

struct MidiBytes {
  std::int64_t time = 0;  // performance counter (10 MHz) when the port read them
  std::vector<std::uint8_t> bytes;
};

class MidiConnection {
 public:
  static NTSTATUS Open(const std::string& name, std::uint32_t slot,
                       std::unique_ptr<MidiConnection>* connection);
  // The next run of input bytes. STATUS_TIMEOUT when none came in time;
  // another failure when the port went or the host is gone.
  NTSTATUS Receive(std::chrono::milliseconds timeout, MidiBytes* received);
  // Returns once the port took every byte.
  NTSTATUS Write(const std::vector<std::uint8_t>& bytes);

 private:
  MidiConnection() = default;
  FileDescriptor socket_;
  std::optional<platform::ipc::BufferedReceiver> receiver_;  // of socket_
};

}  // namespace platform::portcls::endpoint
