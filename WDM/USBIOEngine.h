#pragma once
// What the two pacing kinds of the USB engine share: synchronising to the
// stream's output pass and input ring, and one period step (output packed
// into the staging ring, input chased and unpacked).
//
// A period whose input never came is lost, not silence: no client is handed
// it. Periods whose time went by while the engine's thread was held up run
// one after another once it runs again, as long as the chase still brings
// their input in (timer pacing runs them at once; interrupt pacing runs one
// at each of the interface's signals, which come one after another after a
// hold). When their input is gone (the chase fell behind the bus) or stopped
// coming, the engine takes the stream up again at the first period not yet
// begun (timer pacing keeps the grid of its periods; interrupt pacing follows
// the interface's signal), so it never runs a period before its time, and
// tells its clients how many it passed over. A period's output frames the
// bus took before the engine wrote them are silenced and the period played late.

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
  // The stream's output frame the running period's output begins at, in its
  // clients' callbacks (between periods, the next period's).
  LONGLONG OutputFrame() const { return fEngineFrames + fProperties.fOutSafetyOffset; }
  // The time of the first period this engine did not run: its next period's
  // once it has run one, else what it was started to resume after (0: nothing).
  LONGLONG FirstPeriodNotRun() const { return fRanOnStream ? fNextWake : fEngine.LostSince(); }

  // Synchronises to the stream (state 1): places both positions and the engine's frame count.
  void Sync(LONGLONG now);
  // One period (state 2); false once the engine no longer runs.
  bool Step(LONGLONG time);
  // Whether the next period's time has come at `now`, within half a period: a
  // signal sooner is mostly one the interface raised while this engine was
  // held up, for a period it has since run or passed over.
  bool PeriodDue(LONGLONG now) const;

 protected:
  // Starts the stream and makes the period buffers; false (logged) without a stream.
  bool StartStream();
  void StopStream();
  // Whether the next period's time is at most a quarter of a period after
  // `now` (or the input's safety offset, if less), or gone: a signal now is
  // clearly nearer to it than to the period before, and its input is in.
  bool PeriodOverdue(LONGLONG now) const;
  // Whether the next period's input is in at `now`, or at most an eighth of a
  // period from coming: its last frame lies the input's safety offset before
  // the period's time.
  bool InputNearlyIn(LONGLONG now) const;

  USBAudioEngine& fEngine;
  USBProvider& fProvider;
  const AudioEngineProperties fProperties;
  LONGLONG fFrequency;
  LONGLONG fNextWake = 0;
  State fState = kSynchronising;

 private:
  ExchangedPeriod Exchange(std::int32_t* mix) override;
  bool WriteOutput();
  bool WaitForInput();
  bool ReadInput();
  void FreeBuffers();
  // How many of the running period's output frames, from its first, the bus
  // has taken (or takes at any moment) at `now`: what it took there was not
  // the period's, and what the period would write there would go out a pass
  // later, out of its turn.
  ULONG OutputFramesTaken(LONGLONG now) const;
  // The counter time the interface plays engine frame `frames` at, by the output timing.
  LONGLONG TimeOfEngineFrame(LONGLONG frames) const;
  LONGLONG PeriodTicks() const;
  LONGLONG InputSafetyTicks() const;
  // The byte of the staging pass the interface plays at `now`.
  ULONG PlayingByte(LONGLONG now) const;
  // Silences the staging ring from `from` up to `to`, wrapping at the pass's end.
  void SilenceOutput(ULONG from, ULONG to);
  // Stops running periods until the engine synchronises again; the staging
  // ring ahead of what the interface plays now is silenced, or it would play
  // a pass-old output while the engine does not write.
  void LeaveRunning();
  // Ends synchronising and has the engine's worker restart audio.
  void Restart();

  USBIOStream* fStream = nullptr;
  USBOutputTiming fTiming{};
  UCHAR* fInputRing = nullptr;
  UCHAR* fStagingRing = nullptr;
  ULONG fInputRingBytes = 0;
  ULONG fInputPosition = 0;
  // The engine frame count the next period begins at; its periods lie on a
  // grid of whole periods from the first, which a synchronisation keeps.
  LONGLONG fEngineFrames = 0;
  bool fRanOnStream = false;  // a period has run on this stream: its grid holds
  ULONG fChannels = 0;
  ULONG fAlignedChannels = 0;
  ULONG fFrames = 0;
  ULONG fBytesPerPeriod = 0;
  ULONG fOutputPosition = 0;
  std::int32_t* fConversion = nullptr;
  std::int32_t* fClientInput = nullptr;
  std::int32_t* fMix = nullptr;
};
