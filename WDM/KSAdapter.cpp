/*
 * Brings one audio interface up and down under port class. InitQUVOAVB picks provider and engine
 * by the bus, registers the interface as a service and installs the stereo and MIDI ports; the
 * multichannel pair follows later from the timer, because its descriptors are chosen by the
 * engine's rate. fMutex covers the client list, the miniport list and the channel names,
 * fMultiMutex the multichannel pair; where both are held, fMultiMutex is taken first. Stop undoes
 * the whole when the last reference goes.
 */
#include "WDM/KSAdapter.h"

#include <algorithm>
#include <cstring>

#include "WDM/public/ControlRecords.h"
#include "WDM/DebugLog.h"
#include "WDM/KernelLocks.h"
#include "WDM/KernelServiceHost.h"
#include "WDM/MidiSync.h"
#include "WDM/MiniMidi.h"
#include "WDM/wavecyc.h"
#include "WDM/PhysicalDevice.h"
#include "WDM/QUVOAVBUserClient.h"
#include "WDM/RegistryKey.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/ObjectManager.h"

namespace {

constexpr ULONG kMaxHardwareIdBytes = 1024;
constexpr ULONG kMultiChannelCount = 24;
constexpr LONG kDefaultEngineRate = 48000;
constexpr LONG kRateWithoutEngine = 44100;
// Values up to this many pairs name a count; the name tables hold only kStereoPairCount.
constexpr ULONG kLargestStereoCountAccepted = 48;

// The slot is cleared before the release, so it does not hold a pointer whose reference is gone,
// and a second call on it does nothing.
void ReleaseSlot(PUNKNOWN& slot) {
  if (auto* port = std::exchange(slot, nullptr)) port->Release();
}

}  // namespace

KSAdapter::DeviceService::DeviceService(KSAdapter& adapter) : KernelService(kDeviceServiceClassName), fAdapter(adapter) {}

NTSTATUS KSAdapter::DeviceService::OpenUserClient(ULONG clientType, PFILE_OBJECT file, UserClient** client) {
  return fAdapter.OpenUserClient(clientType, file, client);
}

NTSTATUS KSAdapter::DeviceService::CloseUserClient(UserClient* client) { return fAdapter.CloseUserClient(client); }

// The service is a member of the adapter, so a reference on it has to count as one on the adapter.
void KSAdapter::DeviceService::Retain() { fAdapter.AddRef(); }

void KSAdapter::DeviceService::Release() { fAdapter.Release(); }

KSAdapter::KSAdapter(PUNKNOWN outerUnknown) : CUnknown(outerUnknown), fService(*this) {
  KeInitializeMutex(&fMutex, 0);
  KeInitializeMutex(&fMultiMutex, 0);
  KeInitializeSpinLock(&fSpinLock);
  fTimer = new TimerThread(this, DoCallback);
  // A timer whose thread did not start is dropped; the null pointer then makes
  // QueueWorkThreadAction return without queueing.
  if (fTimer && !fTimer->IsRunning()) {
    delete fTimer;
    fTimer = nullptr;
  }
}

// InitQUVOAVB leaves what it took in the fields when it fails halfway; it is released from here.
KSAdapter::~KSAdapter() { Stop(); }

NTSTATUS CreateKSAdapter(KSAdapter** adapter) {
  *adapter = new KSAdapter(nullptr);
  if (!*adapter) return STATUS_INSUFFICIENT_RESOURCES;
  (*adapter)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS KSAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IKSAdapter)) {
    *object = static_cast<IKSAdapter*>(this);
  } else if (IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
    *object = static_cast<IAdapterPowerManagement*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

NTSTATUS KSAdapter::InitQUVOAVB(PDEVICE_OBJECT functionalDevice, PRESOURCELIST resources) {
  fFunctionalDevice = functionalDevice;
  fResources = resources;
  if (fResources) fResources->AddRef();
  NTSTATUS status = AttachDevice();
  if (!NT_SUCCESS(status)) return status;
  // Without a provider and an engine there is nothing to stream: the interface
  // is reachable as a device service only.
  if (!fProvider || !fEngine) return STATUS_SUCCESS;

  // The count is at least 1, so this does not wrap. With a count of 4 the loop installs pairs 3, 2
  // and 1 at first channels 6, 4 and 2, and pair 0 follows after it; with a count of 1 the loop
  // does not run.
  ULONG last = StereoPairCountFromRegistry() - 1;
  for (ULONG pair = last; pair >= 1; --pair) {
    status = InstallWaveRTSubdevice(&fStereoCapturePorts[pair], 2, 2 * pair, &kStereoCaptureDescriptors[pair], false);
    if (!NT_SUCCESS(status)) return status;
    status = InstallWaveRTSubdevice(&fStereoRenderPorts[pair], 2, 2 * pair, &kStereoRenderDescriptors[pair], false);
    if (!NT_SUCCESS(status)) return status;
  }
  status = InstallWaveRTSubdevice(&fStereoCapturePorts[0], 2, 0, &kStereoCaptureDescriptors[0], false);
  if (!NT_SUCCESS(status)) return status;
  status = InstallWaveRTSubdevice(&fStereoRenderPorts[0], 2, 0, &kStereoRenderDescriptors[0], last == 0);
  if (!NT_SUCCESS(status)) return status;

  if (fProvider->IsMidiAvailable()) {
    status = InstallMidiSubdevice(&kMidiDescriptors[kMidiInIndex]);
    if (!NT_SUCCESS(status)) return status;
    status = InstallMidiSubdevice(&kMidiDescriptors[kMidiOutIndex]);
    if (!NT_SUCCESS(status)) return status;
  }
  // Neither of these two steps can fail the start: the sync port's status is not passed on, and
  // the multichannel pair is installed later by the timer callback.
  InstallMidiLTCSync();
  QueueWorkThreadAction(kActionInstallMulti);
  return STATUS_SUCCESS;
}

ULONG KSAdapter::StereoPairCountFromRegistry() {
  ULONG value = 0;
  RegistryKey* root = OpenRootKey();
  bool found = root && root->ReadDword(u"StereoKSStreamCount", &value);
  delete root;
  // A count out of range falls back to one pair instead of being clamped: 49 gives 1, while 48
  // gives as many as the tables name.
  if (!found || value == 0 || value > kLargestStereoCountAccepted) return 1;
  // The tables name kStereoPairCount pairs; larger counts get them all.
  return std::min(value, kStereoPairCount);
}

NTSTATUS KSAdapter::AttachDevice() {
  // The lower device comes back referenced; Stop gives that reference up.
  fLowerDevice = IoGetLowerDeviceObject(fFunctionalDevice);
  if (!fLowerDevice) return STATUS_UNSUCCESSFUL;
  PDEVICE_OBJECT physicalDevice;
  if (!NT_SUCCESS(QueryPhysicalDeviceObject(fLowerDevice, &physicalDevice))) return STATUS_UNSUCCESSFUL;
  BusType bus = GetBusType(physicalDevice);
  // A bus without a binding is no error: provider and engine stay null, and the interface is still
  // registered below.
  if (const BusBinding* binding = BoundBus(bus)) {
    if (!NT_SUCCESS(binding->createProvider(this, fLowerDevice, physicalDevice, fResources, &fProvider)) || !fProvider) {
      return STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(binding->createEngine(this, fProvider, &fEngine)) || !fEngine) return STATUS_UNSUCCESSFUL;
  } else if (bus != kBusUnknown) {
    QUVO_LOG("KSAdapter::AttachDevice - no front end for bus %d\n", bus);
  }
  // Registered last, because OpenUserClient passes fProvider and fEngine to each client it
  // creates.
  RegisterService(&fService, kServiceHostDeviceName, fFunctionalDevice->DriverObject);
  return STATUS_SUCCESS;
}

BusType KSAdapter::GetBusType(PDEVICE_OBJECT physicalDevice) {
  // The property is a list of zero-terminated strings, and the view built from the array stops at
  // the first zero, so the first ID decides. A list longer than 1024 bytes makes the query fail
  // and the bus unknown.
  WCHAR hardwareId[kMaxHardwareIdBytes / sizeof(WCHAR)] = {};
  ULONG length = 0;
  if (!NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyHardwareID, sizeof hardwareId, hardwareId,
                                      &length))) {
    return kBusUnknown;
  }
  if (std::u16string_view(hardwareId).starts_with(u"USB")) return kBusUSB;
  if (std::u16string_view(hardwareId).starts_with(u"PCI")) return kBusPCI;
  return kBusUnknown;
}

// Joins a new port and a new miniport in Init and registers the port under the descriptor's name.
// The references made here are given up whatever the outcome; portSlot is written on success
// alone.
NTSTATUS KSAdapter::InstallWaveRTSubdevice(PUNKNOWN* portSlot, ULONG channelCount, ULONG firstChannel,
                                           const WaveRTSubdeviceDescriptor* descriptor, bool speaker) {
  if (!fFunctionalDevice) return STATUS_UNSUCCESSFUL;
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortWaveRT);
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("InstallSubdevice failed %08x\n", status);
    return status;
  }
  CQuvoWaveRT* miniport = nullptr;
  status = CQuvoWaveRT::Create(&miniport);
  if (!NT_SUCCESS(status)) {
    port->Release();
    return status;
  }
  status = miniport->Setup(this, channelCount, firstChannel, descriptor, speaker);
  if (NT_SUCCESS(status)) {
    status = port->Init(fFunctionalDevice, nullptr, static_cast<IMiniportWaveRT*>(miniport),
                        static_cast<IKSAdapter*>(this), fResources);
  }
  bool registered = false;
  if (NT_SUCCESS(status)) {
    status = PcRegisterSubdevice(fFunctionalDevice, descriptor->name, port);
    registered = NT_SUCCESS(status);
    if (registered) {
      // The reference QueryInterface adds belongs to the slot from here on and outlasts the
      // Release of port below.
      PVOID unknown = nullptr;
      port->QueryInterface(IID_IUnknown, &unknown);
      *portSlot = static_cast<PUNKNOWN>(static_cast<IPort*>(unknown));
    } else {
      QUVO_LOG("FAIL %S %08x\n", descriptor->name, status);
    }
  }
  if (registered) {
    MutexHolder holder(&fMutex);
    // The list holds a bare pointer without a reference, so RemoveMiniport has to take it out
    // before the miniport is destroyed.
    fMiniports.push_back(miniport);
  } else {
    miniport->Close();
    QUVO_LOG("InstallSubdevice failed %08x\n", status);
  }
  miniport->Release();
  port->Release();
  return status;
}

// The MIDI ports are registered and left to port class.
template <typename Miniport, typename SetupMiniport>
static NTSTATUS InstallMidiPort(KSAdapter& adapter, PDEVICE_OBJECT device, PRESOURCELIST resources, PCWSTR name,
                                SetupMiniport setup) {
  if (!device) return STATUS_UNSUCCESSFUL;
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortMidi);
  if (!NT_SUCCESS(status)) return status;
  auto* miniport = new Miniport;
  if (!miniport) {
    port->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  miniport->AddRef();
  setup(*miniport);
  status = port->Init(device, nullptr, static_cast<IMiniport*>(miniport), static_cast<IKSAdapter*>(&adapter), resources);
  if (NT_SUCCESS(status)) status = PcRegisterSubdevice(device, name, port);
  if (!NT_SUCCESS(status)) QUVO_LOG("FAIL %S %08x\n", name, status);
  // No slot keeps a MIDI port, so Stop has nothing to release for it.
  miniport->Release();
  port->Release();
  return status;
}

NTSTATUS KSAdapter::InstallMidiSubdevice(const MidiSubdeviceDescriptor* descriptor) {
  return InstallMidiPort<CQuvoMidi>(*this, fFunctionalDevice, fResources, descriptor->name,
                                    [&](CQuvoMidi& miniport) { miniport.Setup(this, descriptor->capture != 0); });
}

NTSTATUS KSAdapter::InstallMidiLTCSync() {
  return InstallMidiPort<CQuvoMidiSync>(*this, fFunctionalDevice, fResources, kMidiDescriptors[kSyncMidiInIndex].name,
                                        [&](CQuvoMidiSync& miniport) { miniport.Setup(this); });
}

// Chooses the descriptor row by the engine's rate, taking an unset rate as 48000. If no row has
// that rate, the old pair is gone and none replaces it.
void KSAdapter::InstallMultiSubdevices() {
  MutexHolder holder(&fMultiMutex);
  // Removing first lets this run again with a pair in place; the slots would otherwise be
  // overwritten with their references still held.
  ReleaseMultiPair();
  LONG rate = kRateWithoutEngine;
  if (fEngine) {
    rate = fEngine->fCurrentSamplingRate == AudioEngine::kRateUnset ? kDefaultEngineRate : fEngine->fCurrentSamplingRate;
  }
  for (ULONG row = 0; row < kMultiRateCount; ++row) {
    if (kMultiCaptureDescriptors[row].sampleRate != static_cast<ULONG>(rate)) continue;
    if (NT_SUCCESS(InstallWaveRTSubdevice(&fMultiCapturePort, kMultiChannelCount, 0, &kMultiCaptureDescriptors[row],
                                          false))) {
      InstallWaveRTSubdevice(&fMultiRenderPort, kMultiChannelCount, 0, &kMultiRenderDescriptors[row], false);
    }
    return;
  }
}

// A null port counts as already removed. The caller's own reference on the port is left for the
// caller to release.
NTSTATUS RemoveSubdevice(PDEVICE_OBJECT device, PUNKNOWN port) {
  if (!port) return STATUS_SUCCESS;
  PVOID unregister = nullptr;
  NTSTATUS status = port->QueryInterface(IID_IUnregisterSubdevice, &unregister);
  if (!NT_SUCCESS(status)) return status;
  auto* typed = static_cast<PUNREGISTERSUBDEVICE>(unregister);
  status = typed->UnregisterSubdevice(device, port);
  typed->Release();
  return status;
}

void KSAdapter::RemoveMultiSubdevices() {
  MutexHolder holder(&fMultiMutex);
  ReleaseMultiPair();
}

void KSAdapter::ReleaseMultiPair() {
  for (PUNKNOWN* slot : {&fMultiCapturePort, &fMultiRenderPort}) {
    if (!*slot) continue;
    RemoveSubdevice(fFunctionalDevice, *slot);
    ReleaseSlot(*slot);
  }
}

void KSAdapter::QueueWorkThreadAction(ULONG actions) {
  if (!fTimer) return;
  // The bits go in before the timer is set, so the callback finds them. Requests that gather
  // before it runs merge: two calls with kActionInstallMulti lead to one installation.
  fPendingActions.fetch_or(actions);
  SetTimer(fTimer, kMultiInstallDelayMs, false);
}

void KSAdapter::DoCallback(PVOID context) {
  auto* adapter = static_cast<KSAdapter*>(context);
  // Reading and clearing in one step keeps a request that arrives during the callback: its bit
  // stays set for the next run.
  ULONG actions = adapter->fPendingActions.exchange(0);
  if (actions & kActionInstallMulti) adapter->InstallMultiSubdevices();
}

// The pair leaves at once on the caller's thread, since its descriptors may name a rate the engine
// has left, and is reinstalled after the timer's delay of 2000 ms.
void KSAdapter::EngineChanged() {
  RemoveMultiSubdevices();
  QueueWorkThreadAction(kActionInstallMulti);
}

void KSAdapter::RemoveMiniport(CQuvoWaveRT* miniport) {
  MutexHolder holder(&fMutex);
  auto found = std::find(fMiniports.begin(), fMiniports.end(), miniport);
  if (found != fMiniports.end()) fMiniports.erase(found);
}

ULONG KSAdapter::MiniportCount() {
  MutexHolder holder(&fMutex);
  return static_cast<ULONG>(fMiniports.size());
}

QUVOAVBUserClient* KSAdapter::FindUserClient(ULONG connectionHandle) {
  MutexHolder holder(&fMutex);
  for (auto* client : fUserClients) {
    if (client->ConnectionHandle() == connectionHandle) return client;
  }
  return nullptr;
}

NTSTATUS KSAdapter::OpenUserClient(ULONG clientType, PFILE_OBJECT file, UserClient** client) {
  auto* created = new QUVOAVBUserClient(clientType, this, &fService, file, fProvider, fEngine);
  if (!created) return STATUS_UNSUCCESSFUL;
  // One reference for the caller (the service host's connection list), one for the adapter's list.
  created->Retain();
  *client = created;
  // The list changes only with both locks held, the mutex first, so either one is enough to read
  // it: SendUserClientEvent reads under the mutex, RouteHTTPResponse under the spin lock.
  MutexHolder holder(&fMutex);
  SpinLockHolder spin(&fSpinLock);
  fUserClients.push_back(created);
  return STATUS_SUCCESS;
}

NTSTATUS KSAdapter::CloseUserClient(UserClient* client) {
  {
    MutexHolder holder(&fMutex);
    SpinLockHolder spin(&fSpinLock);
    auto found = std::find(fUserClients.begin(), fUserClients.end(), client);
    if (found == fUserClients.end()) return STATUS_UNSUCCESSFUL;
    fUserClients.erase(found);
  }
  // The list's reference goes after both locks are dropped, since it may be the last and the
  // destructor would then run at dispatch level.
  client->Release();
  return STATUS_SUCCESS;
}

void KSAdapter::SendUserClientEvent(ULONG event, ULONG value) {
  MutexHolder holder(&fMutex);
  for (auto* client : fUserClients) client->SendEvent(event, value);
}

HTTPRouteResult KSAdapter::RouteHTTPResponse(ULONG routeTag, const void* data, ULONG length, HTTPRoomWait wait) {
  // A mutex cannot be waited for at dispatch level, hence the spin lock alone. It also keeps
  // CloseUserClient from taking the client out while PostHTTPResponse runs.
  SpinLockHolder spin(&fSpinLock);
  for (auto* client : fUserClients) {
    if (client->HTTPRouteStamp() == routeTag) return client->PostHTTPResponse(data, length, wait);
  }
  return HTTPRouteResult::kDropped;
}

NTSTATUS KSAdapter::SetChannelNames(const void* names) {
  MutexHolder holder(&fMutex);
  std::memcpy(fChannelNames, names, kChannelNamesSize);
  // This takes fMutex a second time, which a kernel mutex allows the thread that owns it.
  SendUserClientEvent(kChannelNamesChanged, 0);
  return STATUS_SUCCESS;
}

NTSTATUS KSAdapter::GetChannelNames(void* names) {
  MutexHolder holder(&fMutex);
  std::memcpy(names, fChannelNames, kChannelNamesSize);
  return STATUS_SUCCESS;
}

// Any state but D0 counts as sleep, and fSleeping makes repeated changes harmless: going from D0
// to D2 to D3 stops the audio once. Waking calls the provider alone; audio is not started again
// here.
void KSAdapter::PowerChangeState(POWER_STATE newState) {
  if (newState.DeviceState == PowerDeviceD0) {
    if (!fSleeping) return;
    fSleeping = false;
    if (fProvider) fProvider->Wake();
  } else if (!fSleeping) {
    fSleeping = true;
    if (fEngine) fEngine->StopAudio();
    if (fProvider) fProvider->Sleep();
  }
}

NTSTATUS KSAdapter::QueryPowerChangeState(POWER_STATE) { return STATUS_SUCCESS; }

NTSTATUS KSAdapter::QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) {
  capabilities->Removable = 1;
  capabilities->SurpriseRemovalOK = 1;
  return STATUS_SUCCESS;
}

void KSAdapter::Stop() {
  // The events go out from a copy of the list with fMutex free, and the added reference keeps each
  // client alive if it is closed meanwhile.
  PoolVector<QUVOAVBUserClient*> snapshot;
  {
    MutexHolder holder(&fMutex);
    for (auto* client : fUserClients) {
      client->Retain();
      snapshot.push_back(client);
    }
  }
  for (auto* client : snapshot) {
    client->SendEvent(kAdapterStopping, 0);
    client->Release();
  }
  UnregisterService(&fService);
  // Cleared before the timer goes, so a callback that starts after this finds nothing to install.
  fPendingActions.store(0);
  delete std::exchange(fTimer, nullptr);
  for (auto& slot : fStereoCapturePorts) ReleaseSlot(slot);
  for (auto& slot : fStereoRenderPorts) ReleaseSlot(slot);
  {
    MutexHolder holder(&fMultiMutex);
    ReleaseSlot(fMultiCapturePort);
    ReleaseSlot(fMultiRenderPort);
  }
  // The engine was created on the provider and so goes first. The field is nulled before the
  // release, so Engine() does not hand out a released pointer.
  if (auto* engine = std::exchange(fEngine, nullptr)) {
    engine->StopAudio();
    engine->Release();
  }
  if (auto* provider = std::exchange(fProvider, nullptr)) {
    provider->DetachAdapter();
    provider->Release();
  }
  if (auto* resources = std::exchange(fResources, nullptr)) resources->Release();
  if (auto* lower = std::exchange(fLowerDevice, nullptr)) ObDereferenceObject(lower);
}
