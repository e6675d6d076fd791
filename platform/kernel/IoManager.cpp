/*
 * Implements the Io* calls that drivers use and the class that turns user requests into request
 * packets. A request enters through Open, DeviceControl, Cleanup or Close, goes to the top of a
 * device stack, moves down through IoCallDriver and returns through the completion routines in
 * IoCompleteRequest, which signals the waiting sender. These steps share the packet's
 * CurrentLocation, which falls by one per call and rises again on completion. One mutex guards the
 * device names, the links and the listener, and nothing else.
 */
#include "platform/kernel/IoManager.h"

#include <cstring>

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Strings.h"
#include "platform/kernel/UserMemory.h"

using platform::kernel::KernelRuntime;

using platform::kernel::TextOf;

namespace {

platform::kernel::IoManager& Io() { return KernelRuntime::Current().Io(); }

PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device) {
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

}  // namespace

// A device with an empty name is not entered in the name table, so Open cannot reach it by a link
// to its own name. On failure the caller's pointer stays null.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN, PDEVICE_OBJECT* device) {
  platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "IoCreateDevice");
  *device = nullptr;
  auto* created = new DEVICE_OBJECT;
  created->DriverObject = driver;
  created->DeviceType = type;
  created->Characteristics = characteristics;
  created->Flags = DO_DEVICE_INITIALIZING;
  created->Name = TextOf(name);
  // The resize zero-fills the extension, so a driver starts from cleared state.
  created->ExtensionStorage.resize(extensionSize);
  created->DeviceExtension = extensionSize ? created->ExtensionStorage.data() : nullptr;
  if (!created->Name.empty()) {
    NTSTATUS status = Io().AddDeviceName(created->Name, created);
    if (!NT_SUCCESS(status)) {
      // The object manager does not know the object yet, so it is deleted directly instead of
      // dereferenced.
      delete created;
      return status;
    }
  }
  KernelRuntime::Current().Objects().Insert(created, *IoDeviceObjectType, [created] { delete created; });
  created->NextDevice = driver->DeviceObject;
  driver->DeviceObject = created;
  *device = created;
  return STATUS_SUCCESS;
}

// Takes the device out of both lookups, the name table and its driver's list, and then gives up
// one reference. Open files hold references of their own, so the object can outlive this call.
void IoDeleteDevice(PDEVICE_OBJECT device) {
  Io().RemoveDeviceName(device);
  auto* driver = device->DriverObject;
  // Walking the links rather than the devices lets the first entry be removed like any other.
  for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
    if (*link == device) {
      *link = device->NextDevice;
      break;
    }
  }
  // Set before the dereference, which may free the device.
  device->Deleted = true;
  ObDereferenceObject(device);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName) {
  return Io().AddLink(TextOf(linkName), TextOf(deviceName));
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName) { return Io().RemoveLink(TextOf(linkName)); }

// Attaches above the current top of the target's stack, not directly above the target, and returns
// the device that the source must forward requests to.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  auto* top = TopOfStack(target);
  top->AttachedDevice = source;
  source->AttachedTo = top;
  // A packet needs one location per device it passes: on a bottom device of size 1 the first
  // attached device gets 2, the next 3.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

// Takes the device below the link, not the one being detached, and clears both directions of the
// link.
void IoDetachDevice(PDEVICE_OBJECT lowerDevice) {
  if (auto* above = lowerDevice->AttachedDevice) {
    above->AttachedTo = nullptr;
    lowerDevice->AttachedDevice = nullptr;
  }
}

// The caller owns the reference on the returned device and must drop it; null means the device is
// the lowest one.
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT device) {
  auto* lower = device->AttachedTo;
  if (lower) ObReferenceObject(lower);
  return lower;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  auto* top = TopOfStack(device);
  ObReferenceObject(top);
  return top;
}

// Answers only for the hardware identifier. The needed size is reported even when the buffer is
// too small, so a caller can ask with length 0 and retry.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID buffer, PULONG resultLength) {
  if (property != DevicePropertyHardwareID || device->HardwareId.empty()) return STATUS_INVALID_PARAMETER;
  // A multi-string: the identifier, its terminator and the list's terminator.
  std::u16string value = device->HardwareId;
  // An identifier "AB" becomes four characters: A, B and two terminators.
  value.push_back(u'\0');
  value.push_back(u'\0');
  ULONG bytes = static_cast<ULONG>(value.size() * sizeof(WCHAR));
  *resultLength = bytes;
  if (bufferLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, value.data(), bytes);
  return STATUS_SUCCESS;
}

// The packet starts with CurrentLocation one past its top location, so the first IoCallDriver
// lands on index stackSize - 1. Null is returned for a size outside 1 to kMaxIrpStack or when the
// pool is exhausted.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  if (stackSize < 1 || stackSize > kMaxIrpStack) return nullptr;
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IRP), MakePoolTag('I', 'r', 'p', ' ')));
  if (!irp) return nullptr;
  // Pool memory is raw; constructing the packet sets its default field values. IoFreeIrp runs the
  // matching destructor.
  new (irp) IRP;
  irp->StackCount = stackSize;
  irp->CurrentLocation = stackSize;
  return irp;
}

void IoFreeIrp(PIRP irp) {
  irp->~IRP();
  ExFreePoolWithTag(irp, MakePoolTag('I', 'r', 'p', ' '));
}

// The packet belongs to IoCompleteRequest once sent, so the caller must not touch it after
// completion and reads the outcome from ioStatus.
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG, PLARGE_INTEGER,
                                  PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  auto* irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->UserBuffer = buffer;
  irp->UserEvent = event;
  irp->UserIosb = ioStatus;
  irp->FreeOnCompletion = true;
  IoGetNextIrpStackLocation(irp)->MajorFunction = static_cast<UCHAR>(majorFunction);
  return irp;
}

// Input travels in the stack location and output in the packet itself, for buffered control codes
// too; no system buffer is set up here.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  auto* irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->UserBuffer = outputBuffer;
  irp->UserEvent = event;
  irp->UserIosb = ioStatus;
  irp->FreeOnCompletion = true;
  auto* next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
  return irp;
}

// Rebuilding in place clears the event, the status block, the completion routines and
// FreeOnCompletion, so the caller must set them again before each send. The packet must not be in
// flight.
void IoReuseIrp(PIRP irp, NTSTATUS status) {
  const CCHAR stackCount = irp->StackCount;
  irp->~IRP();
  new (irp) IRP;
  irp->StackCount = stackCount;
  irp->CurrentLocation = stackCount;
  irp->IoStatus.Status = status;
}

// Valid only once IoCallDriver has moved the packet into its first location.
PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return &irp->Stack[static_cast<int>(irp->CurrentLocation)]; }

// Needs CurrentLocation to be at least 1; the lowest driver has no next location.
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return &irp->Stack[irp->CurrentLocation - 1]; }

// Cancels the decrement of the next IoCallDriver, so the lower driver sees this same location with
// its parameters. A driver that wants a completion routine must copy the location instead.
void IoSkipCurrentIrpStackLocation(PIRP irp) { ++irp->CurrentLocation; }

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  auto* next = IoGetNextIrpStackLocation(irp);
  *next = *IoGetCurrentIrpStackLocation(irp);
  // The copied routine belongs to the driver above; left in place it would run twice, once for
  // each location.
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

// The routine is stored in the lower driver's location and runs whatever the final status is.
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN, BOOLEAN, BOOLEAN) {
  auto* next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
}

void IoMarkIrpPending(PIRP irp) { irp->PendingReturned = TRUE; }

// Moves the packet down one location and runs the device's handler for its major function. The
// next location must be filled in beforehand.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  if (irp->CurrentLocation <= 0) {
    platform::kernel::BugCheck(0x35, "IoCallDriver: no more stack locations");
  }
  --irp->CurrentLocation;
  auto* location = IoGetCurrentIrpStackLocation(irp);
  // IoCompleteRequest reads this back to pass a completion routine its own device.
  location->DeviceObject = device;
  auto dispatch = device->DriverObject->MajorFunction[location->MajorFunction];
  // A major function without a handler still completes the packet, so the routines above run and a
  // waiter is signalled.
  if (!dispatch) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  return dispatch(device, irp);
}

void IoCompleteRequest(PIRP irp, KPRIORITY) {
  // Completion routines run from the completing level upwards; the routine of
  // a location was set by the driver of the location above it.
  for (CCHAR index = irp->CurrentLocation; index < irp->StackCount; ++index) {
    auto& location = irp->Stack[static_cast<int>(index)];
    // Advanced before the routine runs, so that the routine sees its own driver's location as
    // current, and a later IoCompleteRequest resumes above it.
    irp->CurrentLocation = static_cast<CCHAR>(index + 1);
    if (!location.CompletionRoutine) continue;
    auto routine = std::exchange(location.CompletionRoutine, nullptr);
    // With two locations, the routine in index 0 gets the device of index 1; the one in index 1
    // was set by the sender, which has no device, and gets null.
    PDEVICE_OBJECT above = index + 1 < irp->StackCount ? irp->Stack[static_cast<int>(index) + 1].DeviceObject : nullptr;
    // The routine has taken the packet over and may already have freed or resent it, so nothing
    // here may touch it again.
    if (routine(above, irp, location.Context) == STATUS_MORE_PROCESSING_REQUIRED) return;
  }
  if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
  // The event and the flag are read before the packet is freed. The event is set last, because a
  // woken waiter may at once free the packet or leave the frame that holds the status block.
  auto* event = irp->UserEvent;
  bool free = irp->FreeOnCompletion;
  if (free) IoFreeIrp(irp);
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// Carries only the device; the routine and its context are given at queue time.
struct IO_WORKITEM {
  PDEVICE_OBJECT Device;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
  auto* item = static_cast<PIO_WORKITEM>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), MakePoolTag('I', 'o', 'W', 'k')));
  if (item) item->Device = device;
  return item;
}

// The queued call captures the values it needs and not the item, so the routine may free its own
// item.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
  auto* device = item->Device;
  // Keeps the device alive until the routine has returned, even if it is deleted meanwhile.
  ObReferenceObject(device);
  KernelRuntime::Current().QueueWork([device, routine, context] {
    routine(device, context);
    ObDereferenceObject(device);
  });
}

void IoFreeWorkItem(PIO_WORKITEM item) { ExFreePoolWithTag(item, MakePoolTag('I', 'o', 'W', 'k')); }

namespace platform::kernel {

// The packet enters at the device given; the callers here pass the top that Open found. An event
// or status block set earlier is replaced by the local ones.
NTSTATUS SendSynchronousRequest(PDEVICE_OBJECT device, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK status{};
  irp->UserEvent = &done;
  irp->UserIosb = &status;
  NTSTATUS result = IoCallDriver(device, irp);
  // Only a pending result is waited for. The final status then comes from the local block, since
  // the packet may have been freed on completion.
  if (result == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    result = status.Status;
  }
  return result;
}

// Strips the first matching prefix. The longer forms stand before their own beginnings; otherwise
// "\DosDevices\Global\Name" would give "Global\Name". A bare prefix is left whole, and AddLink
// then rejects it for its backslashes.
std::u16string IoManager::ShortLinkName(const std::u16string& link) {
  for (const char16_t* prefix : {u"\\DosDevices\\Global\\", u"\\DosDevices\\", u"\\??\\Global\\", u"\\??\\",
                                 u"\\GLOBAL??\\", u"\\\\.\\"}) {
    std::u16string_view view(prefix);
    if (link.size() > view.size() && link.compare(0, view.size(), view) == 0) return link.substr(view.size());
  }
  return link;
}

// DriverName points into the object's own NameStorage. The registry path string lives only for the
// duration of the entry call, so a driver that needs it later must copy it.
NTSTATUS IoManager::LoadDriver(const std::u16string& name, PDRIVER_INITIALIZE entry, const std::u16string& registryPath,
                               PDRIVER_OBJECT* driver) {
  auto* created = new DRIVER_OBJECT;
  created->NameStorage = name;
  created->DriverName = MakeUnicodeString(created->NameStorage);
  created->Extension.DriverObject = created;
  created->DriverExtension = &created->Extension;
  std::u16string path = registryPath;
  UNICODE_STRING pathString = MakeUnicodeString(path);
  NTSTATUS status = entry(created, &pathString);
  if (!NT_SUCCESS(status)) {
    delete created;
    *driver = nullptr;
    return status;
  }
  *driver = created;
  return status;
}

void IoManager::UnloadDriver(PDRIVER_OBJECT driver) {
  if (driver->DriverUnload) driver->DriverUnload(driver);
  // Remaining devices would keep pointing at the freed driver object.
  if (driver->DeviceObject) BugCheck(0xCE, "driver unloaded with devices still present");
  delete driver;
}

// A link call that copied the old listener just before the change may still call it afterwards.
void IoManager::SetLinkListener(LinkListener listener) {
  std::lock_guard guard(lock_);
  listener_ = std::move(listener);
}

std::vector<std::u16string> IoManager::Links() {
  std::lock_guard guard(lock_);
  std::vector<std::u16string> names;
  for (const auto& [name, device] : links_) names.push_back(name);
  return names;
}

NTSTATUS IoManager::AddDeviceName(const std::u16string& name, PDEVICE_OBJECT device) {
  std::lock_guard guard(lock_);
  if (!devices_.emplace(name, device).second) return STATUS_OBJECT_NAME_COLLISION;
  return STATUS_SUCCESS;
}

void IoManager::RemoveDeviceName(PDEVICE_OBJECT device) {
  std::lock_guard guard(lock_);
  auto found = devices_.find(device->Name);
  // The pointer check leaves an entry alone that another device holds under the same name.
  if (found != devices_.end() && found->second == device) devices_.erase(found);
}

// The link stores the device's name, not the device, so it may be made before the device exists
// and is resolved at each Open.
NTSTATUS IoManager::AddLink(const std::u16string& link, const std::u16string& deviceName) {
  auto shortName = ShortLinkName(link);
  LinkListener listener;
  {
    std::lock_guard guard(lock_);
    if (shortName.empty() || shortName.find(u'\\') != std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;
    if (!links_.emplace(shortName, deviceName).second) return STATUS_OBJECT_NAME_COLLISION;
    listener = listener_;
  }
  // Called outside the lock so that the listener can call back, for example into Links, without
  // deadlock.
  if (listener) listener(shortName, true);
  return STATUS_SUCCESS;
}

NTSTATUS IoManager::RemoveLink(const std::u16string& link) {
  auto shortName = ShortLinkName(link);
  LinkListener listener;
  {
    std::lock_guard guard(lock_);
    if (links_.erase(shortName) == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    listener = listener_;
  }
  if (listener) listener(shortName, false);
  return STATUS_SUCCESS;
}

// The new file object holds a reference on the device that was on top at this moment; a device
// attached later does not see this file's requests.
NTSTATUS IoManager::Open(const std::u16string& shortName, CallerProcess* caller, PFILE_OBJECT* file) {
  *file = nullptr;
  PDEVICE_OBJECT device;
  {
    std::lock_guard guard(lock_);
    auto link = links_.find(ShortLinkName(shortName));
    if (link == links_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    auto found = devices_.find(link->second);
    if (found == devices_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    device = TopOfStack(found->second);
    // Taken under the lock: IoDeleteDevice needs the same lock to remove the name before it drops
    // its reference.
    ObReferenceObject(device);
  }
  auto* created = new FILE_OBJECT;
  created->DeviceObject = device;
  KernelRuntime::Current().Objects().Insert(created, *IoFileObjectType, [created] {
    ObDereferenceObject(created->DeviceObject);
    delete created;
  });
  NTSTATUS status = SendFileRequest(created, IRP_MJ_CREATE, caller);
  if (!NT_SUCCESS(status)) {
    // Releases the file and, through its delete callback, the device; no CLEANUP or CLOSE is sent
    // for a failed CREATE.
    ObDereferenceObject(created);
    return status;
  }
  *file = created;
  return status;
}

// The packet is not marked to be freed on completion, so its status can be read here before it is
// freed.
NTSTATUS IoManager::SendFileRequest(PFILE_OBJECT file, UCHAR major, CallerProcess* caller) {
  auto* irp = IoAllocateIrp(file->DeviceObject->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->RequestorMode = UserMode;
  auto* location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = major;
  location->FileObject = file;
  CallerScope scope(caller);
  SendSynchronousRequest(file->DeviceObject, irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

RequestResult IoManager::DeviceControl(PFILE_OBJECT file, ULONG code, std::vector<std::byte>& record,
                                       ULONG outputLength, std::uint64_t outputAddress, CallerProcess* caller) {
  auto* irp = IoAllocateIrp(file->DeviceObject->StackSize, FALSE);
  if (!irp) return {STATUS_INSUFFICIENT_RESOURCES, 0};
  irp->RequestorMode = UserMode;
  auto* location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  location->FileObject = file;
  location->Parameters.DeviceIoControl.IoControlCode = code;
  location->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(record.size());
  location->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  // Buffered requests get one system buffer for input and output; the others see
  // the captured record where the caller's input buffer was.
  std::vector<std::byte> systemBuffer;
  // The low two bits of a control code are its transfer method; the three methods other than
  // buffered share the else branch.
  if ((code & 3) == METHOD_BUFFERED) {
    systemBuffer = record;
    // With 16 bytes of input and 64 of output the buffer has 64 bytes, and those after the input
    // are zero.
    systemBuffer.resize(std::max<size_t>(record.size(), outputLength));
    irp->AssociatedIrp.SystemBuffer = systemBuffer.data();
  } else {
    location->Parameters.DeviceIoControl.Type3InputBuffer = record.empty() ? nullptr : record.data();
    irp->UserBuffer = reinterpret_cast<PVOID>(outputAddress);
  }
  RequestResult result;
  {
    CallerScope scope(caller);
    CapturedBufferScope captured(record.data(), record.size());
    SendSynchronousRequest(file->DeviceObject, irp);
    result.status = irp->IoStatus.Status;
    result.information = irp->IoStatus.Information;
  }
  IoFreeIrp(irp);
  if ((code & 3) == METHOD_BUFFERED) {
    // The driver's count is capped at the output length: with 64 allowed, 24 returns 24 bytes and
    // 100 returns 64.
    systemBuffer.resize(std::min<size_t>(outputLength, result.information));
    record = std::move(systemBuffer);
  }
  return result;
}

void IoManager::Cleanup(PFILE_OBJECT file, CallerProcess* caller) { SendFileRequest(file, IRP_MJ_CLEANUP, caller); }

// The driver gets CLOSE while the file object still exists; only then is the reference from Open
// dropped.
void IoManager::Close(PFILE_OBJECT file, CallerProcess* caller) {
  SendFileRequest(file, IRP_MJ_CLOSE, caller);
  ObDereferenceObject(file);
}

}  // namespace platform::kernel
