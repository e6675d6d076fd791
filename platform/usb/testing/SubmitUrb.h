#pragma once
// Sends a URB to a device on the USB bus stand-in as a driver does: an
// internal device control on a request of its own, completing through
// `routine`. The request stays the caller's (IoFreeIrp) once it completed.

#include "platform/kernel/IoManager.h"
#include "platform/usb/Usb.h"

namespace platform::usb::testing {

inline NTSTATUS SubmitUrb(PDEVICE_OBJECT device, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context, PIRP* made) {
  PIRP irp = IoAllocateIrp(1, FALSE);
  *made = irp;
  auto* next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
  return IoCallDriver(device, irp);
}

}  // namespace platform::usb::testing
