#pragma once
// The interface's audio clock: while the host runs audio DMA it advances at
// the interface's rate, writes every input frame (its nanosecond time stamp,
// then each channel's sample) into the host's input ring, takes every output
// frame from the output ring into the capture, and raises an audio interrupt
// after each interrupt interval. It runs in real time on a thread of its own,
// or frame by frame when a test drives it.
//
// In real time the clock is the monotonic clock: frame n of a pass is due at
// the pass's start plus n frames' time, which is also its time stamp. The
// thread wakes once per block and writes every frame that fell due, however
// late it woke, as a device's DMA that never waits for software does.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "hardware/audio/DeviceAudioPort.h"
#include "hardware/audio/OutputCapture.h"
#include "hardware/audio/SignalSource.h"
#include "hardware/identity/ComputerChannels.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace hardware::audio {

struct AudioFormat {
  uint32_t rate = 48000;
  uint32_t inputs = kComputerChannels;
  uint32_t outputs = kComputerChannels;
};

class AudioClock {
 public:
  AudioClock(DeviceAudioPort& port, AudioFormat format);
  ~AudioClock();  // stops the thread
  AudioClock(const AudioClock&) = delete;
  AudioClock& operator=(const AudioClock&) = delete;

  // Replaces the source of one input channel (silence until set); the new
  // source starts at the clock's frame count. The sources run on in time
  // while the host's audio DMA is off, as an interface's inputs do: a pass
  // begins with their frames of the time since the last pass ended.
  void SetSource(uint32_t channel, std::unique_ptr<SignalSource> source);
  OutputCapture& Capture() { return capture_; }
  // The format with the rate the clock takes at its next pass.
  AudioFormat Format() const;
  // A new rate takes effect when the host next starts audio DMA: the rings
  // were sized for the pass that runs.
  void SetRate(uint32_t rate) { nextRate_.store(rate); }
  // The interface reports its clock locked at its rate.
  bool ClockLocked() const { return true; }
  // The pass audio DMA runs now: its number (counted from 1 at the clock's
  // first pass) and its rate, 0 while audio DMA is off. A pass keeps its rate
  // from its start to its end, whatever rate is set meanwhile.
  struct Pass {
    uint64_t number = 0;
    uint32_t rate = 0;
  };
  Pass RunningPass() const;
  // A front end that moves the clock only while the host runs audio DMA
  // (USB's, by its frames) says when the host stopped it: the pass has ended.
  void HostStopped() { pass_.fetch_and(~kPassRateMask, std::memory_order_relaxed); }

  // Follows the host in real time on a thread until destruction. While audio
  // DMA is off the thread sleeps until HostChanged.
  void StartRealTime();
  // The host started or stopped audio DMA; the front end calls it, from any thread.
  void HostChanged();
  // Moves the clock on by `frames` frames at once (nothing while DMA is off); for tests.
  void Advance(uint32_t frames);
  // One pass of the real-time thread woken at `nowNs` on the monotonic clock:
  // writes every frame due by then, in order, each with its own time stamp,
  // and raises every interrupt they complete. Returns when the next frame is
  // due; nothing while DMA is off. A pass begins at `nowNs`, so the port must
  // have read the host's tables of a new start before `nowNs` was taken: a
  // start the clock meets during a catch-up ends it and asks for a wake-up
  // at once, where the thread reads them first.
  std::optional<uint64_t> RunDue(uint64_t nowNs);

  // The thread's wake-up granularity: 16 frames (333 us at 48 kHz) is well
  // under the smallest period (32 frames) and half the hosts' usual safety
  // offset, so a host reading that far behind the predicted write position
  // finds its frames written, while the thread wakes only every third of a
  // millisecond.
  static constexpr uint32_t kBlockFrames = 16;
  // The longest stall caught up frame by frame: one ring. Frames owed beyond it
  // would only overwrite each other before a host could read them (a host
  // stalled as long has lost its place anyway), so after a longer stall the
  // clock writes the newest ring's worth and moves its sources on by the rest:
  // the signal stays a function of time and the stamps stay on the clock.
  static uint32_t CatchUpLimit(uint32_t rate) { return RingFrames(rate); }
  uint64_t FramesRun() const { return framesRun_.load(); }
  uint64_t Interrupts() const { return interrupts_.load(); }

  static uint32_t RingFrames(uint32_t rate) { return rate > 96000 ? 16384 : 8192; }

 private:
  // What the clock finds when it looks at the host's audio DMA.
  enum class Dma { kOff, kRunning, kStarted };
  // Starts a new pass at `nowNs` when the host started audio DMA again, if
  // `mayBegin`; otherwise a new start is only reported, and the pass stays as it was.
  Dma Follow(uint64_t nowNs, bool mayBegin = true);
  void RunFrame();
  uint64_t FrameTime(uint64_t frame) const;
  uint32_t InputStride() const;  // bytes per frame of each ring
  uint32_t OutputStride() const;
  void SkipFrames(uint64_t frames);
  void ThreadMain();

  DeviceAudioPort& port_;
  const AudioFormat format_;
  std::atomic<uint32_t> nextRate_;
  uint32_t passRate_;  // the running pass's rate, on the clock's thread
  OutputCapture capture_;
  // Taken for every frame on the clock's real-time thread (or the USB bus's)
  // and by whoever sets a source.
  platform::PriorityInheritingMutex sourcesLock_;
  std::vector<std::unique_ptr<SignalSource>> sources_;
  uint64_t sourceFrames_ = 0;  // the frames the sources gave, under sourcesLock_
  uint32_t playRate_;          // the rate the sources play at, under sourcesLock_
  std::vector<uint32_t> inputFrame_;
  std::vector<uint32_t> outputWords_;
  std::vector<int32_t> outputFrame_;
  uint32_t passRun_ = 0;    // the DMA run the pass belongs to; 0: none
  uint64_t passFrame_ = 0;  // frames since DMA started
  uint64_t startNs_ = 0;
  uint32_t sinceInterrupt_ = 0;
  uint32_t interval_ = 1;  // frames per interrupt of the running pass
  // The running pass, for RunningPass: its number above kPassRateBits bits
  // of its rate, so the two are read together.
  static constexpr unsigned kPassRateBits = 24;
  static constexpr uint64_t kPassRateMask = (uint64_t{1} << kPassRateBits) - 1;
  std::atomic<uint64_t> pass_{0};
  std::atomic<uint64_t> framesRun_{0};
  std::atomic<uint64_t> interrupts_{0};
  // The real-time thread takes no lock to learn of a change or of its end:
  // the host's threads that tell it are ordinary ones, and one preempted
  // while holding a lock would hold the clock up with it.
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> wakeUps_{0};  // counts HostChanged calls and the stop
  std::thread thread_;
};

}  // namespace hardware::audio
