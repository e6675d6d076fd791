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

void LTCInputClient::AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input) {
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
  fEngine->ConfigureTimecodeReader();
  fEngine->ClientStartAudio(this);
}
