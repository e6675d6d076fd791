#pragma once
// The USB bus stand-in. A device model plugs in as a UsbDevice; the bus makes
// its physical device object, which answers IOCTL_INTERNAL_USB_SUBMIT_URB and
// the query for the USBDI version 3 bus interface (bus time from the frame
// clock), and hands each URB to the device's UsbFunction.

#include <memory>
#include <mutex>
#include <string>

#include "platform/base/PriorityInheritingMutex.h"
#include "platform/kernel/BusFunctionTable.h"
#include "platform/kernel/IoTypes.h"
#include "platform/usb/FrameClock.h"
#include "platform/usb/UsbFunction.h"

namespace platform::usb {

class UsbBus {
 public:
  static UsbBus& Instance();

  // Plugs `device` into the running kernel under `hardwareId` and starts `driver` on it.
  NTSTATUS Plug(UsbDevice& device, const std::u16string& hardwareId, PDRIVER_OBJECT driver,
                PDEVICE_OBJECT* physicalDevice);
  // The device is pulled: its requests fail, then its stack is removed. The
  // device model goes only after this returns.
  NTSTATUS Unplug(PDEVICE_OBJECT physicalDevice);

  // A function under a physical device object the caller made (tests of one driver part).
  std::shared_ptr<UsbFunction> AttachFunction(UsbDevice& device, PDEVICE_OBJECT physicalDevice);
  void DetachFunction(PDEVICE_OBJECT physicalDevice);
  std::shared_ptr<UsbFunction> FunctionOf(PDEVICE_OBJECT physicalDevice);

  FrameClock& Clock() { return clock_; }

 private:
  UsbBus();
  static NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS QueryBusTime(PVOID context, PULONG currentFrame);
  static void NoReference(PVOID) {}

  DRIVER_OBJECT driver_;
  FrameClock clock_;
  std::mutex plugLock_;  // one plug at a time: its physical device is bound on first use
  // Looked up by every request, the interrupt thread's resubmissions among them.
  kernel::BusFunctionTable<UsbFunction, PriorityInheritingMutex> functions_;
};

}  // namespace platform::usb
