#pragma once
// The interfaces of the kernel host that run in their USB update mode, each
// on the USB bus stand-in under the WinUSB function driver. An interface comes
// here from its own rack when its HTTP side is asked to restart, and goes back
// there with its new firmware when the update has been installed.

#include <memory>
#include <string>

#include "hardware/usb/UpdateModeInterface.h"
#include "kernelhost/RackTable.h"
#include "platform/kernel/IoTypes.h"

namespace kernelhost {

class UpdateModeRack {
 public:
  UpdateModeRack() = default;
  UpdateModeRack(const UpdateModeRack&) = delete;
  UpdateModeRack& operator=(const UpdateModeRack&) = delete;

  // Plugs an interface in update mode and starts `driver` (the WinUSB function)
  // on it; its physical device, or null with the status of the failed start.
  PDEVICE_OBJECT Plug(const hardware::usb::UpdateModeIdentity& identity, const hardware::usb::UpdateModeFaults& faults,
                      hardware::usb::UpdateModeInterface::Installed installed,
                      hardware::usb::UpdateModeInterface::Pull pull, PDRIVER_OBJECT driver, NTSTATUS* status);
  bool Unplug(PDEVICE_OBJECT physical);
  bool Inject(PDEVICE_OBJECT physical, const hardware::usb::UpdateModeFaults& faults);

 private:
  struct Plugged {
    std::unique_ptr<hardware::usb::UpdateModeInterface> device;
    PDEVICE_OBJECT physical = nullptr;
  };
  static void Pull(Plugged& plugged);

  RackTable<Plugged> table_{Pull};
};

}  // namespace kernelhost
