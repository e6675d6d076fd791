#include "hardware/audio/AudioClock.h"

#include <algorithm>
#include <chrono>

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

uint64_t SteadyNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

AudioClock::AudioClock(DeviceAudioPort& port, AudioFormat format)
    : port_(port), format_(format), nextRate_(format.rate), passRate_(format.rate), capture_(format.outputs, kCaptureFrames), sources_(format.inputs),
      inputFrame_(format.inputs + kTimeStampWords), outputWords_(format.outputs), outputFrame_(format.outputs) {
  for (auto& source : sources_) source = MakeSilence();
}

AudioClock::~AudioClock() {
  {
    std::lock_guard lock(stopLock_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AudioClock::SetSource(uint32_t channel, std::unique_ptr<SignalSource> source) {
  std::lock_guard lock(sourcesLock_);
  if (channel < sources_.size() && source) sources_[channel] = std::move(source);
}

void AudioClock::StartRealTime() {
  if (!thread_.joinable()) thread_ = std::thread(&AudioClock::ThreadMain, this);
}

AudioFormat AudioClock::Format() const {
  AudioFormat format = format_;
  format.rate = nextRate_.load();
  return format;
}

void AudioClock::Advance(uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) RunFrame();
}

void AudioClock::RunFrame() {
  uint32_t interval = 0;
  const uint32_t run = port_.AudioRun(&interval);
  const bool newRun = run != passRun_;
  const uint32_t rate = newRun ? nextRate_.load() : passRate_;
  const uint32_t ringFrames = RingFrames(rate);
  const uint32_t inputStride = (format_.inputs + kTimeStampWords) * 4;
  const uint32_t outputStride = format_.outputs * 4;
  if (run == 0 || interval == 0 || port_.InputRingBytes() < ringFrames * inputStride ||
      port_.OutputRingBytes() < ringFrames * outputStride) {
    passRun_ = 0;
    return;
  }
  if (newRun) {
    passRun_ = run;
    passRate_ = rate;
    passFrame_ = 0;
    sinceInterrupt_ = 0;
    startNs_ = SteadyNanoseconds();
  }
  const uint32_t ringFrame = static_cast<uint32_t>(passFrame_ % ringFrames);
  // A stamp of 0 marks a frame not yet written, so the device never uses it.
  auto stamp = static_cast<uint32_t>(startNs_ + passFrame_ * 1'000'000'000ull / passRate_);
  if (stamp == 0) stamp = 1;
  inputFrame_[0] = stamp;
  inputFrame_[1] = 0;
  {
    std::lock_guard lock(sourcesLock_);
    for (uint32_t c = 0; c < format_.inputs; ++c) inputFrame_[kTimeStampWords + c] = ToRingWord(sources_[c]->Next());
  }
  port_.WriteInput(ringFrame * inputStride, inputFrame_.data(), inputStride);
  if (port_.ReadOutput(ringFrame * outputStride, outputWords_.data(), outputStride)) {
    for (uint32_t c = 0; c < format_.outputs; ++c) outputFrame_[c] = FromRingWord(outputWords_[c]);
    capture_.Push(outputFrame_.data());
  }
  ++passFrame_;
  framesRun_.fetch_add(1);
  if (++sinceInterrupt_ >= interval) {
    sinceInterrupt_ = 0;
    interrupts_.fetch_add(1);
    port_.AudioInterrupt(stamp);
  }
}

void AudioClock::ThreadMain() {
  using namespace std::chrono;
  constexpr uint32_t kBlockFrames = 16;
  auto next = steady_clock::now();
  uint64_t owed = 0;  // frames due, in units of 1/rate seconds times the rate
  for (;;) {
    {
      std::unique_lock lock(stopLock_);
      if (stopped_.wait_until(lock, next, [&] { return stop_; })) return;
    }
    owed += kBlockFrames;
    uint32_t interval = 0;
    if (port_.AudioRun(&interval) == 0) {
      passRun_ = 0;
      owed = 0;
      next = steady_clock::now() + milliseconds(1);
      continue;
    }
    Advance(static_cast<uint32_t>(owed));
    owed = 0;
    next += nanoseconds(uint64_t(kBlockFrames) * 1'000'000'000ull / passRate_);
    // Behind by more than a ring: start over from now rather than race.
    if (steady_clock::now() - next > milliseconds(100)) next = steady_clock::now();
  }
}

}  // namespace hardware::audio
