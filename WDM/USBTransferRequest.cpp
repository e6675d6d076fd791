/*
 * Allocates and frees the parts of one reusable transfer.
 */
#include "WDM/USBTransferRequest.h"

#include "platform/kernel/IoManager.h"

USBTransferRequest::~USBTransferRequest() {
  if (irp) IoFreeIrp(irp);
  if (buffer) ExFreePoolWithTag(buffer, kQuvoPoolTag);
}

bool USBTransferRequest::Allocate(PDEVICE_OBJECT lowerDevice, ULONG bufferBytes) {
  irp = IoAllocateIrp(lowerDevice->StackSize, FALSE);
  buffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bufferBytes, kQuvoPoolTag));
  // After a failure the parts already made stay in place for the destructor to free.
  return irp && buffer && urb.Get();
}
