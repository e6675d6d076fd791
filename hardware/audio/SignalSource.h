#pragma once
// What the interface's inputs carry, one source per channel: silence, a sine
// of a chosen frequency, level and phase, noise, a WAV file's samples, or
// loopback of one of its outputs. Samples are 24-bit values in 32-bit integers.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace hardware::audio {

// Sources give 24-bit samples in 32-bit words; a level of 1 is this value.
inline constexpr double kFullScale = 8388607.0;

class OutputCapture;

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // The next sample of this channel at the interface's rate.
  virtual int32_t Next() = 0;
  // The clock's count of frames its sources have given when this one takes
  // over, so that sources following it (the sine) keep their relation across
  // channels whenever each was set.
  virtual void StartAt([[maybe_unused]] uint64_t frame) {}
  // The rate the clock runs at from the next sample on. An input's signal
  // does not change with the rate the interface samples it at: a sine keeps
  // its frequency, and its phase runs on from where it was.
  virtual void PlayAt([[maybe_unused]] uint32_t rate) {}
  // Moves on by `frames` frames no host took: an interface's inputs run on
  // while the host's transfer is stopped. The sources that follow the frame
  // count (a sine, samples, a file) move on; noise, loopback and silence have
  // no place to move, and the time code, which counts the samples it gave,
  // goes on from where it stopped.
  virtual void Skip([[maybe_unused]] uint64_t frames) {}
};

std::unique_ptr<SignalSource> MakeSilence();
// `level` is the peak as a fraction of full scale (0 to 1). Frame n carries
// level x sin(2 pi frequency n / rate + phase), so two sines of one frequency
// stay `phaseDegrees` apart (a negative phase lags); from a change of rate on,
// the phase runs on at the new rate from where it was.
std::unique_ptr<SignalSource> MakeSine(double frequency, double level, uint32_t rate, double phaseDegrees = 0);
std::unique_ptr<SignalSource> MakeNoise(double level, uint32_t seed = 1);
// Plays the samples over and over (silence when there are none).
std::unique_ptr<SignalSource> MakeSamples(std::vector<int32_t> samples);
// Channel `channel` of a WAV file, over and over; null (with the reason) when the file cannot be played.
std::unique_ptr<SignalSource> MakeWavFile(const std::string& path, uint32_t channel, std::string* error);
// The interface's own output `channel`, as it last left the interface.
std::unique_ptr<SignalSource> MakeLoopback(const OutputCapture& capture, uint32_t channel);

}  // namespace hardware::audio
