#include "kernelhost/UsbRack.h"

#include <cstdio>
#include <utility>

namespace kernelhost {

UsbRack::~UsbRack() {
  std::lock_guard guard(lock_);
  for (auto& [physical, plugged] : plugged_) Pull(plugged);
}

PDEVICE_OBJECT UsbRack::Plug(const hardware::InterfaceIdentity& identity, PDRIVER_OBJECT driver, NTSTATUS* status) {
  std::lock_guard guard(lock_);
  char uid[17];
  std::snprintf(uid, sizeof uid, "0001f2fffd%06x", ++serial_ & 0xFFFFFFu);
  Plugged plugged;
  plugged.slot = hardware::usb::UsbSlot::Make(identity, uid, {});
  hardware::usb::UsbInterface& device = plugged.slot->Device();
  // The HTTP side is in place before the driver starts: it announces the
  // interface at once, and a client's first request must find a server.
  plugged.http = std::make_unique<hardware::http::InterfaceHttpPort>(
      device.Core(), [&device](hardware::protocol::Bytes packet) { device.SendProxyPacket(std::move(packet)); });
  *status = plugged.slot->Insert(driver);
  if (!NT_SUCCESS(*status)) {
    Pull(plugged);
    return nullptr;
  }
  PDEVICE_OBJECT physical = plugged.slot->PhysicalDevice();
  plugged_.emplace(physical, std::move(plugged));
  return physical;
}

bool UsbRack::Unplug(PDEVICE_OBJECT physical) {
  std::lock_guard guard(lock_);
  auto found = plugged_.find(physical);
  if (found == plugged_.end()) return false;
  Pull(found->second);
  plugged_.erase(found);
  return true;
}

bool UsbRack::InjectHttpFault(PDEVICE_OBJECT physical, const hardware::http::AnswerFault& fault) {
  std::lock_guard guard(lock_);
  auto found = plugged_.find(physical);
  if (found == plugged_.end()) return false;
  found->second.http->Http().InjectFault(fault);
  return true;
}

void UsbRack::Pull(Plugged& plugged) {
  // The HTTP side goes first: it reaches the host through the device model.
  plugged.http.reset();
  plugged.slot.reset();
}

}  // namespace kernelhost
