#pragma once
// The provider of an interface attached by USB: selects its one configuration,
// finds its interfaces by class, runs the command protocol over a pair of
// vendor bulk pipes, carries MIDI over the class bulk pipes, listens to the
// audio class interrupt endpoint, and starts and stops the isochronous stream
// for the USB engine.

#include <atomic>
#include <vector>

#include "WDM/AudioEngineClient.h"
#include "WDM/CommandPacket.h"
#include "WDM/CommandQueue.h"
#include "WDM/DeviceProvider.h"
#include "WDM/HTTPProxyPull.h"
#include "WDM/InterruptClient.h"
#include "WDM/KString.h"
#include "WDM/USBIOStream.h"
#include "WDM/USBInputBulkPipe.h"
#include "WDM/USBOutputBulkPipe.h"
#include "platform/portcls/PortClass.h"

class KSAdapter;

inline constexpr ULONG kMaxUSBInterfaces = 20;

// An interface's class, subclass and protocol.
struct USBInterfaceClass {
  UCHAR cls;
  UCHAR subclass;
  UCHAR protocol;
};
inline constexpr USBInterfaceClass kUSBCommandInterface{0xFF, 0x04, 0x01};
inline constexpr USBInterfaceClass kUSBMidiInterface{0x01, 0x03, 0x00};
inline constexpr USBInterfaceClass kUSBAudioControlInterface{0x01, 0x01, 0x20};
inline constexpr USBInterfaceClass kUSBClassStreamingInterface{0x01, 0x02, 0x20};
inline constexpr USBInterfaceClass kUSBVendorStreamingInterface{0xFF, 0x04, 0x02};

class USBProvider final : public DeviceProvider, public CommandQueue {
 public:
  static USBProvider* Create(PDEVICE_OBJECT lowerDevice, KSAdapter* adapter);

  // DeviceProvider
  NTSTATUS Sleep() override;
  NTSTATUS Wake() override;
  bool GetDeviceUID(char out[kDeviceUIDLength]) override;
  LONG GetConnectionMode() override { return fConnectionMode; }
  NTSTATUS SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response, ULONG responseCapacity,
                            DeviceCommandCompletion routine, void* context) override;
  NTSTATUS SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response, ULONG responseCapacity,
                           ULONG* actual) override;
  bool IsMidiAvailable() override { return fMidiInInfo.PipeHandle && fMidiOutInfo.PipeHandle; }
  bool StartMidi(InputSink* sink) override;
  void StopMidi(InputSink* sink) override;
  bool WriteMidiPacket(const ULONG* packet, ULONG bytes) override;
  // The adapter lets go on its stop; the pipes stop with it (see the definition).
  void DetachAdapter() override;

  // Stores the client that hears each period signal (none with interval 0) and
  // asks the device to signal every `interval` frames.
  void SetTimerPollingInterval(InterruptClient* client, ULONG interval);
  // Selects `alternate` on the first interface of that class and alternate;
  // returns the first IN and OUT pipes of the wanted types (either may be null).
  NTSTATUS SelectInterfaceAlternate(UCHAR alternate, USBInterfaceClass wanted, USBD_PIPE_TYPE inType,
                                    USBD_PIPE_TYPE outType, USBD_PIPE_INFORMATION* inPipe,
                                    USBD_PIPE_INFORMATION* outPipe);
  // Selects the streaming alternates and starts the isochronous stream (a
  // running one stops first); null while sleeping or when the interfaces are
  // missing or the stream cannot start.
  USBIOStream* StartIsoc(ULONG inputChannels, ULONG outputChannels, ULONG rate);
  void StopIsoc();
  PDEVICE_OBJECT LowerDevice() const { return fLowerDevice; }
  ULONG TerminateMask() const { return fTerminateOutCmdMask; }

  // The data callback of the command IN pipe: one completed transfer.
  void HandleCommandResponse(const UCHAR* data, ULONG length);

 protected:
  NTSTATUS SendCommandNow(DeviceCommand* command) override;

 private:
  // Starts the command IN pipe again after it stopped on failures.
  class PipeRestarter final : public ThreadCallback {
   public:
    explicit PipeRestarter(USBProvider* provider) : fProvider(provider) {}
    void DoCallback() override { fProvider->RestartCommandPipe(); }

   private:
    USBProvider* fProvider;
  };

  USBProvider() = default;
  ~USBProvider() override = default;
  void FreeRefCountedObject() override;
  bool Init(PDEVICE_OBJECT lowerDevice, KSAdapter* adapter);
  bool StartPipes();
  NTSTATUS InitializeConfiguration();
  bool ReadString(UCHAR index, KString& out);
  NTSTATUS SelectInterface(const USB_INTERFACE_DESCRIPTOR* descriptor, USBD_INTERFACE_INFORMATION* info,
                           ULONG infoBytes);
  void HandleResponse(ULONG collected);
  void Stop();
  void ReleaseMidiPipes();
  USBInterfaceClass StreamingClass() const;
  static bool Matches(const USB_INTERFACE_DESCRIPTOR* descriptor, UCHAR alternate, USBInterfaceClass wanted);
  static void CommandDataCallback(PVOID owner, const UCHAR* data, ULONG length);
  static void CommandPipeStopped(PVOID owner);
  void RestartCommandPipe();
  static void MidiDataCallback(PVOID owner, const UCHAR* data, ULONG length);
  static void InterruptDataCallback(PVOID owner, const UCHAR* data, ULONG length);

  LONG fConnectionMode = 1;
  KString fSerialNumber;
  KString fProductName;
  PDEVICE_OBJECT fLowerDevice = nullptr;
  USB_DEVICE_DESCRIPTOR fDeviceDescriptor{};
  USBD_CONFIGURATION_HANDLE fConfigHandle = nullptr;
  UCHAR* fConfigDescriptor = nullptr;
  const USB_INTERFACE_DESCRIPTOR* fInterfaces[kMaxUSBInterfaces] = {};
  ULONG fInterfaceCount = 0;
  HTTPProxyPull fProxyPull{*this};
  USBInputBulkPipe* fCmdIn = nullptr;
  USBOutputBulkPipe* fCmdOut = nullptr;
  USBD_PIPE_INFORMATION fCmdInInfo{};
  UCHAR fCommandToken = 1;
  std::atomic<UCHAR> fLastSentToken{0};
  UCHAR* fCmdReadBuffer = nullptr;
  ULONG fCmdBytesCollected = 0;
  ULONG fTerminateOutCmdMask = 511;
  KSPIN_LOCK fMidiLock = 0;
  // Every running MIDI input stream, however many programs opened one.
  std::vector<InputSink*> fMidiSinks;
  USBD_PIPE_INFORMATION fMidiInInfo{};
  USBD_PIPE_INFORMATION fMidiOutInfo{};
  USBInputBulkPipe* fMidiIn = nullptr;
  USBOutputBulkPipe* fMidiOut = nullptr;
  KSPIN_LOCK fInterruptClientLock = 0;
  InterruptClient* fInterruptClient = nullptr;
  USBInputBulkPipe* fInterruptPipe = nullptr;
  USBIOStream* fStream = nullptr;
  std::atomic<bool> fSleeping{false};
  // Held while the pipes are made or released, so a restart never meets a stop.
  KMUTEX fPipesMutex;
  PipeRestarter fRestarter{this};
  WorkerThread* fRestartWorker = nullptr;
};

// The provider factory the adapter uses for interfaces on USB.
NTSTATUS CreateUSBProvider(KSAdapter* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                           PRESOURCELIST resources, DeviceProvider** provider);
