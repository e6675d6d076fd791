/*
 * Puts devices on the USB bus and keeps them in a table under the physical device the bus gives
 * back. Plug holds the table's lock from start to entry, so Unplug and Inject wait for it; both
 * return false for a device not in the table.
 */
#include "kernelhost/UpdateModeRack.h"

#include <cstdio>

#include "platform/usb/UsbBus.h"

namespace kernelhost {

PDEVICE_OBJECT UpdateModeRack::Plug(const hardware::usb::UpdateModeIdentity& identity,
                                    const hardware::usb::UpdateModeFaults& faults,
                                    hardware::usb::UpdateModeInterface::Installed installed,
                                    hardware::usb::UpdateModeInterface::Pull pull, PDRIVER_OBJECT driver,
                                    NTSTATUS* status) {
  std::lock_guard guard(table_.Lock());
  Plugged plugged;
  plugged.device = std::make_unique<hardware::usb::UpdateModeInterface>(identity, faults, std::move(installed),
                                                                         std::move(pull));
  char hardwareId[40];
  // Padded to four hex digits: a productId of 0x1A ends the text in PID_001A.
  std::snprintf(hardwareId, sizeof hardwareId, "USB\\VID_2B2B&PID_%04X", identity.productId);
  const std::string text = hardwareId;
  *status = platform::usb::UsbBus::Instance().Plug(*plugged.device, std::u16string(text.begin(), text.end()), driver,
                                                   &plugged.physical);
  // A failed start never reaches the table, so Pull does not run for it.
  if (!NT_SUCCESS(*status)) {
    plugged.device.reset();
    return nullptr;
  }
  PDEVICE_OBJECT physical = plugged.physical;
  table_.AddLocked(physical, std::move(plugged));
  return physical;
}

bool UpdateModeRack::Unplug(PDEVICE_OBJECT physical) { return table_.Remove(physical); }

bool UpdateModeRack::Inject(PDEVICE_OBJECT physical, const hardware::usb::UpdateModeFaults& faults) {
  return table_.With(physical, [&](Plugged& plugged) { plugged.device->Inject(faults); });
}

void UpdateModeRack::Pull(Plugged& plugged) {
  // The bus was given a reference to the device, so the device is freed only after the bus lets
  // go.
  plugged.device->Remove();
  platform::usb::UsbBus::Instance().Unplug(plugged.physical);
  plugged.device.reset();
}

}  // namespace kernelhost
