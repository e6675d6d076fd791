/*
 * Creates and deletes a named control device with its symbolic link, and turns the IRPs sent to it
 * into calls of the derived class's handlers. Open must succeed before FilterDispatchIo accepts an
 * IRP, and after Close it turns them away again. An accepted IRP is completed here, whatever its
 * handler returned.
 */
#include "WDM/KernelIOControl.h"

#include "WDM/public/ControlRecords.h"
#include "WDM/DebugLog.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/UserMemory.h"

KernelIOControl::KernelIOControl() {
  fDeviceName.Set(u"EMPTY");
  fLinkName.Set(u"EMPTY");
}

KernelIOControl::~KernelIOControl() = default;

bool KernelIOControl::Open(PCWSTR deviceName, PDRIVER_OBJECT driver) {
  if (!driver || fDevice) return true;
  fDeviceName.Set(u"\\Device\\");
  fDeviceName.Append(deviceName);
  fLinkName.Set(u"\\DosDevices\\Global\\");
  fLinkName.Append(deviceName);
  NTSTATUS status = IoCreateDevice(driver, 0, fDeviceName.UnicodeString(), FILE_DEVICE_UNKNOWN,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &fDevice);
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("IoCreateDevice failed %x\n", status);
    fDevice = nullptr;
    return false;
  }
  status = IoCreateSymbolicLink(fLinkName.UnicodeString(), fDeviceName.UnicodeString());
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("IoCreateSymbolicLink failed %x\n", status);
    // Without its link the device is of no use to user programs, so a failure here undoes the
    // first step too.
    IoDeleteDevice(fDevice);
    fDevice = nullptr;
    return false;
  }
  // A device created outside DriverEntry must clear this flag itself, or the I/O manager refuses
  // to open it.
  fDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  return true;
}

void KernelIOControl::Close() {
  if (!fDevice) return;
  // The link goes first, so its name never leads to a deleted device.
  IoDeleteSymbolicLink(fLinkName.UnicodeString());
  IoDeleteDevice(fDevice);
  fDevice = nullptr;
}

NTSTATUS KernelIOControl::FilterDispatchIo(PDEVICE_OBJECT device, PIRP irp) {
  if (!fDevice || device != fDevice) return STATUS_NO_SUCH_DEVICE;
  irp->IoStatus.Information = 0;
  auto* location = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = STATUS_SUCCESS;
  switch (location->MajorFunction) {
    case IRP_MJ_CREATE:
      HandleCreate(location->FileObject);
      break;
    case IRP_MJ_CLOSE:
      break;
    case IRP_MJ_CLEANUP:
      HandleCleanup(location->FileObject);
      break;
    case IRP_MJ_DEVICE_CONTROL: {
      auto& parameters = location->Parameters.DeviceIoControl;
      try {
        // The handlers write their answers back into this same record, hence a probe for writing.
        // A bad address raises an exception, here or in a handler, and the catch below makes it
        // the status of the IRP.
        ProbeForWrite(parameters.Type3InputBuffer, parameters.InputBufferLength, 1);
        status = HandleDeviceControl(location->FileObject, ServiceHostRequestOf(parameters.IoControlCode),
                                     parameters.Type3InputBuffer, parameters.InputBufferLength);
        if (NT_SUCCESS(status)) irp->IoStatus.Information = parameters.OutputBufferLength;
      } catch (const platform::kernel::SehException& exception) {
        status = exception.code;
        irp->IoStatus.Information = 0;
        QUVO_LOG("Exception in DeviceIOControl err: %x", status);
      }
      break;
    }
    default:
      QUVO_LOG("KernelIOControl::FilterDispatchIo - unhandled IRP (maj = %08x, min = %08x)",
               location->MajorFunction, location->MinorFunction);
      break;
  }
  // STATUS_NO_SUCH_DEVICE tells the dispatcher to pass an IRP on; one completed here never says so.
  if (status == STATUS_NO_SUCH_DEVICE) status = STATUS_DEVICE_OFF_LINE;
  irp->IoStatus.Status = status;
  // The IRP may be freed once completed, so the local status is what gets returned.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}
