/*
 * Creates the device a test driver puts on a stack and hands its requests to the device below;
 * removal takes the same path first and then dismantles the device.
 */
#include "platform/kernel/testing/PassThroughDriver.h"

#include "platform/kernel/IoManager.h"

namespace platform::kernel::testing {

NTSTATUS AddPassThroughDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  PDEVICE_OBJECT device;
  NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  IoAttachDeviceToDeviceStack(device, physical);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(device->AttachedTo, irp);
}

NTSTATUS PassDownAndRemove(PDEVICE_OBJECT device, PIRP irp) {
  // Detaching takes the device below as its argument, so it is read while the link still stands.
  PDEVICE_OBJECT lower = device->AttachedTo;
  NTSTATUS status = PassDown(device, irp);
  IoDetachDevice(lower);
  IoDeleteDevice(device);
  return status;
}

}  // namespace platform::kernel::testing
