#pragma once
// What the stereo and multichannel WaveRT streams share: the cyclic buffer in
// whole pages, the format check, the kernel-streaming states, the position the
// port polls, and the engine callbacks that hand each period to the current
// processor. The streams differ in how they build that processor.
//
// Locks: the state mutex serialises run, stop and processor rebuilds, whoever
// asks (the port's thread or a stream's worker); the spin lock guards what the
// engine's period callbacks read.

#include <atomic>
#include <optional>

#include "WDM/AudioEngine.h"
#include "WDM/CallbackProcessors.h"
#include "WDM/PageBuffer.h"
#include "WDM/UnknownBase.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/SpinLock.h"
#include "platform/portcls/WaveRT.h"

class CQuvoWaveRT;

inline constexpr ULONG kStreamStopped = 0;
inline constexpr ULONG kStreamPaused = 1;
inline constexpr ULONG kStreamRunning = 2;

class QuvoWaveRTStream : public IMiniportWaveRTStream,
                         public IMiniportWaveRTStreamLostPeriods,
                         public AudioEngineClient,
                         public CUnknown {
 public:
  QUVO_IMPLEMENT_UNKNOWN
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  NTSTATUS SetFormat(PKSDATAFORMAT format) override;
  NTSTATUS SetState(KSSTATE state) override;
  NTSTATUS GetPosition(PKSAUDIO_POSITION position) override;
  NTSTATUS AllocateAudioBuffer(ULONG requestedSize, PMDL* mdl, ULONG* actualSize, ULONG* offsetFromFirstPage,
                               MEMORY_CACHING_TYPE* cacheType) override;
  void FreeAudioBuffer(PMDL mdl, ULONG size) override;
  void GetHWLatency(PKSRTAUDIO_HWLATENCY latency) override;
  NTSTATUS GetPositionRegister(PKSRTAUDIO_HWREGISTER reg) override;
  NTSTATUS GetClockRegister(PKSRTAUDIO_HWREGISTER reg) override;

  ULONG LostPeriods() override { return fLostPeriods.load(); }

  void AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input, LONGLONG inputBegan) override;
  void AudioOutputCallback(ULONGLONG timeStamp, std::int32_t* output) override;
  void AudioPeriodsSkipped(ULONGLONG timeStamp, ULONG periods) override;
  void AudioInputLost(ULONGLONG timeStamp) override;
  void AudioOutputLate(ULONGLONG timeStamp) override;
  bool AudioEngineJoining(const AudioEngineProperties& properties) override;

  ULONG RunState();
  ULONG ClientRate() const { return fClientRate; }
  bool HasProcessor();

 protected:
  // Makes a stream of that kind with its first reference, as port class expects.
  template <typename Stream>
  static NTSTATUS CreateReferenced(Stream** stream) {
    auto* created = new Stream;
    *stream = created;
    if (!created) return STATUS_INSUFFICIENT_RESOURCES;
    created->AddRef();
    return STATUS_SUCCESS;
  }

  struct Traits {
    const char* name;     // in the stream's log lines
    ULONG unitFrames;     // the buffer is a whole number of these frames
    bool correctsFormat;  // a refused format gets the stream's channels written back
  };

  explicit QuvoWaveRTStream(const Traits& traits);
  ~QuvoWaveRTStream() override;

  NTSTATUS InitStream(CQuvoWaveRT* miniport, AudioEngine* engine, ULONG channels, bool capture, PKSDATAFORMAT format);
  // Builds the processor for the buffer, format and engine as they are now;
  // STATUS_SUCCESS once one is installed, else the stream stays without one.
  // Called with the state mutex held.
  virtual NTSTATUS CreateProcessors() = 0;
  // Run and Stop with the state mutex held.
  NTSTATUS RunLocked();
  void StopLocked();
  void Pause();
  PKMUTEX StateMutex() { return &fStateMutex; }

  // Takes the current processor out of the period path (rebuilding set) and zeroes the buffer.
  void BeginRebuild();
  // Installs the new processor (or none), built for the engine's `properties`,
  // and lets the period path run again.
  void EndRebuild(CallbackProcessor* processor, const AudioEngineProperties& properties);
  ProcessorSetup BufferSetup();
  AudioEngineProperties EngineProperties();

  AudioEngine* fEngine = nullptr;
  CQuvoWaveRT* fMiniport = nullptr;
  ULONG fChannels = 0;
  ULONG fClientRate = 48000;
  bool fCapture = false;

 private:
  void Process(const std::int32_t* input, std::int32_t* output, ULONGLONG timeStamp, bool capture);
  // Counts `periods` lost, when they were the stream's: it runs and, unless
  // both directions lost them, goes the way named.
  void CountLost(ULONG periods, std::optional<bool> capture);

  Traits fTraits;
  CallbackProcessor* fProcessor = nullptr;
  // The engine's properties the processor was built for.
  AudioEngineProperties fBuiltFor{};
  PageBuffer* fPageBuffer = nullptr;
  std::uint8_t* fBuffer = nullptr;
  ULONG fBufferSize = 0;
  LONGLONG fLastPeriodTime = 0;
  KSPIN_LOCK fLock;
  KMUTEX fStateMutex;
  ULONG fBytesPerFrame = 8;
  ULONG fRunState = kStreamStopped;
  ULONG fPosition = 0;
  bool fRebuilding = false;
  std::atomic<ULONG> fLostPeriods{0};
};
