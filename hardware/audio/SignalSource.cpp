/*
 * Makes the signals that inputs carry, one 24-bit sample per call of Next. The concrete sources
 * are private here and reached through the Make functions, which hand ownership to the caller. A
 * sine works its value out from a frame count, so it can be placed, skipped or moved to a new rate
 * without drift, while a list of samples keeps a position that wraps round. A WAV file is reduced
 * to one channel and then played as such a list.
 */
#include "hardware/audio/SignalSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "hardware/audio/OutputCapture.h"
#include "hardware/audio/WavFile.h"

namespace hardware::audio {
namespace {

class Silence final : public SignalSource {
 public:
  int32_t Next() override { return 0; }
};

class Sine final : public SignalSource {
 public:
  // The rate is at least 1 because Cycles() divides by it. The phase is folded to within half a
  // turn, so 420 degrees becomes 60.
  Sine(double frequency, double level, uint32_t rate, double phaseDegrees)
      : frequency_(frequency),
        rate_(std::max(rate, 1u)),
        amplitude_(std::clamp(level, 0.0, 1.0) * kFullScale),
        phase_(std::remainder(phaseDegrees, 360.0) * std::numbers::pi / 180) {}
  void StartAt(uint64_t frame) override { frame_ = frame; }
  void PlayAt(uint32_t rate) override {
    if (rate == 0 || rate == rate_) return;
    // The cycle the sine has reached is where it goes on from.
    phase_ += 2 * std::numbers::pi * Cycles();
    // Only now may the count restart: the phase line above still needs the cycles run at the old
    // rate since the old since_.
    since_ = frame_;
    rate_ = rate;
  }
  int32_t Next() override {
    const double value = amplitude_ * std::sin(2 * std::numbers::pi * Cycles() + phase_);
    ++frame_;
    return static_cast<int32_t>(std::lround(value));
  }
  void Skip(uint64_t frames) override { frame_ += frames; }

 private:
  // The part of a cycle the sine is in since its rate was last set, with whole
  // seconds and the frames left over apart, so that the phase stays exact
  // however long the clock has run.
  double Cycles() const {
    const uint64_t frames = frame_ - since_;
    // At 997 Hz and 48000 frames a second, 72000 frames are 1 whole second, which adds no part of
    // a cycle, and 24000 frames, which add 498.5 cycles; the result is 0.5.
    const double wholeSeconds = std::fmod(frequency_ * static_cast<double>(frames / rate_), 1.0);
    const double cycles = wholeSeconds + frequency_ * static_cast<double>(frames % rate_) / rate_;
    return cycles - std::floor(cycles);
  }

  double frequency_;
  uint32_t rate_;
  double amplitude_;
  double phase_;
  uint64_t frame_ = 0;
  uint64_t since_ = 0;  // the frame the rate was last set at
};

class Noise final : public SignalSource {
 public:
  // The seed fixes the sequence, so two sources with the same seed and level give the same
  // samples.
  Noise(double level, uint32_t seed) : engine_(seed), amplitude_(std::clamp(level, 0.0, 1.0) * kFullScale) {}
  int32_t Next() override { return static_cast<int32_t>(std::lround(amplitude_ * spread_(engine_))); }

 private:
  std::minstd_rand engine_;
  std::uniform_real_distribution<double> spread_{-1.0, 1.0};
  double amplitude_;
};

class Samples final : public SignalSource {
 public:
  explicit Samples(std::vector<int32_t> samples) : samples_(std::move(samples)) {}
  int32_t Next() override {
    if (samples_.empty()) return 0;
    int32_t value = samples_[next_];
    next_ = (next_ + 1) % samples_.size();
    return value;
  }
  void Skip(uint64_t frames) override {
    // Reducing `frames` first keeps the sum from overflowing. With 5 samples at position 3,
    // skipping 12 adds 2 and lands on 0.
    if (!samples_.empty()) next_ = (next_ + frames % samples_.size()) % samples_.size();
  }

 private:
  std::vector<int32_t> samples_;
  std::size_t next_ = 0;
};

class Loopback final : public SignalSource {
 public:
  Loopback(const OutputCapture& capture, uint32_t channel) : capture_(capture), channel_(channel) {}
  int32_t Next() override { return capture_.Latest(channel_); }

 private:
  // Held by reference, so the capture must outlive this source.
  const OutputCapture& capture_;
  uint32_t channel_;
};

}  // namespace

std::unique_ptr<SignalSource> MakeSilence() { return std::make_unique<Silence>(); }
std::unique_ptr<SignalSource> MakeSine(double frequency, double level, uint32_t rate, double phaseDegrees) {
  return std::make_unique<Sine>(frequency, level, rate, phaseDegrees);
}
std::unique_ptr<SignalSource> MakeNoise(double level, uint32_t seed) { return std::make_unique<Noise>(level, seed); }
std::unique_ptr<SignalSource> MakeSamples(std::vector<int32_t> samples) {
  return std::make_unique<Samples>(std::move(samples));
}
std::unique_ptr<SignalSource> MakeWavFile(const std::string& path, uint32_t channel, std::string* error) {
  auto wav = ReadWav(path, error);
  if (!wav) return nullptr;
  if (channel >= wav->channels) {
    *error = "the file has no channel " + std::to_string(channel);
    return nullptr;
  }
  std::vector<int32_t> samples;
  // Samples are interleaved, so channel 1 of 2 takes indexes 1, 3, 5 and so on. ReadWav returns no
  // audio with 0 channels, so the step is at least 1. The file's own rate is not used: each sample
  // lasts one frame of the clock.
  for (std::size_t i = channel; i < wav->samples.size(); i += wav->channels) samples.push_back(wav->samples[i]);
  return MakeSamples(std::move(samples));
}

std::unique_ptr<SignalSource> MakeLoopback(const OutputCapture& capture, uint32_t channel) {
  return std::make_unique<Loopback>(capture, channel);
}

}  // namespace hardware::audio
