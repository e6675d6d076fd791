#pragma once
// The part of port class that an adapter driver's entry and start need:
// adapter registration, ports, subdevice registration and adapter power
// management. Registered subdevices are recorded so tests and the kernel host
// can list the endpoints.

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/IoTypes.h"
#include "platform/portcls/KernelStreaming.h"
#include "platform/portcls/Unknown.h"

struct IResourceList : IUnknown {
  virtual ULONG NumberOfEntries() = 0;
  virtual PCM_RESOURCE_LIST TranslatedList() = 0;
  virtual PCM_RESOURCE_LIST UntranslatedList() = 0;
};
using PRESOURCELIST = IResourceList*;

struct IPort : IUnknown {
  virtual NTSTATUS Init(PDEVICE_OBJECT device, PIRP irp, PUNKNOWN miniport, PUNKNOWN adapter,
                        PRESOURCELIST resources) = 0;
};
using PPORT = IPort*;

// What every miniport answers; the port calls Init when it is initialised.
struct IMiniport : IUnknown {
  virtual NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resources, PPORT port) = 0;
};
using PMINIPORT = IMiniport*;

struct IUnregisterSubdevice : IUnknown {
  virtual NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT device, PUNKNOWN subdevice) = 0;
};
using PUNREGISTERSUBDEVICE = IUnregisterSubdevice*;

struct IAdapterPowerManagement : IUnknown {
  virtual void PowerChangeState(POWER_STATE newState) = 0;
  virtual NTSTATUS QueryPowerChangeState(POWER_STATE newState) = 0;
  virtual NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) = 0;
};
using PADAPTERPOWERMANAGEMENT = IAdapterPowerManagement*;

inline constexpr IID IID_IPort = {0xB4C90A25, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
inline constexpr IID IID_IMiniport = {0xB4C90A24, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
inline constexpr IID IID_IUnregisterSubdevice = {
    0x16738177, 0xE199, 0x41F9, {0x9A, 0x87, 0xEA, 0xB1, 0x7F, 0xE5, 0x9C, 0x3D}};
inline constexpr IID IID_IAdapterPowerManagement = {
    0x793417D0, 0x35FE, 0x11D1, {0xAD, 0x08, 0x00, 0xA0, 0xC9, 0x0A, 0xB1, 0xB0}};
inline constexpr IID IID_IResourceList = {0x22C6AC60, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE}};
inline constexpr CLSID CLSID_PortWaveRT = {
    0xCC9BE57A, 0xEB9E, 0x42B4, {0x94, 0xFC, 0x0C, 0xAD, 0x3D, 0xBC, 0xE7, 0xFA}};
inline constexpr CLSID CLSID_PortMidi = {0xB4C90A43, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};

using PCPFNSTARTDEVICE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST resources);

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath, PDRIVER_ADD_DEVICE addDevice);
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, PCPFNSTARTDEVICE startDevice,
                            ULONG maxObjects, ULONG deviceExtensionSize);
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS PcNewPort(PPORT* port, REFCLSID classId);
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT device, PCWSTR name, PUNKNOWN unknown);
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN unknown, PDEVICE_OBJECT device);

namespace platform::portcls {

struct SubdeviceRecord {
  std::u16string name;
  PUNKNOWN port;  // not referenced: valid while registered
};

// The subdevices registered on an adapter's device, in registration order.
std::vector<SubdeviceRecord> RegisteredSubdevices(PDEVICE_OBJECT device);
struct SubdeviceName {
  std::u16string name;
  ULONG interfaceNumber;  // 1 for the first adapter device added
};
// Every registered subdevice of every adapter device, by adapter device and
// registration order.
std::vector<SubdeviceName> AllSubdeviceNames();
// Told the name of every subdevice as it is registered or unregistered, for a
// host that announces its endpoints; an empty one tells nobody.
using SubdeviceAnnouncer = std::function<void(const std::u16string& name, bool registered)>;
void SetSubdeviceAnnouncer(SubdeviceAnnouncer announcer);
struct SubdeviceReference {
  std::u16string name;
  ULONG interfaceNumber;  // 1 for the first adapter device added
  PUNKNOWN port;          // referenced: the caller releases it
};

// Every registered subdevice by interface and registration order.
std::vector<SubdeviceReference> ReferenceSubdevices();
// The number of the adapter device whose stack stands on `physical` (as
// ReferenceSubdevices numbers them); 0 when none does.
ULONG AdapterNumberOn(PDEVICE_OBJECT physical);
// STATUS_SUCCESS when every count of the description points at an array and
// every connection stays within its pins and nodes.
NTSTATUS CheckFilterDescriptor(const PCFILTER_DESCRIPTOR* description);
// The miniport a port was initialised with (not referenced), or null.
PUNKNOWN MiniportOf(PUNKNOWN port);

// Moves a pin from `current` to `target` one state at a time, as the system
// does, calling `step` with each state in between; stops at the first failure.
template <typename Step>
NTSTATUS StepThroughStates(KSSTATE current, KSSTATE target, Step step) {
  if (target > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
  while (current != target) {
    const auto next = static_cast<KSSTATE>(current < target ? current + 1 : current - 1);
    const NTSTATUS status = step(next);
    if (!NT_SUCCESS(status)) return status;
    current = next;
  }
  return STATUS_SUCCESS;
}

// A counted reference on the miniport behind `port` as the interface `Miniport`
// (asked for by `iid`), released when it goes; null when the port has none.
template <typename Miniport>
struct MiniportReference {
  Miniport* miniport = nullptr;
  MiniportReference(PUNKNOWN port, REFIID iid) {
    PUNKNOWN unknown = MiniportOf(port);
    PVOID interface = nullptr;
    if (unknown && NT_SUCCESS(unknown->QueryInterface(iid, &interface))) miniport = static_cast<Miniport*>(interface);
  }
  ~MiniportReference() {
    if (miniport) miniport->Release();
  }
  MiniportReference(const MiniportReference&) = delete;
  MiniportReference& operator=(const MiniportReference&) = delete;
};
// The port class of a port made by PcNewPort.
bool IsPortOfClass(PUNKNOWN port, REFCLSID classId);

// The subdevices referenced for as long as the holder lives.
struct ReferencedSubdevices {
  std::vector<SubdeviceReference> list = ReferenceSubdevices();
  ReferencedSubdevices() = default;
  ReferencedSubdevices(const ReferencedSubdevices&) = delete;
  ReferencedSubdevices& operator=(const ReferencedSubdevices&) = delete;
  ~ReferencedSubdevices() {
    for (auto& reference : list) reference.port->Release();
  }
};

// The first streaming pin of the filter and its index, or null.
const PCPIN_DESCRIPTOR* StreamingPin(const PCFILTER_DESCRIPTOR* filter, ULONG* index);

}  // namespace platform::portcls
