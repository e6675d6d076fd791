/*
 * Serves a USB device as a file: plug-and-play requests build up and take down one Link per
 * device, and device controls on the file are answered from the Link or sent as URBs to the driver
 * below. AddDevice files the Link in gLinks under its device object; the start request then lets
 * Configure fill in the pipes and publishes the names. A control finds its Link with LinkOf and
 * holds it between Enter and Leave, while SubmitUrb blocks the calling thread until a transfer
 * ends. Removal withdraws the names, waits for the controls inside, and only then passes down and
 * deletes the device object.
 */
#include "platform/winusb/WinUsbFunction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/Strings.h"
#include "platform/registry/RegistryString.h"
#include "platform/setupapi/DeviceInterfaceKeys.h"
#include "platform/usb/Usb.h"
#include "platform/usb/UsbFunction.h"
#include "platform/winusb/WinUsbProtocol.h"

namespace platform::winusb {
namespace {

// AddDevice builds the registry key from this value, so it has to be set before devices are bound;
// a later change reaches only devices added after it.
GUID gInterfaceClass{};
// Incremented before use, so the first device is number 1. A removal does not give its number
// back.
std::atomic<unsigned> gNextDevice{0};

// One bound device: its pipes, its file's names and its registration. Requests
// hold it in use; a removal waits until none does.
struct Link {
  PDEVICE_OBJECT lower = nullptr;
  // Zeroed here and filled by Configure, except alternateSetting, which stays 0 like the setting
  // selected.
  InterfaceRecord interface{};
  std::u16string deviceName;
  std::u16string linkName;
  std::u16string win32Path;
  std::string registryKey;
  // True only once the registry value is written, so Unregister may run again without deleting the
  // key twice.
  bool registered = false;

  // Guards inUse and removed; the other members are used without it.
  std::mutex mutex;
  std::condition_variable idle;
  int inUse = 0;
  bool removed = false;

  // True obliges the caller to call Leave once. The test and the count share one lock, so a
  // request is either refused or seen by the wait in Remove.
  bool Enter() {
    std::lock_guard guard(mutex);
    if (removed) return false;
    ++inUse;
    return true;
  }
  void Leave() {
    std::lock_guard guard(mutex);
    if (--inUse == 0) idle.notify_all();
  }
  // No request enters afterwards; returns once those inside have left.
  void Remove() {
    std::unique_lock guard(mutex);
    // Set before the wait, so the count can only fall from here on.
    removed = true;
    idle.wait(guard, [&] { return inUse == 0; });
  }
};

// Held for lookups and changes of the map, not while a request runs, so a slow transfer on one
// device does not hold up another.
std::mutex gLinksMutex;
std::map<PDEVICE_OBJECT, std::shared_ptr<Link>> gLinks;

// Hands out a shared owner, so a Link in use outlives its erasure from the map. Null when the
// device object is not, or no longer, in the map.
std::shared_ptr<Link> LinkOf(PDEVICE_OBJECT device) {
  std::lock_guard guard(gLinksMutex);
  auto found = gLinks.find(device);
  return found == gLinks.end() ? nullptr : found->second;
}

// Completion gives the IRP away: callers must not touch it or its buffer afterwards, so the status
// returned is the argument and is not read back from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Sends `urb` down and waits for it; with a `timeout` (100-ns units) an unfinished
// transfer on `pipe` is aborted then, which ends it before the abort returns.
NTSTATUS SubmitUrb(PDEVICE_OBJECT lower, PURB urb, LONGLONG timeout = 0, USBD_PIPE_HANDLE pipe = nullptr,
                   bool* timedOut = nullptr) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  // TRUE makes this an internal device control. The URB travels in Argument1 of the next stack
  // location, so there are no input or output buffers.
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lower, nullptr, 0, nullptr, 0, TRUE, &done,
                                           &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  NTSTATUS status = IoCallDriver(lower, irp);
  // Anything but pending is already the final result, so the event is not waited for.
  if (status != STATUS_PENDING) return status;
  LARGE_INTEGER wait{};
  // A negative due time counts from now: 250 ms arrive as 2,500,000 units and become -2,500,000. A
  // timeout of 0 passes a null pointer below and waits without limit.
  wait.QuadPart = -timeout;
  if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, timeout ? &wait : nullptr) == STATUS_TIMEOUT) {
    URB abort{};
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = pipe;
    // The nested call has no timeout, so it cannot abort in turn.
    SubmitUrb(lower, &abort);
    // Until the IRP completes, the driver below may still use the URB, the event and ioStatus,
    // which live in stack frames here and in the caller, so the function cannot return earlier.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // Data may arrive between the timeout and the abort. The transfer then ends with its own
    // status, timedOut stays false and the caller delivers the data instead of dropping it.
    if (timedOut && ioStatus.Status == STATUS_CANCELLED) *timedOut = true;
  }
  return ioStatus.Status;
}

// Empty stands for a failed request as well as for one that brought no bytes. A device may send
// less than asked, so the result is cut to the length the URB reports.
std::vector<std::uint8_t> ReadDescriptor(PDEVICE_OBJECT lower, UCHAR type, UCHAR index, USHORT language,
                                         ULONG length) {
  std::vector<std::uint8_t> bytes(length);
  URB urb;
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, language, bytes.data(),
                               length);
  if (!NT_SUCCESS(SubmitUrb(lower, &urb))) return {};
  bytes.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
  return bytes;
}

// Selects the first configuration and its first interface; their pipes go into the link.
bool Configure(Link& link) {
  std::vector<std::uint8_t> head = ReadDescriptor(link.lower, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                                  sizeof(USB_CONFIGURATION_DESCRIPTOR));
  if (head.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return false;
  // The whole configuration's length is in bytes 2 and 3, low byte first: 0x29 and 0x01 give
  // 0x129, 297 bytes. The second read asks for exactly that.
  const USHORT total = static_cast<USHORT>(head[2] | head[3] << 8);
  std::vector<std::uint8_t> configuration =
      ReadDescriptor(link.lower, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, total);
  if (configuration.size() < total || total < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return false;
  URB select{};
  select.UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
  select.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  select.UrbSelectConfiguration.ConfigurationDescriptor =
      reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration.data());
  if (!NT_SUCCESS(SubmitUrb(link.lower, &select))) return false;
  const USB_INTERFACE_DESCRIPTOR* first = nullptr;
  // Each descriptor starts with its length and type, so the length leads to the next one: after a
  // 9-byte configuration descriptor the walk looks at offset 9. A length below 2 ends it, since a
  // 0 would never advance.
  for (std::size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
    if (configuration[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && configuration[at] >= sizeof *first &&
        at + sizeof *first <= configuration.size()) {
      // Points into `configuration`, which has to stay alive and keep its size until the last use
      // of `first`.
      first = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(configuration.data() + at);
      break;
    }
  }
  if (!first) return false;
  const USHORT size = GET_USBD_INTERFACE_SIZE(kMaxPipes);
  // The URB ends in a pipe array of variable length, so it is laid out in zeroed raw storage with
  // room for kMaxPipes entries.
  std::vector<std::uint8_t> storage(sizeof(_URB_SELECT_INTERFACE) + size, 0);
  auto* urb = reinterpret_cast<PURB>(storage.data());
  urb->UrbHeader.Length = static_cast<USHORT>(storage.size());
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  urb->UrbSelectInterface.ConfigurationHandle = select.UrbSelectConfiguration.ConfigurationHandle;
  urb->UrbSelectInterface.Interface.Length = size;
  urb->UrbSelectInterface.Interface.InterfaceNumber = first->bInterfaceNumber;
  urb->UrbSelectInterface.Interface.AlternateSetting = 0;
  if (!NT_SUCCESS(SubmitUrb(link.lower, urb))) return false;
  const auto& info = urb->UrbSelectInterface.Interface;
  link.interface.interfaceNumber = first->bInterfaceNumber;
  link.interface.interfaceClass = first->bInterfaceClass;
  link.interface.interfaceSubClass = first->bInterfaceSubClass;
  link.interface.interfaceProtocol = first->bInterfaceProtocol;
  // The cap keeps the loop below inside the record's fixed array, whatever count comes back.
  link.interface.pipeCount = static_cast<std::uint8_t>(std::min<ULONG>(info.NumberOfPipes, kMaxPipes));
  for (std::uint8_t i = 0; i < link.interface.pipeCount; ++i) {
    link.interface.pipes[i] = PipeRecord{info.Pipes[i].EndpointAddress, static_cast<std::uint8_t>(info.Pipes[i].PipeType),
                                         info.Pipes[i].MaximumPacketSize, info.Pipes[i].Interval, {}};
  }
  return true;
}

// The result points into the link. Before a successful Configure the pipe count is 0, so no pipe
// is found and reads and writes are refused.
const PipeRecord* FindPipe(const Link& link, std::uint8_t pipeId) {
  for (std::uint8_t i = 0; i < link.interface.pipeCount; ++i) {
    if (link.interface.pipes[i].pipeId == pipeId) return &link.interface.pipes[i];
  }
  return nullptr;
}

void Register(Link& link) {
  registry::RegistryStore store;
  store.CreateKey(link.registryKey);
  link.registered = store.SetValue(link.registryKey, setupapi::kDevicePathValue,
                                   registry::StringValue(link.win32Path));
}

void Unregister(Link& link) {
  if (!link.registered) return;
  registry::RegistryStore store;
  store.DeleteKey(link.registryKey);
  link.registered = false;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  auto link = std::make_shared<Link>();
  const std::u16string number = [] {
    std::string text = std::to_string(++gNextDevice);
    return std::u16string(text.begin(), text.end());
  }();
  // All names of a device share its number: device 3 is \Device\WinUsb3, is opened as \\.\WinUsb3
  // and has the registry key WinUsb3.
  link->deviceName = u"\\Device\\WinUsb" + number;
  link->linkName = u"\\DosDevices\\Global\\WinUsb" + number;
  link->win32Path = u"\\\\.\\WinUsb" + number;
  link->registryKey = registry::JoinKeyPath(setupapi::InterfaceClassKey(gInterfaceClass),
                                            "WinUsb" + std::string(number.begin(), number.end()));
  UNICODE_STRING name = kernel::MakeUnicodeString(link->deviceName);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  link->lower = IoAttachDeviceToDeviceStack(device, physical);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  std::lock_guard guard(gLinksMutex);
  gLinks.emplace(device, std::move(link));
  return STATUS_SUCCESS;
}

// The driver below gets this driver's own stack location, and the IRP belongs to it from the call
// on.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(device->AttachedTo, irp);
}

// Runs twice when a surprise removal precedes the removal. The second time the registered flag
// skips the registry, and the result of deleting the link is ignored.
void Withdraw(Link& link) {
  Unregister(link);
  UNICODE_STRING linkName = kernel::MakeUnicodeString(link.linkName);
  IoDeleteSymbolicLink(&linkName);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  std::shared_ptr<Link> link = LinkOf(device);
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  if (!link) return PassDown(device, irp);
  switch (minor) {
    case IRP_MN_START_DEVICE: {
      // The drivers below have to start first, because Configure sends its URBs through them.
      NTSTATUS status = PassDown(device, irp);
      if (!NT_SUCCESS(status)) return status;
      // A device that cannot be configured stays unlisted: nothing could talk to it.
      if (Configure(*link)) {
        UNICODE_STRING linkName = kernel::MakeUnicodeString(link->linkName);
        UNICODE_STRING deviceName = kernel::MakeUnicodeString(link->deviceName);
        // Listed only after the symbolic link exists, so a program that finds the path in the
        // registry can open it.
        if (NT_SUCCESS(IoCreateSymbolicLink(&linkName, &deviceName))) Register(*link);
      }
      return status;
    }
    case IRP_MN_SURPRISE_REMOVAL:
      Withdraw(*link);
      return PassDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
      Withdraw(*link);
      // Waits before the IRP goes down, so no control is still using the lower driver when that is
      // removed, and without gLinksMutex, which requests on other devices need.
      link->Remove();
      {
        std::lock_guard guard(gLinksMutex);
        gLinks.erase(device);
      }
      // Kept for the detach after the IRP has gone down. The device object is deleted last, since
      // PassDown still reads its AttachedTo.
      PDEVICE_OBJECT lower = device->AttachedTo;
      NTSTATUS status = PassDown(device, irp);
      IoDetachDevice(lower);
      IoDeleteDevice(device);
      return status;
    }
    default:
      return PassDown(device, irp);
  }
}

// Open files carry no state of their own: a Link counts requests, not handles.
NTSTATUS DispatchFile(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS WritePipe(Link& link, PIRP irp, ULONG inputLength) {
  WriteRequest request;
  if (inputLength < sizeof request) return Complete(irp, STATUS_INVALID_PARAMETER);
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  std::memcpy(&request, buffer, sizeof request);
  const PipeRecord* pipe = FindPipe(link, request.pipeId);
  // The subtraction cannot wrap, as the input holds at least the record: 20 bytes of input less
  // its 8 allow a length of up to 12. Pipes with the IN bit set are for reading only.
  if (!pipe || request.pipeId & USB_ENDPOINT_DIRECTION_IN || request.length > inputLength - sizeof request) {
    return Complete(irp, STATUS_INVALID_PARAMETER);
  }
  URB urb;
  // The data goes out straight from the request's buffer, which is valid until Complete. Flags of
  // 0 mean an OUT transfer.
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         platform::usb::UsbFunction::PipeHandleOf(request.pipeId), buffer + sizeof request,
                                         request.length, 0);
  NTSTATUS status = SubmitUrb(link.lower, &urb);
  return Complete(irp, status, NT_SUCCESS(status) ? urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0);
}

NTSTATUS ReadPipe(Link& link, PIRP irp, ULONG inputLength, ULONG outputLength) {
  ReadRequest request;
  if (inputLength < sizeof request) return Complete(irp, STATUS_INVALID_PARAMETER);
  std::memcpy(&request, irp->AssociatedIrp.SystemBuffer, sizeof request);
  const PipeRecord* pipe = FindPipe(link, request.pipeId);
  // The kMaxTransfer limit bounds the allocation below even when the caller offers a larger output
  // buffer.
  if (!pipe || !(request.pipeId & USB_ENDPOINT_DIRECTION_IN) || request.length > outputLength ||
      request.length > kMaxTransfer) {
    return Complete(irp, STATUS_INVALID_PARAMETER);
  }
  std::vector<std::uint8_t> data(request.length);
  URB urb;
  const USBD_PIPE_HANDLE handle = platform::usb::UsbFunction::PipeHandleOf(request.pipeId);
  // With short transfers allowed, a read of 512 bytes that meets a 13-byte packet succeeds and
  // returns 13.
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), handle, data.data(),
                                         request.length, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
  bool timedOut = false;
  // Widened to 64 bits before the multiplication, which would overflow 32 bits above 429,496 ms.
  NTSTATUS status =
      SubmitUrb(link.lower, &urb, LONGLONG{request.timeoutMilliseconds} * 10'000, handle, &timedOut);
  if (timedOut) return Complete(irp, STATUS_IO_TIMEOUT);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  const ULONG got = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
  // Input and output share this buffer; the request was copied out of it before.
  std::memcpy(irp->AssociatedIrp.SystemBuffer, data.data(), got);
  return Complete(irp, STATUS_SUCCESS, got);
}

NTSTATUS DispatchControl(Link& link, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inputLength = location->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = location->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  switch (code) {
    case kIoctlGetDescriptor: {
      DescriptorRequest request;
      if (inputLength < sizeof request) return Complete(irp, STATUS_INVALID_PARAMETER);
      std::memcpy(&request, buffer, sizeof request);
      // The output size, capped at 4096, is the length asked for; an output size of 0 gives no
      // bytes and so fails below.
      std::vector<std::uint8_t> bytes =
          ReadDescriptor(link.lower, request.type, request.index, request.language, std::min(outputLength, 4096u));
      if (bytes.empty()) return Complete(irp, STATUS_UNSUCCESSFUL);
      std::memcpy(buffer, bytes.data(), bytes.size());
      return Complete(irp, STATUS_SUCCESS, bytes.size());
    }
    case kIoctlQueryInterface:
      if (outputLength < sizeof link.interface) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
      std::memcpy(buffer, &link.interface, sizeof link.interface);
      return Complete(irp, STATUS_SUCCESS, sizeof link.interface);
    case kIoctlWritePipe:
      return WritePipe(link, irp, inputLength);
    case kIoctlReadPipe:
      return ReadPipe(link, irp, inputLength, outputLength);
    case kIoctlDevicePath: {
      // Counted in bytes, not characters: \\.\WinUsb1 has 11 UTF-16 units and needs 22 bytes.
      const ULONG bytes = static_cast<ULONG>(link.win32Path.size() * sizeof(char16_t));
      if (outputLength < bytes) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
      std::memcpy(buffer, link.win32Path.data(), bytes);
      return Complete(irp, STATUS_SUCCESS, bytes);
    }
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  std::shared_ptr<Link> link = LinkOf(device);
  // A removal may come between the lookup and Enter; the Link then refuses entry, and the answer
  // is the same as for a device already gone.
  if (!link || !link->Enter()) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
  NTSTATUS status = DispatchControl(*link, irp);
  link->Leave();
  return status;
}

}  // namespace

void SetInterfaceClass(const GUID& interfaceClass) { gInterfaceClass = interfaceClass; }

NTSTATUS WinUsbDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverExtension->AddDevice = AddDevice;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchFile;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchFile;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchFile;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  return STATUS_SUCCESS;
}

}  // namespace platform::winusb
