#pragma once
// A program's side of the endpoint socket: list the endpoints, open one by name
// (and interface number) with a format, map its cyclic buffer and control
// block, wait for the period event, read positions and run, pause or stop it.
// Failures come back as the driver's NTSTATUS, or STATUS_DEVICE_NOT_READY when
// the kernel host cannot be reached.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FileDescriptor.h"
#include "platform/base/NtStatus.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/SharedMapping.h"
#include "platform/portcls/EndpointWire.h"

namespace platform::portcls::endpoint {

struct EndpointInfo {
  std::string name;
  std::uint32_t slot = 0;  // of the interface, as the kernel host lists its interfaces
  bool capture = false;
  std::uint32_t maxChannels = 0;
  std::uint32_t minRate = 0, maxRate = 0;
  std::uint32_t minBits = 0, maxBits = 0;
};

NTSTATUS ListEndpoints(std::vector<EndpointInfo>* endpoints);

struct OpenParameters {
  std::string name;
  std::uint32_t slot = 0;  // of the interface; 0: the lowest slot that has the name
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t requestedBytes = 0;
};

class EndpointStream {
 public:
  static NTSTATUS Open(const OpenParameters& parameters, std::unique_ptr<EndpointStream>* stream);
  ~EndpointStream();
  EndpointStream(const EndpointStream&) = delete;
  EndpointStream& operator=(const EndpointStream&) = delete;

  const OpenReply& Format() const { return format_; }
  std::uint32_t BytesPerFrame() const { return format_.channels * format_.bitsPerSample / 8; }
  std::uint8_t* Buffer() const { return static_cast<std::uint8_t*>(buffer_.Address()); }
  ControlBlock& Control() const { return *static_cast<ControlBlock*>(control_.Address()); }

  NTSTATUS Run() { return SetState(3); }
  NTSTATUS Pause() { return SetState(2); }
  NTSTATUS Stop() { return SetState(0); }
  // A property of a node; `value` in and out, its size in `bytes`.
  NTSTATUS Property(std::uint32_t node, std::uint32_t id, std::uint32_t verb, void* value, std::uint32_t* bytes);

  // Waits for the position to move (or the endpoint to go); false on time-out.
  bool WaitForPeriod(std::chrono::milliseconds timeout);
  bool IsGone() const { return Control().closed.load() != 0; }

  // Render: copies bytes in at the client position (never within the stretch
  // just ahead of the device where silence may be going in), then moves on.
  // Capture: copies out what the device recorded since the client position.
  // Both return the bytes moved.
  std::size_t Write(const std::uint8_t* data, std::size_t bytes);
  std::size_t Read(std::uint8_t* data, std::size_t bytes);
  // Bytes the client may write (render) or read (capture) now.
  std::size_t Available() const;

 private:
  EndpointStream() = default;
  NTSTATUS SetState(std::uint32_t state);
  NTSTATUS Call(Command command, std::span<const std::byte> payload, std::vector<std::byte>* reply);
  void Copy(std::uint64_t position, std::uint8_t* data, std::size_t bytes, bool toBuffer);
  std::uint64_t SilenceLead() const;
  std::uint64_t RenderStart() const;

  FileDescriptor socket_;
  std::unique_ptr<platform::ipc::SharedEvent> event_;
  OpenReply format_{};
  platform::ipc::SharedMapping buffer_;
  platform::ipc::SharedMapping control_;
};

}  // namespace platform::portcls::endpoint
