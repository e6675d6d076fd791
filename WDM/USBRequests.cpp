/*
 * Builds USB request blocks and hands them to a lower device. ReadDescriptor and AbortPipe keep
 * their block on the stack, which works because SendURBSync returns only when the request has
 * ended. SubmitURB does not wait, so its IRP, block and context must stay alive until the
 * completion routine runs.
 */
#include "WDM/USBRequests.h"

#include <cstring>

#include "WDM/DebugLog.h"
#include "platform/kernel/IoManager.h"

NTSTATUS SendURBSync(PURB urb, PDEVICE_OBJECT device) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, device, nullptr, 0, nullptr, 0, TRUE, &done,
                                           &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  // The I/O manager frees this IRP on completion, so it is not touched after this call.
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    // No timeout: completion writes to the event and status block on this stack. The final status
    // is then in the block.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  return status;
}

bool ReadDescriptor(PDEVICE_OBJECT device, UCHAR type, PVOID buffer, ULONG length, UCHAR index) {
  URB urb;
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0, buffer, length);
  NTSTATUS status = SendURBSync(&urb, device);
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("Error %X trying to read descriptor %d %d\n", status, type, index);
    return false;
  }
  return true;
}

NTSTATUS AbortPipe(PDEVICE_OBJECT device, USBD_PIPE_HANDLE pipe) {
  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
  urb.UrbPipeRequest.PipeHandle = pipe;
  return SendURBSync(&urb, device);
}

NTSTATUS SubmitURB(PDEVICE_OBJECT device, PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context) {
  // Reuse wipes the stack locations, so it must come before they are filled in.
  IoReuseIrp(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
  return IoCallDriver(device, irp);
}

PoolURB::PoolURB(ULONG bytes) : fUrb(static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, bytes, kQuvoPoolTag))) {
  // A failed allocation leaves fUrb null, which owners detect through Get.
  if (fUrb) std::memset(fUrb, 0, bytes);
}

PoolURB::~PoolURB() {
  if (fUrb) ExFreePoolWithTag(fUrb, kQuvoPoolTag);
}
