/*
 * Finds the physical device at the bottom of a device stack by sending the stack a Plug and Play
 * query for its target device and waiting for the answer.
 */
#include "WDM/PhysicalDevice.h"

#include "platform/kernel/IoManager.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/Pool.h"

NTSTATUS QueryPhysicalDeviceObject(PDEVICE_OBJECT device, PDEVICE_OBJECT* physicalDevice) {
  *physicalDevice = nullptr;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &done, &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // Plug and Play requests start with this status, which remains if no driver handles them.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  auto* location = IoGetNextIrpStackLocation(irp);
  location->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
  location->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    // done and ioStatus live on this stack, so the function must not return before completion.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  if (!NT_SUCCESS(status)) return status;
  auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(ioStatus.Information);
  if (!relations) return STATUS_UNSUCCESSFUL;
  if (relations->Count > 0) {
    *physicalDevice = relations->Objects[0];
    // The query returned a referenced object; the caller gets the pointer without a reference.
    ObDereferenceObject(relations->Objects[0]);
  }
  ExFreePool(relations);
  return *physicalDevice ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
