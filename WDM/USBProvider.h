#pragma once
// The provider of an interface attached by USB: runs the command protocol
// over a pair of vendor bulk pipes and starts and stops the isochronous stream
// for the USB engine. Its pieces: the configuration with its interfaces
// (USBConfiguration), the MIDI pipes (USBMidiPipes) and the audio class
// interrupt (USBAudioClassInterrupt); sleep stops them all and wake starts
// them again.

#include <atomic>

#include "WDM/AudioEngineClient.h"
#include "WDM/CommandPacket.h"
#include "WDM/CommandQueue.h"
#include "WDM/DeviceProvider.h"
#include "WDM/HTTPProxyPull.h"
#include "WDM/InterruptClient.h"
#include "WDM/USBAudioClassInterrupt.h"
#include "WDM/USBConfiguration.h"
#include "WDM/USBIOStream.h"
#include "WDM/USBInputBulkPipe.h"
#include "WDM/USBMidiPipes.h"
#include "WDM/USBOutputBulkPipe.h"
#include "platform/portcls/PortClass.h"

class KSAdapter;

class USBProvider final : public DeviceProvider, public CommandQueue {
 public:
  static USBProvider* Create(PDEVICE_OBJECT lowerDevice, KSAdapter* adapter);

  // DeviceProvider
  NTSTATUS Sleep() override;
  NTSTATUS Wake() override;
  bool GetDeviceUID(char out[kDeviceUIDLength]) override;
  LONG GetConnectionMode() override { return fConfiguration.ConnectionMode(); }
  NTSTATUS SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response, ULONG responseCapacity,
                            DeviceCommandCompletion routine, void* context) override;
  NTSTATUS SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response, ULONG responseCapacity,
                           ULONG* actual) override;
  bool IsMidiAvailable() override { return fMidi.IsAvailable(); }
  bool StartMidi(InputSink* sink) override;
  void StopMidi(InputSink* sink) override;
  bool WriteMidiPacket(const ULONG* packet, ULONG bytes) override;
  // The adapter lets go on its stop; the pipes stop with it (see the definition).
  void DetachAdapter() override;

  // Stores the client that hears each period signal (none with interval 0) and
  // asks the device to signal every `interval` frames.
  void SetTimerPollingInterval(InterruptClient* client, ULONG interval) {
    fInterrupt.SetTimerPollingInterval(client, interval);
  }
  // Selects the streaming alternates and starts the isochronous stream (a
  // running one stops first); null while sleeping or when the interfaces are
  // missing or the stream cannot start. The stream stopped last is started
  // again when it has the channels and rate asked for.
  USBIOStream* StartIsoc(ULONG inputChannels, ULONG outputChannels, ULONG rate);
  // Stops the stream and keeps it for the next start: an engine restarting
  // audio makes no stream anew (buffers, requests, a worker thread).
  void StopIsoc();
  // Lets go of the stream StopIsoc kept, once no start is to follow.
  void ReleaseStoppedStream();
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
  // The command pipes, the MIDI interface's endpoints and the audio class
  // interrupt; false when the device cannot be driven.
  bool StartCommandPipes();
  void FindMidiEndpoints();
  bool StartAudioClassInterrupt();
  void HandleResponse(ULONG collected);
  void Stop();
  static void CommandDataCallback(PVOID owner, const UCHAR* data, ULONG length);
  static void CommandPipeStopped(PVOID owner);
  void RestartCommandPipe();

  PDEVICE_OBJECT fLowerDevice = nullptr;
  USBConfiguration fConfiguration;
  HTTPProxyPull fProxyPull{*this};
  USBInputBulkPipe* fCmdIn = nullptr;
  USBOutputBulkPipe* fCmdOut = nullptr;
  USBD_PIPE_INFORMATION fCmdInInfo{};
  UCHAR fCommandToken = 1;
  std::atomic<UCHAR> fLastSentToken{0};
  UCHAR* fCmdReadBuffer = nullptr;
  ULONG fCmdBytesCollected = 0;
  ULONG fTerminateOutCmdMask = 511;
  USBMidiPipes fMidi;
  USBAudioClassInterrupt fInterrupt;
  USBIOStream* fStream = nullptr;
  USBIOStream* fStoppedStream = nullptr;
  std::atomic<bool> fSleeping{false};
  // Held while the pipes are made or released, so a restart never meets a stop.
  KMUTEX fPipesMutex;
  PipeRestarter fRestarter{this};
  WorkerThread* fRestartWorker = nullptr;
};

// The provider factory the adapter uses for interfaces on USB.
NTSTATUS CreateUSBProvider(KSAdapter* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                           PRESOURCELIST resources, DeviceProvider** provider);
