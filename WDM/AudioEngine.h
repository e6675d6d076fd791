#pragma once
// The audio engine of one interface: what the PCI Express and USB engines
// share. It keeps the interface's audio settings, the clients it feeds every
// period, a worker thread for queued engine actions, and a stop timer that
// stops the interface's audio 2000 ms after the last client left.

#include <atomic>

#include "WDM/AudioEngineClient.h"
#include "WDM/DriverThreads.h"
#include "WDM/LTCReader.h"
#include "WDM/RefCountedObject.h"
#include "WDM/ThreadCallback.h"
#include "WDM/public/ClientRecords.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/SpinLock.h"

class KSAdapter;

// Engine action bits.
inline constexpr ULONG kActionStartAudio = 1;
inline constexpr ULONG kActionRestartAudio = 2;
inline constexpr ULONG kActionSmpteFormatChanged = 4;

inline constexpr LONGLONG kStopAudioDelayMs = 2000;
inline constexpr LONG kMaxEngineChannels = 128;
inline constexpr LONG kMinFramesPerCallback = 16;
inline constexpr LONG kMaxFramesPerCallback = 4096;

// What a bus engine made of a period between its clients' output and input
// callbacks: the period's input, planar, or none when it never came;
// whether the period's output reached the interface after it had begun to
// play it; and the counter time the interface began the period's input, as
// the device's own clock tells it (0 where the engine cannot tell).
struct ExchangedPeriod {
  const std::int32_t* input = nullptr;
  bool outputLate = false;
  LONGLONG inputBegan = 0;
};

// What a bus engine does in a period between its clients' output and input
// callbacks: takes the period's output mix, planar, and exchanges it with the device.
class PeriodExchange {
 public:
  virtual ExchangedPeriod Exchange(std::int32_t* mix) = 0;

 protected:
  ~PeriodExchange() = default;
};

class AudioEngine : public RefCountedObject, public ThreadCallback {
 public:
  static constexpr LONG kRateUnset = -1;

  explicit AudioEngine(KSAdapter* adapter);

  virtual void HandleActions(ULONG actions) = 0;
  // Registers the client for the periods (bus engines call AddClient and
  // start their audio); false when the client refused the engine's properties
  // and was not added.
  virtual bool ClientStartAudio(AudioEngineClient* client) = 0;
  virtual void ClientStopAudio(AudioEngineClient* client);
  // STATUS_INVALID_PARAMETER for a value the engine cannot honour; nothing is changed then.
  virtual NTSTATUS SetProperties(const AudioEngineProperties& properties);
  virtual NTSTATUS GetProperties(AudioEngineProperties* properties);
  virtual bool SetSmpteProperties(const SmpteProperties& properties);
  virtual bool GetSmpteProperties(SmpteProperties* properties);
  virtual void SmpteFormatChanged();
  // The sink the time-code reader hands its frames to; none stops decoding.
  void AttachTimecodeSink(InputSink* sink);
  virtual void StopAudio() = 0;
  // Whether a client program's period whose output the program had yet to
  // write when the engine took it plays the program's last period again
  // (QUVOAVBUserClient): only where the program's own lateness is what loses
  // periods, so that the repeat mends more than it risks.
  virtual bool RepeatsUnwrittenOutput() const { return false; }

  void QueueWorkThreadAction(ULONG actions);
  void DoCallback() override;
  ULONG ClientCount();
  // Tells every client, under the client spin lock, of `periods` periods of the
  // interface's clock that none of them is handed (AudioPeriodsSkipped).
  void SkipClientPeriods(ULONGLONG timeStamp, ULONG periods);

  // The rate the interface runs at, kRateUnset before it is known.
  LONG fCurrentSamplingRate = kRateUnset;

 protected:
  ~AudioEngine() override;
  void FreeRefCountedObject() override;
  // The most frames one period may carry in this engine's buffers.
  virtual LONG MaxFramesPerCallback() const { return kMaxFramesPerCallback; }
  // Adds the client once, at the properties the engine has now (the client
  // hears them through AudioEngineJoining), and cancels a pending stop; false
  // when the client refused them.
  bool AddClient(AudioEngineClient* client);
  // One period under the client spin lock: every client's output callback in
  // list order, the exchange with the device, then every input callback (or,
  // when the input never came, every client hears that it was lost).
  void RunClientPeriod(ULONGLONG timeStamp, std::int32_t* mix, PeriodExchange& exchange);
  // The same with the input given (none: it never came).
  void RunClientPeriod(ULONGLONG timeStamp, const std::int32_t* input, std::int32_t* output, bool outputLate = false,
                       LONGLONG inputBegan = 0);
  KSAdapter* Adapter() const { return fAdapter; }
  PKMUTEX EngineMutex() { return &fMutex; }
  // The properties as they are set, -1 where one is not.
  AudioEngineProperties PropertiesAsSet() const;
  // A locked clock at the configured rate and a client: audio may run.
  bool AudioMayRun();

  LONG fClockLocked = -1;
  LONG fDMAEnabled = -1;
  LONG fConfiguredSamplingRate = -1;
  LONG fComputerInCalcCh = -1;
  LONG fComputerInNumCh = -1;
  LONG fComputerOutCalcCh = -1;
  LONG fComputerOutNumCh = -1;
  LONG fSampleFramesPerCallback = -1;
  LONG fInSafetyOffset = -1;
  LONG fOutSafetyOffset = -1;
  LONG fEnableHWAudioInterrupts = 0;

 private:
  static void StopAudioTimerCallback(PVOID engine);
  bool AcceptsProperties(const AudioEngineProperties& properties) const;
  // Every property or its default; under the engine mutex.
  AudioEngineProperties PropertiesOrDefaults() const;
  // Stores every field that is not -1; true when one other than fDMAEnabled changed.
  bool StoreProperties(const AudioEngineProperties& properties, bool store);
  void NotifyPropertiesChanged();
  void WaitUntilNotNotifying(AudioEngineClient* client);

  WorkerThread* fWorker = nullptr;
  std::atomic<ULONG> fPendingActions{0};
  KSAdapter* fAdapter;
  KMUTEX fMutex;
  KSPIN_LOCK fClientLock;
  PoolVector<AudioEngineClient*> fClients;
  // Clients dropped by a property change that are still to hear of it, and the
  // one being told now; a client that stops meanwhile leaves the list, and its
  // stop waits until the call to it has returned.
  PoolVector<AudioEngineClient*> fClientsToNotify;
  AudioEngineClient* fNotifying = nullptr;
  PKTHREAD fNotifyingThread = nullptr;
  KEVENT fNotifyDone;
  // One property change tells its clients at a time.
  KMUTEX fNotifyMutex;
  TimerThread* fStopTimer = nullptr;
  LTCReader fLTCReader;
  class LTCInputClient* fLTCClient = nullptr;
  // One attach or detach of the time-code sink at a time.
  KMUTEX fTimecodeMutex;
};
