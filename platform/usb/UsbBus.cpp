/*
 * Joins device models to the kernel's driver stack: the bus acts as the driver beneath a physical
 * device object and turns requests sent to that object into calls on a UsbFunction. Plug or
 * AttachFunction enters the function in functions_, FunctionOf finds it for a request, and
 * DetachFunction takes it out and removes it. One static instance owns the driver object, the
 * table and the frame clock, and the static dispatch routines reach them through Instance.
 */
#include "platform/usb/UsbBus.h"

#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/PnpManager.h"

namespace platform::usb {

UsbBus::UsbBus() {
  driver_.NameStorage = u"\\Driver\\TessaroUsbBus";
  driver_.Extension.DriverObject = &driver_;
  driver_.DriverExtension = &driver_.Extension;
  driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
  driver_.MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver_.MajorFunction[IRP_MJ_POWER] = [](PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
}

UsbBus& UsbBus::Instance() {
  static UsbBus bus;
  return bus;
}

NTSTATUS UsbBus::Plug(UsbDevice& device, const std::u16string& hardwareId, PDRIVER_OBJECT driver,
                      PDEVICE_OBJECT* physicalDevice) {
  // Held across the whole plug, because between BeginPlug and EndPlug the table has a function
  // with no device object yet, and a second plug in that window could bind the wrong one.
  std::lock_guard plugGuard(plugLock_);
  auto created = std::make_shared<UsbFunction>(device, clock_);
  device.Attach(created);
  functions_.BeginPlug(created);
  NTSTATUS status = kernel::KernelRuntime::Current().Pnp().Plug(hardwareId, driver, nullptr, physicalDevice, &driver_);
  functions_.EndPlug(NT_SUCCESS(status) ? *physicalDevice : nullptr);
  return status;
}

NTSTATUS UsbBus::Unplug(PDEVICE_OBJECT physicalDevice) {
  // Requests fail before the stack comes down, so a driver doesn't wait in its removal for a
  // transfer that never ends. DetachFunction calls Remove again, which finds nothing left to fail.
  if (auto function = FunctionOf(physicalDevice)) function->Remove();
  NTSTATUS status = kernel::KernelRuntime::Current().Pnp().Unplug(physicalDevice);
  DetachFunction(physicalDevice);
  return status;
}

std::shared_ptr<UsbFunction> UsbBus::AttachFunction(UsbDevice& device, PDEVICE_OBJECT physicalDevice) {
  auto created = std::make_shared<UsbFunction>(device, clock_);
  device.Attach(created);
  physicalDevice->DriverObject = &driver_;
  functions_.Add(physicalDevice, created);
  return created;
}

void UsbBus::DetachFunction(PDEVICE_OBJECT physicalDevice) {
  if (auto gone = functions_.Take(physicalDevice)) gone->Remove();
}

std::shared_ptr<UsbFunction> UsbBus::FunctionOf(PDEVICE_OBJECT physicalDevice) { return functions_.Of(physicalDevice); }

NTSTATUS UsbBus::DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  PURB urb = URB_FROM_IRP_LOCATION(location);
  // The shared pointer keeps the function alive through Submit even if an unplug takes it out of
  // the table meanwhile.
  std::shared_ptr<UsbFunction> function = Instance().FunctionOf(device);
  if (location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB || !urb || !function) {
    const NTSTATUS status = function ? STATUS_INVALID_PARAMETER : STATUS_DEVICE_NOT_CONNECTED;
    if (urb) urb->UrbHeader.Status = function ? USBD_STATUS_INVALID_PARAMETER : USBD_STATUS_DEVICE_GONE;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  return function->Submit(irp, urb);
}

NTSTATUS UsbBus::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  if (location->MinorFunction != IRP_MN_QUERY_INTERFACE) return kernel::PnpManager::DispatchBusPnp(device, irp);
  const auto& query = location->Parameters.QueryInterface;
  // An interface the bus doesn't know keeps the status the IRP came with.
  NTSTATUS status = irp->IoStatus.Status;
  if (query.InterfaceType && IsEqualGUID(*query.InterfaceType, USB_BUS_INTERFACE_USBDI_GUID)) {
    if (query.Version < USB_BUSIF_USBDI_VERSION_3 || query.Size < sizeof(USB_BUS_INTERFACE_USBDI_V3) ||
        !query.Interface) {
      status = STATUS_NOT_SUPPORTED;
    } else {
      auto* busInterface = reinterpret_cast<USB_BUS_INTERFACE_USBDI_V3*>(query.Interface);
      *busInterface = {};
      busInterface->Size = sizeof(USB_BUS_INTERFACE_USBDI_V3);
      busInterface->Version = USB_BUSIF_USBDI_VERSION_3;
      // The context is the clock itself, which QueryBusTime casts back. It lives in the static
      // bus, so the reference calls have nothing to count.
      busInterface->BusContext = &Instance().clock_;
      busInterface->InterfaceReference = NoReference;
      busInterface->InterfaceDereference = NoReference;
      busInterface->QueryBusTime = QueryBusTime;
      status = STATUS_SUCCESS;
    }
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS UsbBus::QueryBusTime(PVOID context, PULONG currentFrame) {
  *currentFrame = static_cast<FrameClock*>(context)->FrameNumber();
  return STATUS_SUCCESS;
}

}  // namespace platform::usb
