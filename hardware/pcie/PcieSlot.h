#pragma once
// A simulated interface plugged into the PCI Express bus stand-in: the device
// model lives as long as the slot, and the slot pulls it out when it goes.

#include <memory>
#include <string>

#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/pcie/PcieInterface.h"

namespace hardware::pcie {

class PcieSlot {
 public:
  // Plugs an interface of `identity` (a "PCI\VEN_xxxx&DEV_xxxx" hardware identifier) whose
  // identifier is `uid`, and starts `driver` on it. Null, with the status, when the start fails.
  static std::unique_ptr<PcieSlot> Plug(const InterfaceIdentity& identity, const std::string& uid,
                                        PDRIVER_OBJECT driver, NTSTATUS* status);
  // The same in two steps, for owners that attach parts to the device model
  // (its HTTP side, its clock) between them: the driver may talk to the
  // interface as soon as it starts, so they must be in place before Insert.
  static std::unique_ptr<PcieSlot> Make(const InterfaceIdentity& identity, const std::string& uid);
  // Puts the interface on the bus and starts `driver` on it; the driver's start status.
  NTSTATUS Insert(PDRIVER_OBJECT driver);
  ~PcieSlot();
  PcieSlot(const PcieSlot&) = delete;
  PcieSlot& operator=(const PcieSlot&) = delete;

  PcieInterface& Device() { return *device_; }
  PDEVICE_OBJECT PhysicalDevice() const { return physical_; }

 private:
  PcieSlot() = default;

  std::u16string hardwareId_;
  std::unique_ptr<PcieInterface> device_;
  PDEVICE_OBJECT physical_ = nullptr;
};

// The PCI device identifier in a hardware identifier ("...DEV_0009..." -> 9); 0 when there is none.
uint16_t DeviceIdOf(const std::u16string& hardwareId);

}  // namespace hardware::pcie
