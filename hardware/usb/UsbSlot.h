#pragma once
// A simulated interface plugged into the USB bus stand-in: the device model
// lives as long as the slot, and the slot pulls it out when it goes.

#include <memory>
#include <string>

#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/usb/UsbInterface.h"

namespace hardware::usb {

class UsbSlot {
 public:
  // In two steps, for owners that attach parts to the device model (its HTTP
  // side, its audio) between them: the driver talks to the interface as soon
  // as it starts, so they must be in place before Insert.
  static std::unique_ptr<UsbSlot> Make(const InterfaceIdentity& identity, const std::string& uid, UsbModel model);
  // Puts the interface on the bus and starts `driver` on it; the driver's start status.
  NTSTATUS Insert(PDRIVER_OBJECT driver);
  ~UsbSlot();  // pulls the interface
  UsbSlot(const UsbSlot&) = delete;
  UsbSlot& operator=(const UsbSlot&) = delete;

  UsbInterface& Device() { return *device_; }
  PDEVICE_OBJECT PhysicalDevice() const { return physical_; }

 private:
  UsbSlot() = default;

  std::u16string hardwareId_;
  std::unique_ptr<UsbInterface> device_;
  PDEVICE_OBJECT physical_ = nullptr;
};

// The USB product identifier in a hardware identifier ("...PID_0102..." -> 0x102); 0 when there is none.
std::uint16_t ProductIdOf(const std::u16string& hardwareId);

}  // namespace hardware::usb
