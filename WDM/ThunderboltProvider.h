#pragma once
// The PCI Express provider: owns the interface's two register windows, the
// four host rings the device writes (command buffer, response ring, audio
// position ring, MIDI input ring), the interrupt service routine, its deferred
// call and the response worker, and sends device commands one at a time. The
// rings' book-keeping and the pull of HTTP proxy packets are pieces of their own.

#include <atomic>

#include "WDM/AudioEngineClient.h"
#include "WDM/CommandQueue.h"
#include "WDM/DMAAdapter.h"
#include "WDM/DMAPageBuffer.h"
#include "WDM/DMAScatterGatherList.h"
#include "WDM/DeviceProvider.h"
#include "WDM/HTTPProxyPull.h"
#include "WDM/InterruptClient.h"
#include "WDM/KString.h"
#include "WDM/MidiInputRing.h"
#include "WDM/PositionRing.h"
#include "WDM/ResponseRing.h"
#include "platform/pci/Interrupt.h"
#include "platform/portcls/PortClass.h"

class KSAdapter;

inline constexpr int kMaxMidiSinks = 16;
inline constexpr ULONG kOutputAudioBufferBytes = 0x400000;
inline constexpr ULONG kInputAudioBufferBytes = 0x420000;

// What the PCI Express engine reads: both audio buffers and the time-stamp history.
struct ThunderboltDMABuffers {
  PVOID input;
  PVOID output;
  const ThunderboltTimeStamps* timeStamps;
};

// The rings' shape for one start of audio DMA: words per frame each way and the rate.
struct ThunderboltDMAFormat {
  ULONG inputChannels;
  ULONG outputChannels;
  LONG sampleRate;
};

class ThunderboltProvider final : public DeviceProvider, public CommandQueue {
 public:
  static ThunderboltProvider* Create(PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice, KSAdapter* adapter,
                                     PRESOURCELIST resources);

  // DeviceProvider
  NTSTATUS Sleep() override;
  NTSTATUS Wake() override;
  bool GetDeviceUID(char out[kDeviceUIDLength]) override;
  LONG GetConnectionMode() override { return 0; }
  NTSTATUS SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                            ULONG responseCapacity, DeviceCommandCompletion routine, void* context) override;
  NTSTATUS SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                           ULONG responseCapacity, ULONG* actual) override;
  bool IsMidiAvailable() override { return fMidiAvailable; }
  bool StartMidi(InputSink* sink) override;
  void StopMidi(InputSink* sink) override;
  bool WriteMidiPacket(const ULONG* packet, ULONG bytes) override;
  void DetachAdapter() override;

  void SetInterruptClient(InterruptClient* client);
  NTSTATUS StartAudioDMA(const ThunderboltDMAFormat& format, ULONG interruptInterval);
  void StopAudioDMA();
  bool GetDMABuffers(ThunderboltDMABuffers* buffers);

 protected:
  NTSTATUS SendCommandNow(DeviceCommand* command) override;

 private:
  // The response worker's action.
  class ResponseWorker final : public ThreadCallback {
   public:
    explicit ResponseWorker(ThunderboltProvider* provider) : fProvider(provider) {}
    void DoCallback() override { fProvider->HandleResponses(); }

   private:
    ThunderboltProvider* fProvider;
  };

  ThunderboltProvider() = default;
  ~ThunderboltProvider() override = default;
  void FreeRefCountedObject() override;

  bool Init(PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice, KSAdapter* adapter, PRESOURCELIST resources);
  bool MapWindows(PCM_RESOURCE_LIST translated);
  bool AllocateAudioBuffers();
  NTSTATUS BuildDescriptorTable(DMAPageBuffer* table, DMAPageBuffer* audio, bool isInput, ULONG audioBytes,
                                ULONGLONG* tableAddress, USHORT* firstBlockSize);
  void ReleaseScatterGatherLists();
  bool SetupHostRings();
  void Stop();
  bool ReadConfigWord(ULONG offset, USHORT* value);
  void WriteWindow0(ULONG offset, ULONG value);

  static BOOLEAN ServiceRoutine(PKINTERRUPT interrupt, PVOID context);
  static void DeferredRoutine(KDPC* dpc, PVOID context, PVOID, PVOID);
  bool ScanMidiInput();
  void DeliverMidi();

  void HandleResponses();
  void HandleSlot(const UCHAR* slot);
  void HandleReply(const UCHAR* slot);

  KString fUID;
  bool fUIDKnown = false;
  PDEVICE_OBJECT fLowerDevice = nullptr;
  PDEVICE_OBJECT fPhysicalDevice = nullptr;
  HTTPProxyPull fProxyPull{*this};
  std::atomic<bool> fSleeping{false};
  PRESOURCELIST fResources = nullptr;
  ULONG fInterruptVector = 0;
  PKINTERRUPT fInterrupt = nullptr;
  volatile ULONG* fWindow[2] = {};
  ULONG fWindowBytes[2] = {};

  HostRingBuffer fCommandBuffer;
  HostRingBuffer fResponseRingBuffer;
  HostRingBuffer fPositionRingBuffer;
  HostRingBuffer fMidiRingBuffer;
  UCHAR fCommandToken = 1;
  // Written by the queue's worker, read by the response worker.
  std::atomic<UCHAR> fLastSentToken{0};
  ResponseRing fResponses;

  PositionRing fPositions;
  std::atomic<LONG> fAudioInterruptsPending{0};
  std::atomic<LONG> fResponseFlag{0};
  std::atomic<bool> fHostStarted{false};
  std::atomic<bool> fDeviceGone{false};

  ResponseWorker fResponseCallback{this};
  std::atomic<WorkerThread*> fResponseWorker{nullptr};
  KDPC fDpc{};
  KSPIN_LOCK fInterruptClientLock = 0;
  InterruptClient* fInterruptClient = nullptr;

  DMAAdapter* fAudioAdapter = nullptr;
  DMAPageBuffer* fOutputBuffer = nullptr;
  DMAPageBuffer* fOutputTable = nullptr;
  DMAPageBuffer* fInputBuffer = nullptr;
  DMAPageBuffer* fInputTable = nullptr;
  DMAScatterGatherList* fListsInUse = nullptr;  // newest first
  bool fAudioDMARunning = false;

  KSPIN_LOCK fMidiLock = 0;
  InputSink* fMidiSinks[kMaxMidiSinks] = {};
  MidiInputRing fMidiInput;
  LONGLONG fNextMidiWrite = 0;
  bool fMidiAvailable = false;
  std::atomic<bool> fMidiRunning{false};
};

// The factories the adapter uses for interfaces on PCI Express.
NTSTATUS CreateThunderboltProvider(KSAdapter* adapter, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice,
                                   PRESOURCELIST resources, DeviceProvider** provider);
