/*
 * Keeps one record per adapter device, and routes the device's plug-and-play and power requests
 * through it. PcAddAdapterDevice creates the record, the start request runs the driver's start
 * callback, and that callback can make ports with PcNewPort, give each its miniport through Init
 * and publish them with PcRegisterSubdevice. The record then holds a reference on each published
 * port until UnregisterSubdevice or device removal detaches the port, closes its pins and drops
 * the reference. Listing functions at the end read the same records under one lock, and hand out
 * either borrowed or counted port pointers.
 */
#include "platform/portcls/PortClass.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"
#include "platform/portcls/Midi.h"
#include "platform/portcls/MidiPin.h"
#include "platform/portcls/WaveRTPin.h"

namespace {

// Copying a registration does not touch the reference count. The one reference taken in
// PcRegisterSubdevice travels with whichever copy ends up in ReleaseRegistration, so exactly one
// copy may be released.
struct Registration {
  std::u16string name;
  PUNKNOWN port;  // referenced
};

// In its default state it has number 0, no subdevices and no power interface; RemoveDevice leaves
// such an empty record in the map while it tears the device down.
struct AdapterDevice {
  ULONG number = 0;
  PCPFNSTARTDEVICE start = nullptr;
  ULONG maxObjects = 0;
  std::vector<Registration> subdevices;
  PADAPTERPOWERMANAGEMENT power = nullptr;  // referenced
};

// Guards the device map and lastDeviceNumber. It is not recursive, so the start callback,
// PowerChangeState and the release of registrations run without it: they can lead back into
// functions here that take it.
std::mutex devicesLock;
ULONG lastDeviceNumber = 0;
std::map<PDEVICE_OBJECT, AdapterDevice>& Devices() {
  static std::map<PDEVICE_OBJECT, AdapterDevice> devices;
  return devices;
}

// The count starts at 1, which belongs to whoever made the object. The destructor is virtual here
// because IUnknown's is not, so `delete this` still reaches the derived class.
template <typename Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The result is kept in a local because the member is gone once the object has deleted itself.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> references_{1};
};

class ResourceList final : public RefCounted<IResourceList> {
 public:
  // The list is copied, so the object does not depend on the request's memory and a driver may
  // keep it by taking a reference. A null list leaves zero entries.
  explicit ResourceList(const CM_RESOURCE_LIST* list) {
    if (list) list_ = *list;
  }
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IResourceList)) {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    *object = static_cast<IResourceList*>(this);
    return STATUS_SUCCESS;
  }
  ULONG NumberOfEntries() override { return list_.Count; }
  // Translated and untranslated resources are the same list here.
  PCM_RESOURCE_LIST TranslatedList() override { return &list_; }
  PCM_RESOURCE_LIST UntranslatedList() override { return &list_; }

 private:
  CM_RESOURCE_LIST list_{};
};

// A port: it holds its miniport and the adapter while registered as a subdevice,
// and lets go of both when unregistered, so nothing it holds keeps an adapter
// alive after its device is removed.
class Port final : public RefCounted<IPortMidi>, public IUnregisterSubdevice {
 public:
  explicit Port(const CLSID& classId) : classId_(classId) {}

  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPort) ||
        (IsEqualGUID(iid, IID_IPortMidi) && IsEqualGUID(classId_, CLSID_PortMidi))) {
      *object = static_cast<IPortMidi*>(this);
    } else if (IsEqualGUID(iid, IID_IUnregisterSubdevice)) {
      *object = static_cast<IUnregisterSubdevice*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  // Both bases bring their own AddRef and Release. These overrides serve both, so a reference
  // taken through one interface can be dropped through the other.
  ULONG AddRef() override { return RefCounted<IPortMidi>::AddRef(); }
  ULONG Release() override { return RefCounted<IPortMidi>::Release(); }

  // The service group passes the request on to its members; a null group is ignored.
  void Notify(PSERVICEGROUP group) override {
    if (group) group->RequestService();
  }

  // A port can be initialised once: a second call fails while a miniport is held. The miniport's
  // own Init runs before anything is stored, so a failure there leaves the port empty and Init may
  // be tried again. A miniport that does not answer IID_IMiniport is held without being
  // initialised.
  NTSTATUS Init(PDEVICE_OBJECT, PIRP, PUNKNOWN miniport, PUNKNOWN adapter, PRESOURCELIST resources) override {
    if (!miniport || miniport_) return STATUS_INVALID_PARAMETER;
    PVOID interface = nullptr;
    if (NT_SUCCESS(miniport->QueryInterface(IID_IMiniport, &interface))) {
      auto* typed = static_cast<PMINIPORT>(interface);
      NTSTATUS status = typed->Init(adapter, resources, this);
      // Released before the status is looked at, so the failure path does not leak the queried
      // reference; the lasting reference is taken separately below.
      typed->Release();
      if (!NT_SUCCESS(status)) return status;
    }
    miniport->AddRef();
    miniport_ = miniport;
    if (adapter) adapter->AddRef();
    adapter_ = adapter;
    return STATUS_SUCCESS;
  }

  NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT device, PUNKNOWN subdevice) override;

  // Each pointer is cleared before its Release, so a call that comes back in during the release,
  // or the later one from the destructor, finds null and does nothing.
  void Detach() {
    if (auto* miniport = std::exchange(miniport_, nullptr)) miniport->Release();
    if (auto* adapter = std::exchange(adapter_, nullptr)) adapter->Release();
  }

  PUNKNOWN Miniport() const { return miniport_; }
  const CLSID& ClassId() const { return classId_; }

 private:
  ~Port() override { Detach(); }

  CLSID classId_;
  PUNKNOWN miniport_ = nullptr;
  PUNKNOWN adapter_ = nullptr;
};

// Returns a borrowed pointer: the reference QueryInterface took is dropped at once, so the caller
// must already hold the object alive. Null input, or an object that does not answer IID_IPort,
// gives null. The downcast relies on whatever answers IID_IPort being a Port.
Port* AsPort(PUNKNOWN unknown) {
  PVOID interface = nullptr;
  if (!unknown || !NT_SUCCESS(unknown->QueryInterface(IID_IPort, &interface))) return nullptr;
  auto* port = static_cast<Port*>(static_cast<IPort*>(interface));
  port->Release();
  return port;
}

// Drops what a registration holds, outside the registry lock: the port's release
// may end the adapter, whose stop unregisters subdevices in turn.
void ReleaseRegistration(Registration& registration) {
  // Detached first: a pin opened meanwhile sees its port has no miniport and closes.
  if (auto* port = AsPort(registration.port)) port->Detach();
  // Pins are closed while the registration still holds its reference, since both calls are given
  // the port pointer; the Release has to stay last.
  platform::portcls::ClosePinsOfPort(registration.port);
  platform::portcls::CloseMidiPinsOfPort(registration.port);
  registration.port->Release();
}

std::mutex announcerLock;
platform::portcls::SubdeviceAnnouncer& Announcer() {
  static platform::portcls::SubdeviceAnnouncer announcer;
  return announcer;
}

void Announce(const std::u16string& name, bool registered) {
  // The announcer is called with this lock held, so replacing it waits for a running call to
  // finish. In turn, an announcer must not set another announcer, or register or unregister a
  // subdevice, from inside the call.
  std::lock_guard guard(announcerLock);
  if (Announcer()) Announcer()(name, registered);
}

NTSTATUS Port::UnregisterSubdevice(PDEVICE_OBJECT device, PUNKNOWN subdevice) {
  Registration removed{};
  {
    std::lock_guard guard(devicesLock);
    auto found = Devices().find(device);
    if (found == Devices().end()) return STATUS_INVALID_PARAMETER;
    auto& list = found->second.subdevices;
    // Both sides are converted to ports before comparing, because a port has two interface bases
    // and the caller's pointer may be to either one, at a different address.
    auto entry = std::find_if(list.begin(), list.end(),
                              [&](const Registration& r) { return AsPort(r.port) == AsPort(subdevice); });
    if (entry == list.end()) return STATUS_INVALID_PARAMETER;
    // The reference moves out with this copy, and erasing the entry under the lock means a second
    // unregistration cannot find it and release it again.
    removed = *entry;
    list.erase(entry);
  }
  ReleaseRegistration(removed);
  Announce(removed.name, false);
  return STATUS_SUCCESS;
}

// Sends the request to the lower device and returns once that has finished with it. The completion
// routine answers STATUS_MORE_PROCESSING_REQUIRED, which halts completion so the request still
// belongs to this driver; the caller must complete it afterwards, as StartDevice does.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT device, PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(
      irp,
      [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
      },
      &done, TRUE, TRUE, TRUE);
  // The event lives on this stack frame, so a pending request must be waited for before returning.
  // Without STATUS_PENDING the lower driver has already completed it and no wait is needed.
  if (IoCallDriver(device->AttachedTo, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

// Hands the request over entirely: the lower driver reuses this stack location and completes the
// request, so it must not be touched afterwards.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(device->AttachedTo, irp);
}

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The lower devices start first, and the driver's callback runs only if they succeeded. Its
// status, or the lower failure, becomes the result of the request.
NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status = ForwardAndWait(device, irp);
  if (NT_SUCCESS(status)) {
    PCPFNSTARTDEVICE start;
    {
      std::lock_guard guard(devicesLock);
      // Only the pointer is read under the lock; the callback itself registers subdevices, which
      // takes the same lock.
      start = Devices().at(device).start;
    }
    auto* resources = new ResourceList(IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResources);
    status = start(device, irp, resources);
    // Drops the maker's reference; the list lives on if the callback took its own.
    resources->Release();
  }
  return CompleteWith(irp, status);
}

// Teardown runs from the top down: subdevices and the power interface go first, then the lower
// devices see the removal, and last the record and the device object disappear.
NTSTATUS RemoveDevice(PDEVICE_OBJECT device, PIRP irp) {
  AdapterDevice adapter;
  {
    std::lock_guard guard(devicesLock);
    auto found = Devices().find(device);
    adapter = std::move(found->second);
    // The record is emptied rather than erased, so the device stays known during teardown. An
    // UnregisterSubdevice call caused by the releases below finds an empty list and returns an
    // error instead of releasing a port twice.
    found->second = AdapterDevice{};
  }
  for (auto& registration : adapter.subdevices) ReleaseRegistration(registration);
  if (adapter.power) adapter.power->Release();
  // Read now because IoDetachDevice needs the lower device after the request has been passed down.
  auto* lower = device->AttachedTo;
  NTSTATUS status = PassDown(device, irp);
  {
    std::lock_guard guard(devicesLock);
    Devices().erase(device);
  }
  IoDetachDevice(lower);
  IoDeleteDevice(device);
  return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return StartDevice(device, irp);
    case IRP_MN_REMOVE_DEVICE:
      return RemoveDevice(device, irp);
    default:
      return PassDown(device, irp);
  }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* location = IoGetCurrentIrpStackLocation(irp);
  if (location->MinorFunction == IRP_MN_SET_POWER && location->Parameters.Power.Type == DevicePowerState) {
    PADAPTERPOWERMANAGEMENT power;
    {
      std::lock_guard guard(devicesLock);
      power = Devices().at(device).power;
      // The extra reference keeps the power interface alive through the call below even if
      // RemoveDevice drops the record's reference meanwhile.
      if (power) power->AddRef();
    }
    if (power) {
      power->PowerChangeState(location->Parameters.Power.State);
      power->Release();
    }
  }
  return PassDown(device, irp);
}

NTSTATUS DispatchOther(PDEVICE_OBJECT, PIRP irp) { return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST); }

}  // namespace

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT driver, PUNICODE_STRING, PDRIVER_ADD_DEVICE addDevice) {
  // Every major function gets the same entry, and PcDispatchIrp sorts them out; a driver that
  // wants to handle one itself must replace it after this call.
  for (auto& dispatch : driver->MajorFunction) dispatch = PcDispatchIrp;
  driver->DriverExtension->AddDevice = addDevice;
  return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, PCPFNSTARTDEVICE startDevice,
                            ULONG maxObjects, ULONG deviceExtensionSize) {
  if (!startDevice || maxObjects == 0) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT device;
  NTSTATUS status =
      IoCreateDevice(driver, deviceExtensionSize, nullptr, FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard guard(devicesLock);
    auto& adapter = Devices()[device];
    // Counting starts at 1, which leaves 0 free to mean "no adapter" in AdapterNumberOn. The
    // counter only goes up, so a removed device's number is not given to the next one.
    adapter.number = ++lastDeviceNumber;
    adapter.start = startDevice;
    adapter.maxObjects = maxObjects;
  }
  IoAttachDeviceToDeviceStack(device, physicalDevice);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT device, PIRP irp) {
  {
    std::lock_guard guard(devicesLock);
    // StartDevice, RemoveDevice and DispatchPower look the device up without handling its absence,
    // so this check has to come before them.
    if (!Devices().count(device)) return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_PNP:
      return DispatchPnp(device, irp);
    case IRP_MJ_POWER:
      return DispatchPower(device, irp);
    default:
      return DispatchOther(device, irp);
  }
}

// The caller receives the port with its single initial reference and must release it; registering
// the port adds a separate one.
NTSTATUS PcNewPort(PPORT* port, REFCLSID classId) {
  platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "PcNewPort");
  if (!IsEqualGUID(classId, CLSID_PortWaveRT) && !IsEqualGUID(classId, CLSID_PortMidi)) {
    *port = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  *port = new Port(classId);
  return STATUS_SUCCESS;
}

// A WaveRT port's miniport must describe its filter soundly before clients may open it.
NTSTATUS CheckWaveRTDescription(PUNKNOWN unknown) {
  // Ports of other classes pass unchecked. A WaveRT port that has not been through Init has no
  // miniport and is refused, so Init must precede registration.
  if (!platform::portcls::IsPortOfClass(unknown, CLSID_PortWaveRT)) return STATUS_SUCCESS;
  PUNKNOWN miniport = platform::portcls::MiniportOf(unknown);
  PVOID interface = nullptr;
  if (!miniport || !NT_SUCCESS(miniport->QueryInterface(IID_IMiniportWaveRT, &interface))) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* waveRT = static_cast<PMINIPORTWAVERT>(interface);
  PPCFILTER_DESCRIPTOR description = nullptr;
  NTSTATUS status = waveRT->GetDescription(&description);
  // The description is examined after this release; the port's own reference still holds the
  // miniport.
  waveRT->Release();
  if (!NT_SUCCESS(status)) return status;
  return platform::portcls::CheckFilterDescriptor(description);
}

// Names must be unique within one adapter only; two adapters may share a name and are told apart
// by interface number. With maxObjects 2, a third registration fails with
// STATUS_INSUFFICIENT_RESOURCES until one is unregistered.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT device, PCWSTR name, PUNKNOWN unknown) {
  if (!name || !unknown) return STATUS_INVALID_PARAMETER;
  if (NTSTATUS status = CheckWaveRTDescription(unknown); !NT_SUCCESS(status)) return status;
  std::unique_lock guard(devicesLock);
  auto found = Devices().find(device);
  if (found == Devices().end()) return STATUS_INVALID_PARAMETER;
  auto& adapter = found->second;
  if (adapter.subdevices.size() >= adapter.maxObjects) return STATUS_INSUFFICIENT_RESOURCES;
  std::u16string text(name);
  for (const auto& registration : adapter.subdevices) {
    if (registration.name == text) return STATUS_OBJECT_NAME_COLLISION;
  }
  unknown->AddRef();
  adapter.subdevices.push_back({text, unknown});
  // Unlocked first so that the announcer may list the subdevices, which takes this lock.
  guard.unlock();
  Announce(text, true);
  return STATUS_SUCCESS;
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN unknown, PDEVICE_OBJECT device) {
  PVOID interface = nullptr;
  NTSTATUS status = unknown->QueryInterface(IID_IAdapterPowerManagement, &interface);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard guard(devicesLock);
  auto found = Devices().find(device);
  // A device has at most one power interface. A second registration is refused, and the reference
  // QueryInterface just gave is returned; on success that reference passes to the record, and
  // RemoveDevice releases it.
  if (found == Devices().end() || found->second.power) {
    static_cast<PADAPTERPOWERMANAGEMENT>(interface)->Release();
    return STATUS_INVALID_PARAMETER;
  }
  found->second.power = static_cast<PADAPTERPOWERMANAGEMENT>(interface);
  return STATUS_SUCCESS;
}

namespace platform::portcls {

std::vector<SubdeviceRecord> RegisteredSubdevices(PDEVICE_OBJECT device) {
  std::lock_guard guard(devicesLock);
  std::vector<SubdeviceRecord> records;
  auto found = Devices().find(device);
  if (found == Devices().end()) return records;
  for (const auto& registration : found->second.subdevices) records.push_back({registration.name, registration.port});
  return records;
}

void SetSubdeviceAnnouncer(SubdeviceAnnouncer announcer) {
  std::lock_guard guard(announcerLock);
  Announcer() = std::move(announcer);
}

std::vector<SubdeviceName> AllSubdeviceNames() {
  std::lock_guard guard(devicesLock);
  std::vector<SubdeviceName> names;
  for (const auto& [device, adapter] : Devices()) {
    for (const auto& registration : adapter.subdevices) names.push_back({registration.name, adapter.number});
  }
  // The map is ordered by device address, not by age. Sorting by number puts adapters in the order
  // they were added, and the stable sort keeps each adapter's names in registration order.
  std::stable_sort(names.begin(), names.end(),
                   [](const SubdeviceName& a, const SubdeviceName& b) { return a.interfaceNumber < b.interfaceNumber; });
  return names;
}

std::vector<SubdeviceReference> ReferenceSubdevices() {
  std::lock_guard guard(devicesLock);
  std::vector<const AdapterDevice*> adapters;
  for (const auto& [device, adapter] : Devices()) adapters.push_back(&adapter);
  std::sort(adapters.begin(), adapters.end(), [](auto* a, auto* b) { return a->number < b->number; });
  std::vector<SubdeviceReference> references;
  for (const auto* adapter : adapters) {
    for (const auto& registration : adapter->subdevices) {
      // Referenced while the lock is held, so a port cannot be unregistered and freed between
      // being found and being counted.
      registration.port->AddRef();
      references.push_back({registration.name, adapter->number, registration.port});
    }
  }
  return references;
}

ULONG AdapterNumberOn(PDEVICE_OBJECT physical) {
  std::lock_guard guard(devicesLock);
  for (const auto& [device, adapter] : Devices()) {
    // Walks down from just below each adapter device, so `physical` is found even with other
    // devices in between. A device under removal already has number 0 and reads as not found.
    for (PDEVICE_OBJECT below = device->AttachedTo; below; below = below->AttachedTo) {
      if (below == physical) return adapter.number;
    }
  }
  return 0;
}

NTSTATUS CheckFilterDescriptor(const PCFILTER_DESCRIPTOR* description) {
  if (!description) return STATUS_INVALID_PARAMETER;
  const auto& d = *description;
  // A zero count makes its array irrelevant, so a null pointer is accepted there. The entry sizes
  // may exceed the structures, for drivers that extend them, but may not be smaller.
  if ((d.PinCount && (!d.Pins || d.PinSize < sizeof(PCPIN_DESCRIPTOR))) ||
      (d.NodeCount && (!d.Nodes || d.NodeSize < sizeof(PCNODE_DESCRIPTOR))) || (d.ConnectionCount && !d.Connections) ||
      (d.CategoryCount && !d.Categories)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Steps by PinSize rather than by the structure's size. If each entry is 16 bytes larger than
  // PCPIN_DESCRIPTOR, pin 2 lies 32 bytes beyond where plain indexing would look. Widening to
  // size_t first keeps the product from wrapping at 32 bits on 64-bit builds.
  auto pinAt = [&](ULONG index) {
    return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const std::uint8_t*>(d.Pins) +
                                                     std::size_t{index} * d.PinSize);
  };
  for (ULONG index = 0; index < d.PinCount; ++index) {
    const auto& pin = pinAt(index)->KsPinDescriptor;
    if (pin.DataRangesCount && !pin.DataRanges) return STATUS_INVALID_PARAMETER;
    for (ULONG range = 0; range < pin.DataRangesCount; ++range) {
      if (!pin.DataRanges[range] || pin.DataRanges[range]->FormatSize < sizeof(KSDATARANGE)) {
        return STATUS_INVALID_PARAMETER;
      }
    }
  }
  // An end is a filter pin (the filter as its node) or a node of the filter.
  auto endFits = [&](ULONG node, ULONG pin) { return node == KSFILTER_NODE ? pin < d.PinCount : node < d.NodeCount; };
  // With PinCount 2 and NodeCount 1, filter pins 0 and 1 and node 0 are valid ends, while filter
  // pin 2 or node 1 fails the whole description. For an end on a node, only the node's index is
  // checked.
  for (ULONG index = 0; index < d.ConnectionCount; ++index) {
    const auto& connection = d.Connections[index];
    if (!endFits(connection.FromNode, connection.FromNodePin) || !endFits(connection.ToNode, connection.ToNodePin)) {
      return STATUS_INVALID_PARAMETER;
    }
  }
  return STATUS_SUCCESS;
}

// The result is borrowed, and null for something that is not a port, a port not yet initialised,
// or one already detached.
PUNKNOWN MiniportOf(PUNKNOWN port) {
  auto* typed = AsPort(port);
  return typed ? typed->Miniport() : nullptr;
}

bool IsPortOfClass(PUNKNOWN port, REFCLSID classId) {
  auto* typed = AsPort(port);
  return typed && IsEqualGUID(typed->ClassId(), classId);
}

// Takes the first pin that is a communication sink and has at least one data range. A null filter
// or no match returns null and leaves *index unchanged. Nothing is validated here, so the filter
// should have passed CheckFilterDescriptor.
const PCPIN_DESCRIPTOR* StreamingPin(const PCFILTER_DESCRIPTOR* filter, ULONG* index) {
  for (ULONG pin = 0; filter && pin < filter->PinCount; ++pin) {
    const auto* descriptor = reinterpret_cast<const PCPIN_DESCRIPTOR*>(
        reinterpret_cast<const std::uint8_t*>(filter->Pins) + std::size_t{pin} * filter->PinSize);
    if (descriptor->KsPinDescriptor.Communication == KSPIN_COMMUNICATION_SINK &&
        descriptor->KsPinDescriptor.DataRangesCount > 0) {
      *index = pin;
      return descriptor;
    }
  }
  return nullptr;
}

}  // namespace platform::portcls
