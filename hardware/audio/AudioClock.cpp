#include "hardware/audio/AudioClock.h"

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sched.h>

namespace hardware::audio {
namespace {

constexpr uint32_t kCaptureFrames = 1u << 16;
constexpr uint32_t kTimeStampWords = 2;

// Ring words carry the 24-bit sample big-endian in bytes 0 to 2.
uint32_t ToRingWord(int32_t sample) {
  auto value = static_cast<uint32_t>(std::clamp(sample, -8388608, 8388607));
  return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
}

int32_t FromRingWord(uint32_t word) {
  uint32_t value = ((word & 0xFF) << 24) | ((word & 0xFF00) << 8) | ((word & 0xFF0000) >> 8);
  return static_cast<int32_t>(value) >> 8;
}

// The whole frames at `rate` from `fromNs` to `toNs`; none when `toNs` is not later.
uint64_t FramesBetween(uint64_t fromNs, uint64_t toNs, uint32_t rate) {
  if (toNs <= fromNs) return 0;
  const uint64_t ns = toNs - fromNs;
  return ns / 1'000'000'000ull * rate + ns % 1'000'000'000ull * rate / 1'000'000'000ull;
}

uint64_t SteadyNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

AudioClock::AudioClock(DeviceAudioPort& port, AudioFormat format)
    : port_(port),
      format_(format),
      nextRate_(format.rate),
      passRate_(format.rate),
      capture_(format.outputs, kCaptureFrames),
      sources_(format.inputs),
      playRate_(format.rate),
      inputFrame_(format.inputs + kTimeStampWords),
      outputWords_(format.outputs),
      outputFrame_(format.outputs) {
  for (auto& source : sources_) source = MakeSilence();
}

AudioClock::~AudioClock() {
  stop_.store(true);
  wakeUps_.fetch_add(1);
  wakeUps_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AudioClock::SetSource(uint32_t channel, std::unique_ptr<SignalSource> source) {
  std::lock_guard lock(sourcesLock_);
  if (channel >= sources_.size() || !source) return;
  source->StartAt(sourceFrames_);
  source->PlayAt(playRate_);
  sources_[channel] = std::move(source);
}

void AudioClock::StartRealTime() {
  if (!thread_.joinable()) thread_ = std::thread(&AudioClock::ThreadMain, this);
}

void AudioClock::HostChanged() {
  wakeUps_.fetch_add(1);
  wakeUps_.notify_all();
}

AudioFormat AudioClock::Format() const {
  AudioFormat format = format_;
  format.rate = nextRate_.load();
  return format;
}

AudioClock::Pass AudioClock::RunningPass() const {
  const uint64_t pass = pass_.load(std::memory_order_relaxed);
  return {pass >> kPassRateBits, static_cast<uint32_t>(pass & kPassRateMask)};
}

void AudioClock::Advance(uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    if (Follow(SteadyNanoseconds()) != Dma::kOff) RunFrame();
  }
}

AudioClock::Dma AudioClock::Follow(uint64_t nowNs, bool mayBegin) {
  uint32_t interval = 0;
  const uint32_t run = port_.AudioRun(&interval);
  const bool newRun = run != passRun_;
  const uint32_t rate = newRun ? nextRate_.load() : passRate_;
  const uint32_t ringFrames = RingFrames(rate);
  if (run == 0 || interval == 0 || port_.InputRingBytes() < ringFrames * InputStride() ||
      port_.OutputRingBytes() < ringFrames * OutputStride()) {
    passRun_ = 0;
    // The number stays; the rate says no pass runs.
    pass_.fetch_and(~kPassRateMask, std::memory_order_relaxed);
    return Dma::kOff;
  }
  if (newRun && !mayBegin) return Dma::kStarted;
  interval_ = interval;
  if (!newRun) return Dma::kRunning;
  const uint64_t passes = pass_.load(std::memory_order_relaxed) >> kPassRateBits;
  // The inputs ran on from the last pass's end until now, at the new rate.
  const uint64_t stoodFrames = passes > 0 ? FramesBetween(FrameTime(passFrame_), nowNs, rate) : 0;
  passRun_ = run;
  passRate_ = rate;
  pass_.store((passes + 1) << kPassRateBits | rate, std::memory_order_relaxed);
  {
    std::lock_guard lock(sourcesLock_);
    playRate_ = rate;
    for (auto& source : sources_) {
      source->PlayAt(rate);
      source->Skip(stoodFrames);
    }
    sourceFrames_ += stoodFrames;
  }
  passFrame_ = 0;
  sinceInterrupt_ = 0;
  startNs_ = nowNs;
  return Dma::kStarted;
}

uint32_t AudioClock::InputStride() const { return (format_.inputs + kTimeStampWords) * 4; }
uint32_t AudioClock::OutputStride() const { return format_.outputs * 4; }

uint64_t AudioClock::FrameTime(uint64_t frame) const { return startNs_ + frame * 1'000'000'000ull / passRate_; }

void AudioClock::RunFrame() {
  const uint32_t ringFrames = RingFrames(passRate_);
  const uint32_t inputStride = InputStride();
  const uint32_t outputStride = OutputStride();
  const uint32_t ringFrame = static_cast<uint32_t>(passFrame_ % ringFrames);
  // A stamp of 0 marks a frame not yet written, so the device never uses it.
  auto stamp = static_cast<uint32_t>(FrameTime(passFrame_));
  if (stamp == 0) stamp = 1;
  inputFrame_[0] = stamp;
  inputFrame_[1] = 0;
  {
    std::lock_guard lock(sourcesLock_);
    for (uint32_t c = 0; c < format_.inputs; ++c) inputFrame_[kTimeStampWords + c] = ToRingWord(sources_[c]->Next());
    ++sourceFrames_;
  }
  port_.WriteInput(ringFrame * inputStride, inputFrame_.data(), inputStride);
  if (port_.ReadOutput(ringFrame * outputStride, outputWords_.data(), outputStride)) {
    for (uint32_t c = 0; c < format_.outputs; ++c) outputFrame_[c] = FromRingWord(outputWords_[c]);
    capture_.Push(outputFrame_.data());
  }
  ++passFrame_;
  framesRun_.fetch_add(1);
  if (++sinceInterrupt_ >= interval_) {
    sinceInterrupt_ = 0;
    interrupts_.fetch_add(1);
    port_.AudioInterrupt(stamp);
  }
}

void AudioClock::SkipFrames(uint64_t frames) {
  {
    std::lock_guard lock(sourcesLock_);
    for (auto& source : sources_) {
      for (uint64_t i = 0; i < frames; ++i) source->Next();
    }
    sourceFrames_ += frames;
  }
  passFrame_ += frames;
  framesRun_.fetch_add(frames);
  sinceInterrupt_ = static_cast<uint32_t>((sinceInterrupt_ + frames) % interval_);
}

std::optional<uint64_t> AudioClock::RunDue(uint64_t nowNs) {
  if (Follow(nowNs) == Dma::kOff) return std::nullopt;
  // Frame n is due once the clock has reached its time stamp: the frames with
  // n x 1e9 / rate below (now - start + 1) ns, rounded as FrameTime rounds.
  const uint64_t due = ((nowNs - startNs_ + 1) * passRate_ + 999'999'999ull) / 1'000'000'000ull;
  const uint64_t limit = CatchUpLimit(passRate_);
  if (due > passFrame_ + limit) SkipFrames(due - limit - passFrame_);
  while (passFrame_ < due) {
    // The host may stop or restart audio DMA while a long catch-up runs: it is
    // looked at again after every block, as before the first.
    const uint64_t blockEnd = std::min(due, passFrame_ + kBlockFrames);
    while (passFrame_ < blockEnd) RunFrame();
    if (passFrame_ >= due) break;
    switch (Follow(nowNs, false)) {
      case Dma::kOff:
        return std::nullopt;
      case Dma::kStarted:
        return nowNs;
      case Dma::kRunning:
        break;
    }
  }
  // Blocks lie where the pass put them, however late the thread woke: the
  // next wake-up is when the block under way is complete, or earlier when an
  // interrupt's last frame falls due inside it, so that interrupts (and the
  // stamps a host predicts the device from) come on time.
  const uint64_t blockLast = passFrame_ / kBlockFrames * kBlockFrames + kBlockFrames - 1;
  const uint64_t interruptLast = passFrame_ + (interval_ - sinceInterrupt_) - 1;
  return FrameTime(std::min(blockLast, interruptLast));
}

void AudioClock::ThreadMain() {
  // The interface's DMA runs beside the computer, not under its scheduler:
  // the simulated one asks for real-time scheduling where the system allows,
  // above every thread of the computer it stands beside, interrupts included.
  sched_param parameter{};
  parameter.sched_priority = sched_get_priority_min(SCHED_FIFO) + 89;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
  uint64_t next = SteadyNanoseconds();
  uint32_t wakeUpsSeen = wakeUps_.load();
  bool dmaOff = false;
  for (;;) {
    if (dmaOff) {
      // Nothing to do until the host starts audio DMA: no wake-ups meanwhile.
      wakeUps_.wait(wakeUpsSeen);
    } else {
      // A stop is seen at the next block's wake-up at the latest.
      const timespec wake{static_cast<time_t>(next / 1'000'000'000ull), static_cast<long>(next % 1'000'000'000ull)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
      }
    }
    if (stop_.load()) return;
    // A change after this look wakes the next wait at once.
    wakeUpsSeen = wakeUps_.load();
    // A new start of DMA has the port read the host's tables (which takes
    // a while) before the time its pass begins at is taken: a pass begun
    // before would owe the frames of that while at once, and their interrupts
    // would reach the host back to back.
    uint64_t now = SteadyNanoseconds();
    const Dma dma = Follow(now, false);
    if (dma == Dma::kStarted) now = SteadyNanoseconds();
    const std::optional<uint64_t> due = dma == Dma::kOff ? std::nullopt : RunDue(now);
    dmaOff = !due;
    if (due) next = *due;
  }
}

}  // namespace hardware::audio
