/*
 * Turns outgoing packets into device commands and received ring blocks into packets for the
 * receiver.
 */
#include "HTTPProxy/DeviceCommandSender.h"

namespace HTTPProxy {

DeviceCommandSender::DeviceCommandSender(SendDeviceCommand sendDeviceCommand)
    : sendDeviceCommand_(std::move(sendDeviceCommand)) {}

void DeviceCommandSender::Send(std::unique_ptr<Packet> packet) {
  if (packet) {
    sendDeviceCommand_(kHTTPProxyDeviceCommand, packet->Bytes(), static_cast<std::uint32_t>(packet->WireSize()));
  }
}

void DeliverResponseBlock(Receiver& receiver, const void* block, std::size_t blockSize) {
  // Not zero-filled: after a successful read only the header and the declared payload bytes hold
  // data.
  Packet packet;
  if (ReadPacket(block, blockSize, packet)) {
    receiver.HandlePacket(packet);
  }
}

}  // namespace HTTPProxy
