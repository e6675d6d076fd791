#include "hardware/pcie/PcieSlot.h"

namespace hardware::pcie {

uint16_t DeviceIdOf(const std::u16string& hardwareId) {
  auto at = hardwareId.find(u"DEV_");
  if (at == std::u16string::npos || at + 8 > hardwareId.size()) return 0;
  uint16_t id = 0;
  for (size_t i = at + 4; i < at + 8; ++i) {
    char16_t c = hardwareId[i];
    int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10
                : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (digit < 0) return 0;
    id = static_cast<uint16_t>(id * 16 + digit);
  }
  return id;
}

std::unique_ptr<PcieSlot> PcieSlot::Plug(const InterfaceIdentity& identity, const std::string& uid,
                                         PDRIVER_OBJECT driver, NTSTATUS* status) {
  std::unique_ptr<PcieSlot> slot = Make(identity, uid);
  *status = slot->Insert(driver);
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
  if (physical_) return STATUS_UNSUCCESSFUL;
  const ULONG windows[] = {kWindow0Bytes, kWindow1Bytes};
  std::shared_ptr<platform::pci::PciFunction> function;
  return platform::pci::PciBus::Instance().Plug(*device_, hardwareId_, driver, windows, &function, &physical_);
}

PcieSlot::~PcieSlot() {
  if (physical_) platform::pci::PciBus::Instance().Unplug(physical_);
}

}  // namespace hardware::pcie
