/*
 * Keeps the audio settings and the list of clients, and runs each audio period through those
 * clients. A change of settings stops the audio, moves the clients to a second list, stores the
 * values and then tells each client, which has to join again through AddClient to be run. fMutex
 * puts joins, leaves and changes in order, while the spin lock fClientLock guards the lists, so a
 * period needs only the lock. Other work goes to a worker thread as bits, and a timer stops the
 * audio some time after the last client has left.
 */
#include "WDM/AudioEngine.h"

#include <algorithm>
#include <array>

#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelLocks.h"
#include "WDM/LTCInputClient.h"
#include "WDM/public/ControlRecords.h"
#include "platform/kernel/SystemThread.h"

namespace {

constexpr KPRIORITY kEngineWorkerPriority = 16;
constexpr std::array<LONG, 6> kSupportedRates{44100, 48000, 88200, 96000, 176400, 192000};

// -1 means not set. In a stored field it reads as the fallback, so OrDefault(-1, 256) is 256; in a
// request it leaves the field as it is.
LONG OrDefault(LONG value, LONG fallback) { return value == -1 ? fallback : value; }

bool UnsetOrIn(LONG value, LONG low, LONG high) { return value == -1 || (value >= low && value <= high); }

bool UnsetOrRate(LONG value) {
  return value == -1 || std::find(kSupportedRates.begin(), kSupportedRates.end(), value) != kSupportedRates.end();
}

}  // namespace

AudioEngine::AudioEngine(KSAdapter* adapter) : fAdapter(adapter) {
  KeInitializeMutex(&fMutex, 0);
  KeInitializeMutex(&fNotifyMutex, 0);
  KeInitializeMutex(&fTimecodeMutex, 0);
  KeInitializeSpinLock(&fClientLock);
  // Starts signalled because no notification is running. It stays set until cleared, so it
  // releases all waiters at once.
  KeInitializeEvent(&fNotifyDone, NotificationEvent, TRUE);
  // The worker and the timer come last, since both are given this object and need its locks ready.
  fWorker = new WorkerThread(this, kEngineWorkerPriority);
  fStopTimer = new TimerThread(this, StopAudioTimerCallback);
}

AudioEngine::~AudioEngine() = default;

void AudioEngine::FreeRefCountedObject() {
  // The timecode client goes first because it points to the reader and to this engine. The pending
  // bits are cleared before the worker goes, and the null left in fWorker turns later calls of
  // QueueWorkThreadAction into no-ops.
  delete std::exchange(fLTCClient, nullptr);
  delete std::exchange(fStopTimer, nullptr);
  fPendingActions.store(0);
  delete std::exchange(fWorker, nullptr);
}

void AudioEngine::QueueWorkThreadAction(ULONG actions) {
  if (!fWorker) return;
  // The bits are merged before the wake, so the worker finds them. An action queued twice before
  // it runs is done once.
  fPendingActions.fetch_or(actions);
  WakeWorker(fWorker);
}

// Takes all bits in one step: one that is set during the work stays for the next wake.
void AudioEngine::DoCallback() { HandleActions(fPendingActions.exchange(0)); }

void AudioEngine::SmpteFormatChanged() { QueueWorkThreadAction(kActionSmpteFormatChanged); }

bool AudioEngine::SetSmpteProperties(const SmpteProperties& properties) { return fLTCReader.SetProperties(properties); }

bool AudioEngine::GetSmpteProperties(SmpteProperties* properties) { return fLTCReader.GetProperties(properties); }

void AudioEngine::AttachTimecodeSink(InputSink* sink) {
  MutexHolder holder(&fTimecodeMutex);
  // The old client is removed before the reader's sink changes under it. A null sink only
  // detaches.
  if (auto* client = std::exchange(fLTCClient, nullptr)) delete client;
  fLTCReader.SetSink(nullptr);
  if (!sink) return;
  fLTCReader.SetSink(sink);
  fLTCClient = new LTCInputClient(&fLTCReader, this);
  if (fLTCClient) fLTCClient->Attach();
}

ULONG AudioEngine::ClientCount() {
  SpinLockHolder spin(&fClientLock);
  return static_cast<ULONG>(fClients.size());
}

// The client learns the properties under the mutex that every change of them
// takes: read before, they could be overtaken by a change that drops only the
// clients already listed, and the client would run at a period length and
// channel counts the engine's buffers no longer have.
bool AudioEngine::AddClient(AudioEngineClient* client) {
  MutexHolder holder(&fMutex);
  bool listed;
  {
    SpinLockHolder spin(&fClientLock);
    listed = std::find(fClients.begin(), fClients.end(), client) != fClients.end();
  }
  // The client is asked without the spin lock, since its own code runs here. fMutex keeps the
  // answer to "listed" true meanwhile. A client that refuses is not added, and one already listed
  // is not asked or added twice.
  if (!listed && !client->AudioEngineJoining(PropertiesOrDefaults())) return false;
  // A stop left pending by a client that has just gone would otherwise fall into the new client's
  // audio.
  if (fStopTimer) CancelTimer(fStopTimer);
  if (!listed) {
    SpinLockHolder spin(&fClientLock);
    fClients.push_back(client);
  }
  return true;
}

void AudioEngine::ClientStopAudio(AudioEngineClient* client) {
  {
    MutexHolder holder(&fMutex);
    bool found;
    {
      SpinLockHolder spin(&fClientLock);
      // Also drops a notification that is queued but not yet begun.
      std::erase(fClientsToNotify, client);
      auto entry = std::find(fClients.begin(), fClients.end(), client);
      found = entry != fClients.end();
      if (found) fClients.erase(entry);
    }
    if (found && fStopTimer) SetTimer(fStopTimer, kStopAudioDelayMs, false);
  }
  // Waits with fMutex released: a client calling AddClient from its notification on another thread
  // would need that mutex, and both threads would wait for ever.
  WaitUntilNotNotifying(client);
}

void AudioEngine::WaitUntilNotNotifying(AudioEngineClient* client) {
  for (;;) {
    {
      SpinLockHolder spin(&fClientLock);
      // A client may leave from inside its own notification; waiting there would be waiting for
      // itself.
      if (fNotifying != client || fNotifyingThread == KeGetCurrentThread()) return;
    }
    KeWaitForSingleObject(&fNotifyDone, Executive, KernelMode, FALSE, nullptr);
  }
}

void AudioEngine::StopAudioTimerCallback(PVOID engine) {
  auto* self = static_cast<AudioEngine*>(engine);
  MutexHolder holder(&self->fMutex);
  // A client may have joined after the timer fired, so the count is checked again under the mutex
  // that joins take.
  if (self->ClientCount() == 0) self->StopAudio();
}

void AudioEngine::RunClientPeriod(ULONGLONG timeStamp, std::int32_t* mix, PeriodExchange& exchange) {
  // Held for the whole period, so no client can leave in the middle of it. The callbacks must
  // therefore not call anything that takes this lock, such as AddClient, ClientStopAudio or
  // ClientCount.
  SpinLockHolder spin(&fClientLock);
  for (auto* client : fClients) client->AudioOutputCallback(timeStamp, mix);
  // The exchange comes after every client has had its turn at the mix, and before the input, which
  // it returns. Null input is reported to the clients as lost.
  const ExchangedPeriod period = exchange.Exchange(mix);
  if (period.outputLate) {
    for (auto* client : fClients) client->AudioOutputLate(timeStamp);
  }
  for (auto* client : fClients) {
    if (period.input) {
      client->AudioInputCallback(timeStamp, period.input, period.inputBegan);
    } else {
      client->AudioInputLost(timeStamp);
    }
  }
}

void AudioEngine::RunClientPeriod(ULONGLONG timeStamp, const std::int32_t* input, std::int32_t* output, bool outputLate,
                                  LONGLONG inputBegan) {
  // For callers that already have the input: it ignores the mix and returns the same period, so
  // both forms share one order of callbacks.
  struct FixedInput final : PeriodExchange {
    explicit FixedInput(ExchangedPeriod period) : period(period) {}
    ExchangedPeriod Exchange(std::int32_t*) override { return period; }
    ExchangedPeriod period;
  } exchange({input, outputLate, inputBegan});
  RunClientPeriod(timeStamp, output, exchange);
}

void AudioEngine::SkipClientPeriods(ULONGLONG timeStamp, ULONG periods) {
  if (periods == 0) return;
  SpinLockHolder spin(&fClientLock);
  for (auto* client : fClients) client->AudioPeriodsSkipped(timeStamp, periods);
}

AudioEngineProperties AudioEngine::PropertiesAsSet() const {
  // Filled by position, so the order must follow the fields of AudioEngineProperties. Values not
  // set stay -1 here.
  return {fClockLocked,      fDMAEnabled,      fEnableHWAudioInterrupts, fCurrentSamplingRate, fConfiguredSamplingRate,
          fComputerInCalcCh, fComputerInNumCh, fComputerOutCalcCh,       fComputerOutNumCh,    fSampleFramesPerCallback,
          fInSafetyOffset,   fOutSafetyOffset};
}

bool AudioEngine::AudioMayRun() {
  // ClientCount takes fClientLock, so the caller must not hold it.
  return fCurrentSamplingRate == fConfiguredSamplingRate && fClockLocked != 0 && ClientCount() > 0;
}

AudioEngineProperties AudioEngine::PropertiesOrDefaults() const {
  return {OrDefault(fClockLocked, 0),
          OrDefault(fDMAEnabled, 0),
          OrDefault(fEnableHWAudioInterrupts, 0),
          OrDefault(fCurrentSamplingRate, 48000),
          OrDefault(fConfiguredSamplingRate, 44100),
          OrDefault(fComputerInCalcCh, 32),
          OrDefault(fComputerInNumCh, 32),
          OrDefault(fComputerOutCalcCh, 32),
          OrDefault(fComputerOutNumCh, 32),
          OrDefault(fSampleFramesPerCallback, 256),
          OrDefault(fInSafetyOffset, 32),
          OrDefault(fOutSafetyOffset, 32)};
}

NTSTATUS AudioEngine::GetProperties(AudioEngineProperties* properties) {
  MutexHolder holder(&fMutex);
  *properties = PropertiesOrDefaults();
  return STATUS_SUCCESS;
}

// Values come from programs: a rate outside the supported set, a period the
// buffers cannot hold or a channel count past the buffers' 128 would later index
// buffers, so they are refused here rather than stored.
bool AudioEngine::AcceptsProperties(const AudioEngineProperties& p) const {
  const LONG maxFrames = MaxFramesPerCallback();
  // The period must also be a multiple of 4: 258 is refused because 258 % 4 is 2.
  const bool framesFit = p.fSampleFramesPerCallback == -1 ||
                         (p.fSampleFramesPerCallback >= kMinFramesPerCallback &&
                          p.fSampleFramesPerCallback <= maxFrames && p.fSampleFramesPerCallback % 4 == 0);
  return UnsetOrIn(p.fClockLocked, 0, 1) && UnsetOrIn(p.fDMAEnabled, 0, 1) &&
         UnsetOrIn(p.fEnableHWAudioInterrupts, 0, 1) && UnsetOrRate(p.fCurrentSamplingRate) &&
         UnsetOrRate(p.fConfiguredSamplingRate) && UnsetOrIn(p.fComputerInCalcCh, 0, kMaxEngineChannels) &&
         UnsetOrIn(p.fComputerInNumCh, 0, kMaxEngineChannels) &&
         UnsetOrIn(p.fComputerOutCalcCh, 0, kMaxEngineChannels) &&
         UnsetOrIn(p.fComputerOutNumCh, 0, kMaxEngineChannels) && framesFit &&
         UnsetOrIn(p.fInSafetyOffset, 0, maxFrames) && UnsetOrIn(p.fOutSafetyOffset, 0, maxFrames);
}

// With `store` false this is a trial run: for a field at 48000 and a value of 96000 it returns
// true and leaves the field alone. Values of -1 or equal to the field are no change. fDMAEnabled
// is missing because SetProperties handles it itself.
bool AudioEngine::StoreProperties(const AudioEngineProperties& p, bool store) {
  bool changed = false;
  auto apply = [&](LONG& field, LONG value) {
    if (value == -1 || value == field) return;
    changed = true;
    if (store) field = value;
  };
  apply(fClockLocked, p.fClockLocked);
  apply(fConfiguredSamplingRate, p.fConfiguredSamplingRate);
  apply(fComputerInCalcCh, p.fComputerInCalcCh);
  apply(fComputerInNumCh, p.fComputerInNumCh);
  apply(fComputerOutCalcCh, p.fComputerOutCalcCh);
  apply(fComputerOutNumCh, p.fComputerOutNumCh);
  apply(fCurrentSamplingRate, p.fCurrentSamplingRate);
  apply(fSampleFramesPerCallback, p.fSampleFramesPerCallback);
  apply(fInSafetyOffset, p.fInSafetyOffset);
  apply(fOutSafetyOffset, p.fOutSafetyOffset);
  apply(fEnableHWAudioInterrupts, p.fEnableHWAudioInterrupts);
  return changed;
}

NTSTATUS AudioEngine::SetProperties(const AudioEngineProperties& properties) {
  if (!AcceptsProperties(properties)) {
    QUVO_LOG("AudioEngine::SetProperties refused\n");
    return STATUS_INVALID_PARAMETER;
  }
  {
    MutexHolder holder(&fMutex);
    // Stored before the trial run, so a request that changes only this neither stops the audio nor
    // drops a client.
    if (properties.fDMAEnabled != -1 && properties.fDMAEnabled != fDMAEnabled) {
      fDMAEnabled = properties.fDMAEnabled;
      QUVO_LOG("fDMAEnabled %d\n", fDMAEnabled);
    }
    if (!StoreProperties(properties, false)) return STATUS_SUCCESS;
    // The audio stops and the list is emptied before the values change, so no client runs a period
    // with settings it was not told about.
    StopAudio();
    {
      SpinLockHolder spin(&fClientLock);
      // Appended, since clients from an earlier change may still be waiting to be told.
      fClientsToNotify.insert(fClientsToNotify.end(), fClients.begin(), fClients.end());
      fClients.clear();
    }
    StoreProperties(properties, true);
    QUVO_LOG(
        "fClockLocked %d\nfDMAEnabled %d\nfConfiguredSamplingRate %d\nfComputerInCalcCh %d\n"
        "fComputerInNumCh %d\nfComputerOutCalcCh %d\nfComputerOutNumCh %d\nfCurrentSamplingRate %d\n"
        "fSampleFramesPerCallback %d\nfInSafetyOffset %d\nfOutSafetyOffset %d\n",
        fClockLocked, fDMAEnabled, fConfiguredSamplingRate, fComputerInCalcCh, fComputerInNumCh, fComputerOutCalcCh,
        fComputerOutNumCh, fCurrentSamplingRate, fSampleFramesPerCallback, fInSafetyOffset, fOutSafetyOffset);
  }
  // Called after fMutex is released and the values are stored, so a client that joins again from
  // its notification gets the new ones.
  NotifyPropertiesChanged();
  if (fAdapter) {
    fAdapter->SendUserClientEvent(kEnginePropertiesChanged, 0);
    fAdapter->EngineChanged();
  }
  return STATUS_SUCCESS;
}

void AudioEngine::NotifyPropertiesChanged() {
  // Lets one thread notify at a time, because fNotifying has room for a single client. A second
  // thread waits, and may then find its clients already told.
  MutexHolder serial(&fNotifyMutex);
  for (;;) {
    AudioEngineClient* client;
    {
      SpinLockHolder spin(&fClientLock);
      if (fClientsToNotify.empty()) return;
      client = fClientsToNotify.front();
      fClientsToNotify.erase(fClientsToNotify.begin());
      fNotifying = client;
      fNotifyingThread = KeGetCurrentThread();
      // Cleared under the same lock that sets fNotifying, so a thread that sees its client there
      // cannot find the event still set from the round before.
      KeClearEvent(&fNotifyDone);
    }
    // Called without the spin lock, so the client can join or leave from here.
    client->AudioEnginePropertiesChanged();
    {
      SpinLockHolder spin(&fClientLock);
      fNotifying = nullptr;
      fNotifyingThread = nullptr;
    }
    // Set only after fNotifying is null, so a woken waiter that checks again does not see the
    // finished call.
    KeSetEvent(&fNotifyDone, IO_NO_INCREMENT, FALSE);
  }
}
