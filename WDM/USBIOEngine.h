#pragma once
// What the two pacing kinds of the USB engine share: synchronising to the
// stream's output pass and input ring, and one period step (output packed
// into the staging ring, input chased and unpacked).

#include <cstdint>

#include "WDM/DriverThreads.h"
#include "WDM/InterruptClient.h"
#include "WDM/USBAudioEngine.h"

class USBAudioEngine::IOEngine : public InterruptClient, public PeriodExchange, public PoolObject {
 public:
  enum State : LONG { kStopped = 0, kSynchronising = 1, kRunning = 2 };

  IOEngine(USBAudioEngine& engine, USBProvider& provider, const AudioEngineProperties& properties);
  virtual ~IOEngine();
  IOEngine(const IOEngine&) = delete;
  IOEngine& operator=(const IOEngine&) = delete;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  void OnInterrupt(LONGLONG) override {}

  State CurrentState() const { return fState; }
  ULONG InputPosition() const { return fInputPosition; }
  ULONG OutputPosition() const { return fOutputPosition; }
  LONGLONG NextWake() const { return fNextWake; }

  // Synchronises to the stream (state 1): places both positions and the engine's frame count.
  void Sync(LONGLONG now);
  // One period (state 2); false ends a timer thread's loop.
  bool Step(LONGLONG time);
  // Running, but more than 5 ms past the next period's time at `now`:
  // synchronises to the running stream again (true).
  bool TakeUpWhereTheStreamIs(LONGLONG now);

 protected:
  // Starts the stream and makes the period buffers; false (logged) without a stream.
  bool StartStream();
  void StopStream();

  USBAudioEngine& fEngine;
  USBProvider& fProvider;
  const AudioEngineProperties fProperties;
  LONGLONG fFrequency;
  LONGLONG fNextWake = 0;
  State fState = kSynchronising;

 private:
  const std::int32_t* Exchange(std::int32_t* mix) override;
  bool WriteOutput();
  bool WaitForInput();
  bool ReadInput();
  void FreeBuffers();
  // Silences the staging ring from `from` up to `to`, wrapping at the pass's end.
  void SilenceOutput(ULONG from, ULONG to);
  // Ends synchronising and has the engine's worker restart audio.
  void Restart();

  USBIOStream* fStream = nullptr;
  USBOutputTiming fTiming{};
  UCHAR* fInputRing = nullptr;
  UCHAR* fStagingRing = nullptr;
  ULONG fInputRingBytes = 0;
  ULONG fInputPosition = 0;
  LONGLONG fEngineFrames = 0;
  ULONG fChannels = 0;
  ULONG fAlignedChannels = 0;
  ULONG fFrames = 0;
  ULONG fBytesPerPeriod = 0;
  ULONG fOutputPosition = 0;
  bool fStepFailed = false;
  std::int32_t* fConversion = nullptr;
  std::int32_t* fClientInput = nullptr;
  std::int32_t* fMix = nullptr;
};
