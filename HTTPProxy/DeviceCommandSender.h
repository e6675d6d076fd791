#pragma once
// The two ends a program joins to its driver client: outgoing packets become
// device command 128, and each block of the client's HTTP-response ring is
// handed to the receiver.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "HTTPProxy/Receiver.h"
#include "HTTPProxy/Sender.h"
#include "WDM/public/ClientRecords.h"

namespace HTTPProxy {

class DeviceCommandSender : public Sender {
 public:
  // The client's request that passes a device command to the interface; its
  // result is not examined, as a lost packet shows up as the answer's time-out.
  using SendDeviceCommand = std::function<bool(std::uint8_t command, const void* bytes, std::uint32_t length)>;

  explicit DeviceCommandSender(SendDeviceCommand sendDeviceCommand);

  // A null packet is ignored.
  void Send(std::unique_ptr<Packet> packet) override;

 private:
  SendDeviceCommand sendDeviceCommand_;
};

// One block of the HTTP-response ring, a packet at its start; a block too
// short for the packet it declares is dropped.
void DeliverResponseBlock(Receiver& receiver, const void* block, std::size_t blockSize);

}  // namespace HTTPProxy
