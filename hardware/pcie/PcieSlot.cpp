/*
 * Ties a simulated interface's lifetime to its place on the bus. Make builds the device model,
 * Insert puts it on the bus and starts the driver, and Plug does both in turn.
 */
#include "hardware/pcie/PcieSlot.h"

namespace hardware::pcie {

uint16_t DeviceIdOf(const std::u16string& hardwareId) { return HardwareIdField(hardwareId, u"DEV_"); }

std::unique_ptr<PcieSlot> PcieSlot::Plug(const InterfaceIdentity& identity, const std::string& uid,
                                         PDRIVER_OBJECT driver, NTSTATUS* status) {
  std::unique_ptr<PcieSlot> slot = Make(identity, uid);
  *status = slot->Insert(driver);
  // Returning null destroys the slot, and its destructor unplugs whatever Insert had left
  // registered.
  if (!NT_SUCCESS(*status)) return nullptr;
  return slot;
}

std::unique_ptr<PcieSlot> PcieSlot::Make(const InterfaceIdentity& identity, const std::string& uid) {
  std::unique_ptr<PcieSlot> slot(new PcieSlot);
  slot->hardwareId_ = identity.hardwareId;
  slot->device_ = std::make_unique<PcieInterface>(uid, DeviceIdOf(identity.hardwareId));
  return slot;
}

NTSTATUS PcieSlot::Insert(PDRIVER_OBJECT driver) {
  // A slot already on the bus refuses a second insert.
  if (physical_) return STATUS_UNSUCCESSFUL;
  const ULONG windows[] = {kWindow0Bytes, kWindow1Bytes};
  std::shared_ptr<platform::pci::PciFunction> function;
  return platform::pci::PciBus::Instance().Plug(*device_, hardwareId_, driver, windows, &function, &physical_);
}

PcieSlot::~PcieSlot() {
  // Runs before the members are destroyed, so the device model still exists during the unplug.
  if (physical_) platform::pci::PciBus::Instance().Unplug(physical_);
}

}  // namespace hardware::pcie
