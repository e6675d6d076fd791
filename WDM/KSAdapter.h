#pragma once
// The adapter: the one object per started interface. It creates the bus's
// provider and engine, registers the interface as a device service, installs
// the endpoints, keeps the channel names, routes HTTP answers to clients, and
// follows power changes. Port class and the subdevices hold it; when the last
// reference goes it stops.

#include <atomic>

#include "WDM/AudioEngine.h"
#include "WDM/BusBinding.h"
#include "WDM/public/ClientRecords.h"
#include "WDM/DeviceProvider.h"
#include "WDM/DriverThreads.h"
#include "WDM/HTTPRoute.h"
#include "WDM/IKSAdapter.h"
#include "WDM/KernelService.h"
#include "WDM/SubdeviceDescriptors.h"
#include "WDM/UnknownBase.h"
#include "platform/kernel/SpinLock.h"

class CQuvoWaveRT;
class QUVOAVBUserClient;

inline constexpr ULONG kStereoPortSlots = 48;
inline constexpr ULONG kMaxSubdevices = 256;
// Pending adapter action: reinstall the multichannel pair.
inline constexpr ULONG kActionInstallMulti = 1;
inline constexpr LONGLONG kMultiInstallDelayMs = 2000;

class KSAdapter : public IKSAdapter, public IAdapterPowerManagement, public CUnknown {
 public:
  explicit KSAdapter(PUNKNOWN outerUnknown);

  QUVO_IMPLEMENT_UNKNOWN
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  // IKSAdapter
  NTSTATUS InitQUVOAVB(PDEVICE_OBJECT functionalDevice, PRESOURCELIST resources) override;

  // IAdapterPowerManagement
  void PowerChangeState(POWER_STATE newState) override;
  NTSTATUS QueryPowerChangeState(POWER_STATE newState) override;
  NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) override;

  NTSTATUS AttachDevice();
  static BusType GetBusType(PDEVICE_OBJECT physicalDevice);
  NTSTATUS InstallWaveRTSubdevice(PUNKNOWN* portSlot, ULONG channelCount, ULONG firstChannel,
                                  const WaveRTSubdeviceDescriptor* descriptor, bool speaker);
  NTSTATUS InstallMidiSubdevice(const MidiSubdeviceDescriptor* descriptor);
  NTSTATUS InstallMidiLTCSync();
  void InstallMultiSubdevices();
  void RemoveMultiSubdevices();
  void QueueWorkThreadAction(ULONG actions);
  static void DoCallback(PVOID adapter);
  // Called by the engine after a change of its properties.
  void EngineChanged();
  void RemoveMiniport(CQuvoWaveRT* miniport);

  NTSTATUS OpenUserClient(ULONG clientType, PFILE_OBJECT file, UserClient** client);
  NTSTATUS CloseUserClient(UserClient* client);
  void SendUserClientEvent(ULONG event, ULONG value);
  // Gives an interface's HTTP answer packet to the client whose stamp its
  // route tag carries; callable at dispatch level.
  HTTPRouteResult RouteHTTPResponse(ULONG routeTag, const void* data, ULONG length, HTTPRoomWait wait);
  NTSTATUS SetChannelNames(const void* names);
  NTSTATUS GetChannelNames(void* names);

  DeviceProvider* Provider() const { return fProvider; }
  AudioEngine* Engine() const { return fEngine; }
  KernelService* Service() { return &fService; }
  PUNKNOWN StereoCapturePort(ULONG pair) const { return fStereoCapturePorts[pair]; }
  PUNKNOWN StereoRenderPort(ULONG pair) const { return fStereoRenderPorts[pair]; }
  PUNKNOWN MultiCapturePort() const { return fMultiCapturePort; }
  ULONG MiniportCount();
  // The open client with that connection handle, or null.
  QUVOAVBUserClient* FindUserClient(ULONG connectionHandle);
  bool IsSleeping() const { return fSleeping; }

 protected:
  ~KSAdapter() override;

 private:
  // The adapter as a device service of the service host.
  class DeviceService final : public KernelService {
   public:
    explicit DeviceService(KSAdapter& adapter);
    NTSTATUS OpenUserClient(ULONG clientType, PFILE_OBJECT file, UserClient** client) override;
    NTSTATUS CloseUserClient(UserClient* client) override;
    void Retain() override;
    void Release() override;

   private:
    KSAdapter& fAdapter;
  };

  void Stop();
  static ULONG StereoPairCountFromRegistry();
  // With fMultiMutex held.
  void ReleaseMultiPair();

  TimerThread* fTimer = nullptr;
  std::atomic<ULONG> fPendingActions{0};
  PDEVICE_OBJECT fFunctionalDevice = nullptr;
  PDEVICE_OBJECT fLowerDevice = nullptr;
  DeviceProvider* fProvider = nullptr;
  AudioEngine* fEngine = nullptr;
  PRESOURCELIST fResources = nullptr;
  UCHAR fChannelNames[kChannelNamesSize] = {};
  KMUTEX fMutex;
  KSPIN_LOCK fSpinLock;
  PoolVector<QUVOAVBUserClient*> fUserClients;
  PoolVector<CQuvoWaveRT*> fMiniports;
  PUNKNOWN fStereoCapturePorts[kStereoPortSlots] = {};
  PUNKNOWN fStereoRenderPorts[kStereoPortSlots] = {};
  // Programs change the engine's properties from their own threads while the
  // timer thread reinstalls: the pair is removed and installed under this.
  KMUTEX fMultiMutex;
  PUNKNOWN fMultiCapturePort = nullptr;
  PUNKNOWN fMultiRenderPort = nullptr;
  bool fSleeping = false;
  DeviceService fService;
};

NTSTATUS CreateKSAdapter(KSAdapter** adapter);
NTSTATUS RemoveSubdevice(PDEVICE_OBJECT device, PUNKNOWN port);
