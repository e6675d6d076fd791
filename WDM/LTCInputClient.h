#pragma once
// Feeds the engine's input to the time-code reader while a time-code sink is
// attached. Registration with the engine happens on its own worker thread, at
// attach and again after every change of the engine's properties.

#include "WDM/AudioEngineClient.h"
#include "WDM/DriverThreads.h"
#include "WDM/PoolAllocation.h"
#include "WDM/ThreadCallback.h"
#include "platform/kernel/Dispatcher.h"

class AudioEngine;
class LTCReader;

class LTCInputClient final : public AudioEngineClient, public ThreadCallback, public PoolObject {
 public:
  static constexpr KPRIORITY kWorkerPriority = 16;

  LTCInputClient(LTCReader* reader, AudioEngine* engine);
  ~LTCInputClient();
  LTCInputClient(const LTCInputClient&) = delete;
  LTCInputClient& operator=(const LTCInputClient&) = delete;

  bool IsValid() const { return fWorker && fWorker->IsRunning(); }
  // Marks the client attached and has the worker register it.
  void Attach();
  // Leaves the engine; the worker registers it no more.
  void Detach();

  void AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* input, LONGLONG inputBegan) override;
  void AudioOutputCallback(ULONGLONG, std::int32_t*) override {}
  void AudioEnginePropertiesChanged() override;
  bool AudioEngineJoining(const AudioEngineProperties& properties) override;
  void DoCallback() override;

 private:
  LTCReader* fReader;
  AudioEngine* fEngine;
  WorkerThread* fWorker = nullptr;
  ULONGLONG fCounterFrequency = 0;
  KMUTEX fMutex;
  bool fAttached = false;
};
