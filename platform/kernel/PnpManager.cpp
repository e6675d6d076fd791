/*
 * Builds and tears down device stacks, and answers as the bus driver at their bottom. Plug creates
 * the bottom device, lets the function driver attach through AddDevice and then starts the stack;
 * Unplug goes the other way. Requests enter at the top of the stack, and their outcome is read
 * from the request before it is freed. The list of plugged devices is shared state: lock_ guards
 * it and is not held while drivers are called.
 */
#include "platform/kernel/PnpManager.h"

#include <algorithm>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/Pool.h"

namespace platform::kernel {
namespace {

NTSTATUS BusDispatchPower(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

}  // namespace

// The bus driver's answers on its physical devices.
NTSTATUS PnpManager::DispatchBusPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  // Starting from the status already in the request lets a query not handled below complete
  // unchanged: one sent by SendPnp still carries STATUS_NOT_SUPPORTED unless a driver above
  // changed it.
  NTSTATUS status = irp->IoStatus.Status;
  switch (location->MinorFunction) {
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (location->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        auto* relations = static_cast<PDEVICE_RELATIONS>(
            ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), MakePoolTag('P', 'n', 'p', 'R')));
        if (!relations) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        relations->Count = 1;
        relations->Objects[0] = device;
        // The receiver of the relations drops this reference and frees the list, so the device is
        // referenced once on its behalf.
        ObReferenceObject(device);
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
        status = STATUS_SUCCESS;
      }
      break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_CAPABILITIES:
      status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

PnpManager::PnpManager() {
  busDriver_.NameStorage = u"\\Driver\\TessaroBus";
  busDriver_.Extension.DriverObject = &busDriver_;
  busDriver_.DriverExtension = &busDriver_.Extension;
  busDriver_.MajorFunction[IRP_MJ_PNP] = DispatchBusPnp;
  busDriver_.MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
}

PnpManager::~PnpManager() {
  // PluggedDevices hands out a copy, so Unplug can take the lock and erase from the list during
  // this loop.
  for (auto* device : PluggedDevices()) Unplug(device);
}

NTSTATUS PnpManager::SendPnp(PDEVICE_OBJECT physicalDevice, UCHAR minor, const CM_RESOURCE_LIST* resources) {
  auto* top = IoGetAttachedDeviceReference(physicalDevice);
  auto* irp = IoAllocateIrp(top->StackSize, FALSE);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  auto* location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = IRP_MJ_PNP;
  location->MinorFunction = minor;
  auto* list = const_cast<PCM_RESOURCE_LIST>(resources);
  location->Parameters.StartDevice.AllocatedResources = list;
  location->Parameters.StartDevice.AllocatedResourcesTranslated = list;
  SendSynchronousRequest(top, irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

NTSTATUS PnpManager::Plug(const std::u16string& hardwareId, PDRIVER_OBJECT driver, const CM_RESOURCE_LIST* resources,
                          PDEVICE_OBJECT* physicalDevice, PDRIVER_OBJECT busDriver) {
  *physicalDevice = nullptr;
  PDEVICE_OBJECT device;
  NTSTATUS status = IoCreateDevice(busDriver ? busDriver : &busDriver_, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  device->HardwareId = hardwareId;
  // On Windows a device made outside a driver's entry routine has this flag cleared by its
  // creator, and nothing can attach while it is set, so this comes before AddDevice.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  auto addDevice = driver->DriverExtension->AddDevice;
  status = addDevice ? addDevice(driver, device) : STATUS_NOT_SUPPORTED;
  if (NT_SUCCESS(status)) {
    status = SendPnp(device, IRP_MN_START_DEVICE, resources);
    // AddDevice has succeeded, so the function driver may already have a device on the stack; the
    // removal request lets it detach and delete that before the physical device goes. After a
    // failed AddDevice no removal is sent.
    if (!NT_SUCCESS(status)) SendPnp(device, IRP_MN_REMOVE_DEVICE, nullptr);
  }
  if (!NT_SUCCESS(status)) {
    DeletePhysicalDevice(device);
    return status;
  }
  std::lock_guard guard(lock_);
  plugged_.push_back(device);
  *physicalDevice = device;
  return STATUS_SUCCESS;
}

NTSTATUS PnpManager::Unplug(PDEVICE_OBJECT physicalDevice) {
  {
    std::lock_guard guard(lock_);
    auto found = std::find(plugged_.begin(), plugged_.end(), physicalDevice);
    if (found == plugged_.end()) return STATUS_NO_SUCH_DEVICE;
    // Erasing first gives the removal to one caller: a second Unplug of the same device finds
    // nothing and returns, so the stack is not removed twice.
    plugged_.erase(found);
  }
  SendPnp(physicalDevice, IRP_MN_SURPRISE_REMOVAL, nullptr);
  SendPnp(physicalDevice, IRP_MN_REMOVE_DEVICE, nullptr);
  DeletePhysicalDevice(physicalDevice);
  return STATUS_SUCCESS;
}

void PnpManager::DeletePhysicalDevice(PDEVICE_OBJECT physicalDevice) {
  // A function driver that failed to detach leaves its device dangling above; cut it loose.
  if (physicalDevice->AttachedDevice) IoDetachDevice(physicalDevice);
  IoDeleteDevice(physicalDevice);
}

NTSTATUS PnpManager::SetDevicePower(PDEVICE_OBJECT physicalDevice, DEVICE_POWER_STATE state) {
  auto* top = IoGetAttachedDeviceReference(physicalDevice);
  // The request needs a stack location for each device from the top down, hence the top device's
  // StackSize and not the physical device's.
  auto* irp = IoAllocateIrp(top->StackSize, FALSE);
  auto* location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = IRP_MJ_POWER;
  location->MinorFunction = IRP_MN_SET_POWER;
  location->Parameters.Power.Type = DevicePowerState;
  location->Parameters.Power.State.DeviceState = state;
  SendSynchronousRequest(top, irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

std::vector<PDEVICE_OBJECT> PnpManager::PluggedDevices() {
  std::lock_guard guard(lock_);
  return plugged_;
}

}  // namespace platform::kernel
