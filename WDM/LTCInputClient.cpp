#include "WDM/LTCInputClient.h"

#include "WDM/AudioEngine.h"
#include "WDM/KernelLocks.h"
#include "WDM/LTCReader.h"
#include "platform/kernel/Clock.h"

LTCInputClient::LTCInputClient(LTCReader* reader, AudioEngine* engine) : fReader(reader), fEngine(engine) {
  KeInitializeMutex(&fMutex, 0);
  LARGE_INTEGER frequency{};
  KeQueryPerformanceCounter(&frequency);
  fCounterFrequency = static_cast<ULONGLONG>(frequency.QuadPart);
  fReader->SetCounterFrequency(fCounterFrequency);
  fWorker = new WorkerThread(this, kWorkerPriority);
}

LTCInputClient::~LTCInputClient() {
  Detach();
  delete fWorker;
}

void LTCInputClient::Attach() {
  {
    MutexHolder holder(&fMutex);
    fAttached = true;
  }
  if (fWorker) WakeWorker(fWorker);
}

void LTCInputClient::Detach() {
  MutexHolder holder(&fMutex);
  if (!fAttached) return;
  fAttached = false;
  fEngine->ClientStopAudio(this);
}

void LTCInputClient::AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input, LONGLONG) {
  if (fCounterFrequency == 0) return;
  double seconds = static_cast<double>(timeStamp) / static_cast<double>(fCounterFrequency);
  if (fReader->ProcessSamples(input, seconds)) fEngine->SmpteFormatChanged();
}

void LTCInputClient::AudioEnginePropertiesChanged() {
  if (fWorker) WakeWorker(fWorker);
}

void LTCInputClient::DoCallback() {
  MutexHolder holder(&fMutex);
  if (!fAttached) return;
  fEngine->ClientStopAudio(this);
  fEngine->ClientStartAudio(this);
}

// The reader follows the engine's period and channels as the client joins:
// set up from a read before, a change in between would leave it reading
// periods of a length and channels the engine's input no longer has.
bool LTCInputClient::AudioEngineJoining(const AudioEngineProperties& properties) {
  const auto frames = static_cast<ULONG>(properties.fSampleFramesPerCallback);
  fReader->Configure(static_cast<ULONG>(properties.fCurrentSamplingRate),
                     static_cast<ULONG>(properties.fComputerInCalcCh), frames,
                     frames + static_cast<ULONG>(properties.fInSafetyOffset));
  return true;
}
