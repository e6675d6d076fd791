#pragma once
// Plug and play: the bus stand-in creates a physical device for a hardware
// identifier, the function driver adds its device on top, and the stack is
// started; unplugging removes the stack again. Bus front ends (USB, PCI
// Express) answer their interface queries on the physical device later.

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/IoTypes.h"

namespace platform::kernel {

class PnpManager {
 public:
  PnpManager();
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  // Creates the physical device, calls the driver's AddDevice and starts the stack.
  // On failure nothing stays plugged. `resources` may be null.
  // `busDriver`, when given, answers the physical device's requests instead of
  // the plain bus driver; it passes the plug-and-play requests it does not
  // answer itself to DispatchBusPnp.
  NTSTATUS Plug(const std::u16string& hardwareId, PDRIVER_OBJECT driver, const CM_RESOURCE_LIST* resources,
                PDEVICE_OBJECT* physicalDevice, PDRIVER_OBJECT busDriver = nullptr);
  // Surprise removal, then removal of the whole stack, then the physical device goes.
  NTSTATUS Unplug(PDEVICE_OBJECT physicalDevice);
  // Sends a device power change (set power) down the stack.
  NTSTATUS SetDevicePower(PDEVICE_OBJECT physicalDevice, DEVICE_POWER_STATE state);

  std::vector<PDEVICE_OBJECT> PluggedDevices();

  // The plain bus driver's answer to a plug-and-play request on a physical device.
  static NTSTATUS DispatchBusPnp(PDEVICE_OBJECT device, PIRP irp);

 private:
  NTSTATUS SendPnp(PDEVICE_OBJECT physicalDevice, UCHAR minor, const CM_RESOURCE_LIST* resources);
  void DeletePhysicalDevice(PDEVICE_OBJECT physicalDevice);

  DRIVER_OBJECT busDriver_;
  std::mutex lock_;
  std::vector<PDEVICE_OBJECT> plugged_;
};

}  // namespace platform::kernel
