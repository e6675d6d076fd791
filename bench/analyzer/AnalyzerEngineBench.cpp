// The analysis engine beside FFTW, rounds alternating between the two, best
// round of each, on the same data:
//  - the per-window pipeline (window, real FFT, unpack, power, dB, peak hold,
//    maximum) of 8 channels at 1024 to 32768 points, hop N/16, beside FFTW's
//    single-precision r2c (FFTW_MEASURE plans) with plain loops for the rest:
//    time per hop, ratio, and share of the real-time budget of a hop at 48 kHz;
//  - a 3200-frame block through AddBlock with every channel bit, the spectra,
//    peaks, correlation and transfer function, beside the same work on FFTW
//    and loops;
//  - the ghost device built and its values registered with the undo list.
// Targets: within 1.3x of FFTW with loops at every size, under 5 % of the
// budget at 16384 points for 8 channels, the ghost under 100 ms.

#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/Source/UndoListManager.h"
#include "bench/support/BenchCommandLine.h"

namespace {

constexpr int kChannels = 8;
constexpr int kRounds = 9;
constexpr double kRate = 48000.0;
constexpr double kRoundSeconds = 0.05;
// Equals 10 / ln(10), so a natural logarithm of a power becomes decibels without a log10 call: a
// power of 100 has ln 4.605, and 4.605 * 4.3429 is 20 dB.
constexpr float kDecibelsPerNeper = 4.342944622039795f;

using Clock = std::chrono::steady_clock;

// Best seconds per call so far for each side. The huge start value lets the first round's figure
// replace it through std::min.
struct Pair {
  double ours = 1e300;
  double peer = 1e300;
};

// Seconds per call of each side: each round runs a side for about kRoundSeconds.
Pair Measure(const std::function<void()>& ours, const std::function<void()>& peer) {
  // One timed call of ours sets the repeat count, and peer runs the same count, so both sides are
  // averaged over equally many calls. A call of 100 us gives 0.05 / 0.0001 = 500 repeats. The
  // floor of 1e-7 s caps the count at about 500000 and avoids dividing by zero, and a call longer
  // than 0.05 s still runs once per round.
  Pair best;
  int repeats = 1;
  {
    const auto start = Clock::now();
    ours();
    const double once = std::chrono::duration<double>(Clock::now() - start).count();
    repeats = std::max(1, int(kRoundSeconds / std::max(once, 1e-7)));
  }
  for (int round = 0; round < kRounds; ++round) {
    // Both sides run within each round, so a slow change in machine load or clock speed touches
    // both. Keeping the minimum drops rounds that were disturbed.
    for (int side = 0; side < 2; ++side) {
      const auto& run = side == 0 ? ours : peer;
      const auto start = Clock::now();
      for (int i = 0; i < repeats; ++i) run();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / repeats;
      double& slot = side == 0 ? best.ours : best.peer;
      slot = std::min(slot, seconds);
    }
  }
  return best;
}

// The seed is fixed by the caller, so repeated runs measure the same samples, spread evenly
// between -0.5 and 0.5.
std::vector<float> Noise(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> samples(length);
  for (float& sample : samples) sample = uniform(generator);
  return samples;
}

// FFTW's aligned floats.
struct FftwFloats {
  // Memory from fftwf_alloc_real has to go back through fftwf_free, not delete or free. Copying is
  // deleted because two owners would free the same block twice.
  explicit FftwFloats(std::size_t count) : data(fftwf_alloc_real(count)) {}
  ~FftwFloats() { fftwf_free(data); }
  FftwFloats(const FftwFloats&) = delete;
  FftwFloats& operator=(const FftwFloats&) = delete;
  float* data;
};

// One window of every channel as the engine does it.
class EnginePipeline {
 public:
  // The second transform argument shrinks as the size grows, keeping its product with points - 1
  // constant: 0.001 at 16384 points, about 0.016 at 1024.
  explicit EnginePipeline(int points)
      : transform_(points, static_cast<float>(0.001 * 16383.0 / (points - 1))),
        bins_(points / 2),
        power_(points),
        complex_(2 * points),
        maximum_(bins_, 0.0f),
        decibels_(kChannels, std::vector<float>(bins_)),
        peaks_(kChannels, std::vector<float>(bins_, -151.0f)) {}

  // Channel c reads from sample c * 64, so the signal must hold at least points + 7 * 64 samples.
  // The power and complex buffers are scratch shared by the channels, while the decibels and peaks
  // are kept per channel. The maximum buffer is handed to every channel's transform and is not
  // reset between runs.
  void Run(const std::vector<float>& signal) {
    for (int channel = 0; channel < kChannels; ++channel) {
      transform_.Transform(signal.data() + channel * 64, power_.data(), complex_.data(), maximum_.data());
      PowerToDecibels(power_.data(), decibels_[channel].data(), bins_);
      DecayAndHoldPeaks(peaks_[channel].data(), decibels_[channel].data(), -2.0f, bins_);
    }
  }
  const float* Window() const { return transform_.Window(); }

 private:
  SpectrumWindowTransform transform_;
  // Has to stay declared ahead of the vectors, since members are initialised in declaration order
  // and several of them take their length from it.
  int bins_;
  std::vector<float> power_, complex_, maximum_;
  std::vector<std::vector<float>> decibels_, peaks_;
};

// The same on FFTW's r2c, with plain loops for the window, power, maximum, dB and peaks.
class FftwPipeline {
 public:
  // The window is copied from the engine's, so both sides weight the samples identically. A real
  // transform of N points yields N/2 + 1 complex values, hence points + 2 floats: 1024 points need
  // 513 pairs, or 1026 floats.
  FftwPipeline(int points, const float* window)
      : points_(points),
        bins_(points / 2),
        window_(window, window + points),
        frame_(points),
        spectrum_(points + 2),
        maximum_(bins_, 0.0f),
        decibels_(kChannels, std::vector<float>(bins_)),
        peaks_(kChannels, std::vector<float>(bins_, -151.0f)) {
    // Planning with FFTW_MEASURE overwrites both buffers, which does no harm here because Run
    // refills the frame before each execute. The plan stays bound to these two buffers, so they
    // must outlive it; the destructor body destroys it before the members are freed.
    plan_ = fftwf_plan_dft_r2c_1d(points, frame_.data, reinterpret_cast<fftwf_complex*>(spectrum_.data), FFTW_MEASURE);
  }
  ~FftwPipeline() { fftwf_destroy_plan(plan_); }

  void Run(const std::vector<float>& signal) {
    for (int channel = 0; channel < kChannels; ++channel) {
      const float* samples = signal.data() + channel * 64;
      for (int i = 0; i < points_; ++i) frame_.data[i] = samples[i] * window_[i];
      fftwf_execute(plan_);
      float* decibels = decibels_[channel].data();
      float* peaks = peaks_[channel].data();
      // Stops at N/2 bins, leaving out the last value FFTW writes, the one at half the sample
      // rate.
      for (int k = 0; k < bins_; ++k) {
        const float re = spectrum_.data[2 * k], im = spectrum_.data[2 * k + 1];
        const float power = re * re + im * im;
        maximum_[k] = std::max(maximum_[k], power);
        // A power of 1 comes out as -34 dB. A power of 0 would give minus infinity, and the peak
        // below would then simply keep falling by 2 dB per window.
        decibels[k] = std::log(power) * kDecibelsPerNeper - 34.0f;
        peaks[k] = std::max(peaks[k] - 2.0f, decibels[k]);
      }
    }
  }

 private:
  int points_, bins_;
  std::vector<float> window_;
  FftwFloats frame_, spectrum_;
  std::vector<float> maximum_;
  std::vector<std::vector<float>> decibels_, peaks_;
  fftwf_plan plan_;
};

void PipelineTable() {
  std::printf("Per-window pipeline of %d channels (window, real FFT, unpack, power, dB, peak hold, maximum)\n",
              kChannels);
  std::printf("beside FFTW single-precision r2c (FFTW_MEASURE) with plain loops; hop N/16 at %.0f Hz.\n\n", kRate);
  std::printf("%7s %6s %12s %12s %7s %10s %10s\n", "N", "hop", "engine us", "fftw us", "ratio", "engine %", "fftw %");
  for (int points = 1024; points <= 32768; points *= 2) {
    // Eight channels starting 64 samples apart read at most points + 448 samples, so the extra 512
    // cover the last one.
    const auto signal = Noise(points + 64 * kChannels, unsigned(points));
    EnginePipeline engine(points);
    FftwPipeline fftw(points, engine.Window());
    const Pair time = Measure([&] { engine.Run(signal); }, [&] { fftw.Run(signal); });
    // Time until the next hop is due: at 16384 points a hop is 1024 frames, or 21.3 ms, so 5 % of
    // it is about 1.07 ms. One Run handles all the channels, so its time compares with this
    // directly.
    const double budget = (points / 16) / kRate;
    std::printf("%7d %6d %12.2f %12.2f %7.2f %9.2f%% %9.2f%%\n", points, points / 16, time.ours * 1e6, time.peer * 1e6,
                time.ours / time.peer, 100 * time.ours / budget, 100 * time.peer / budget);
  }
  std::printf("target: ratio at most 1.30 at every size; engine under 5%% of the budget at 16384\n\n");
}

// A block of 3200 frames through the engine with every channel bit.
void BlockTable() {
  constexpr int kBlock = 3200;
  constexpr int kPoints = FFTProcessor::kWindowLength;
  const auto left = Noise(kBlock, 1), right = Noise(kBlock, 2);
  auto engine = std::make_unique<FFTProcessor>();
  std::vector<float> levels(FFTProcessor::kBins), phases(FFTProcessor::kBins);
  const std::int32_t bits = FFTProcessor::kLeft | FFTProcessor::kRight | FFTProcessor::kMaximum |
                            FFTProcessor::kDifference | FFTProcessor::kLeftAndRight;
  // Past the first window, so every hop completes one.
  for (int i = 0; i < 8; ++i) {
    for (int offset = 0; offset < kBlock; offset += 1024) {
      engine->AddBlock(left.data(), right.data(), bits, offset, std::min(1024, kBlock - offset), 1024);
    }
  }
  const auto ours = [&] {
    // The block goes in as pieces of 1024, 1024, 1024 and 128 frames. Spectra and peaks are worked
    // out only after a piece for which AddBlock returns true; the correlation and transfer
    // function run once per block.
    for (int offset = 0; offset < kBlock; offset += 1024) {
      if (engine->AddBlock(left.data(), right.data(), bits, offset, std::min(1024, kBlock - offset), 1024)) {
        engine->ComputeSpectra();
        engine->DecayPeaks();
      }
    }
    engine->ComputeCorrelation();
    engine->ComputeTransferFunction(levels.data(), phases.data());
  };

  // The peer: two r2c transforms per hop and loops for the rest.
  std::vector<float> ringLeft(kPoints + kBlock), ringRight(kPoints + kBlock);
  // The noise block is repeated to fill a window plus a block, so a window starting at the last
  // offset, 3072, still lies inside. The peer reads in place and never moves samples.
  for (std::size_t i = 0; i < ringLeft.size(); ++i) ringLeft[i] = left[i % kBlock], ringRight[i] = right[i % kBlock];
  FftwFloats frame(kPoints), spectrumLeft(kPoints + 2), spectrumRight(kPoints + 2);
  // Both plans read the same frame buffer, so each side must be executed right after its samples
  // are written, before the other side overwrites them.
  fftwf_plan planLeft =
      fftwf_plan_dft_r2c_1d(kPoints, frame.data, reinterpret_cast<fftwf_complex*>(spectrumLeft.data), FFTW_MEASURE);
  fftwf_plan planRight =
      fftwf_plan_dft_r2c_1d(kPoints, frame.data, reinterpret_cast<fftwf_complex*>(spectrumRight.data), FFTW_MEASURE);
  const float* window = engine->Window();
  std::vector<std::vector<float>> spectra(7, std::vector<float>(FFTProcessor::kBins, -151.0f));
  std::vector<float> maximum(FFTProcessor::kBins, 0.0f);
  float correlation = 0;
  const auto peer = [&] {
    for (int offset = 0; offset < kBlock; offset += 1024) {
      for (int side = 0; side < 2; ++side) {
        const float* samples = (side ? ringRight : ringLeft).data() + offset;
        for (int i = 0; i < kPoints; ++i) frame.data[i] = samples[i] * window[i];
        fftwf_execute(side ? planRight : planLeft);
      }
      for (int k = 0; k < FFTProcessor::kBins; ++k) {
        const float* l = spectrumLeft.data + 2 * k;
        const float* r = spectrumRight.data + 2 * k;
        const float pl = l[0] * l[0] + l[1] * l[1], pr = r[0] * r[0] + r[1] * r[1];
        // One maximum serves both channels and carries over from call to call, so it can only
        // rise.
        maximum[k] = std::max({maximum[k], pl, pr});
        spectra[0][k] = std::log(pl) * kDecibelsPerNeper - 34.0f;
        spectra[1][k] = std::log(pr) * kDecibelsPerNeper - 34.0f;
        spectra[2][k] = std::log(maximum[k]) * kDecibelsPerNeper - 34.0f;
        // Slots 0 to 2 hold left, right and maximum in decibels; slots 4 to 6 hold their decaying
        // peaks in the same order.
        for (int s = 0; s < 3; ++s) spectra[4 + s][k] = std::max(spectra[4 + s][k] - 2.0f, spectra[s][k]);
      }
    }
    // Reads 8192 frames starting one block in, which needs kPoints to be at least 8192. The sums
    // are doubles so that the differences of large totals below keep their precision.
    double sumL = 0, sumR = 0, sumLL = 0, sumRR = 0, sumLR = 0;
    for (int i = 0; i < 8192; ++i) {
      const double l = ringLeft[kBlock + i], r = ringRight[kBlock + i];
      sumL += l, sumR += r, sumLL += l * l, sumRR += r * r, sumLR += l * r;
    }
    const double n = 8192;
    // The mean product less the product of the means, over the root of the two variances, each
    // taken with n(n - 1). A constant channel would make this 0 / 0.
    correlation = float((sumLR / n - sumL / n * sumR / n) / std::sqrt((n * sumLL - sumL * sumL) / (n * (n - 1)) *
                                                                      (n * sumRR - sumR * sumR) / (n * (n - 1))));
    // Uses the spectra left by the last hop. The phase is the angle of left times the conjugate of
    // right: left (0, 1) against right (1, 0) gives atan2(1, 0), a quarter turn ahead.
    for (int k = 0; k < FFTProcessor::kBins; ++k) {
      const float* l = spectrumLeft.data + 2 * k;
      const float* r = spectrumRight.data + 2 * k;
      const float inverse = 1.0f / (r[0] * r[0] + r[1] * r[1]);
      levels[k] = spectra[2][k];
      phases[k] = std::atan2((l[1] * r[0] - l[0] * r[1]) * inverse, (l[0] * r[0] + l[1] * r[1]) * inverse);
    }
  };
  const Pair time = Measure(ours, peer);
  // The peer lambda holds the plans by reference, so they can go only once Measure has returned.
  fftwf_destroy_plan(planLeft);
  fftwf_destroy_plan(planRight);
  const double budget = kBlock / kRate;
  std::printf("A %d-frame block, every channel bit, spectra, peaks, correlation, transfer function:\n", kBlock);
  std::printf("  engine %.1f us, FFTW with loops %.1f us, ratio %.2f; engine %.2f%% of the block's %.1f ms\n\n",
              time.ours * 1e6, time.peer * 1e6, time.ours / time.peer, 100 * time.ours / budget, budget * 1e3);
  // Reading the result here also keeps the correlation sums from being dropped as unused work.
  if (!std::isfinite(correlation)) std::printf("(the peer's correlation was not finite)\n");
}

void GhostTable() {
  const DeviceInfo info{u"Sonoptic", u"com_quvo_driver_ghost_Engine:1234567890", -1, 0};
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto ghost = std::make_unique<DeviceGhost>(info);
    auto undoList = std::make_unique<UndoListManager>(nullptr);
    ghost->SetUndoList(undoList.get());
    ghost->ForEachValue(Device::kRegisterWithUndoList);
    // Taken while both objects still exist, so their destruction is not counted.
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The program's order: the undo list goes first.
    undoList.reset();
  }
  std::printf("Ghost device built and its values registered with the undo list: %.1f ms (target under 100 ms)\n", best);
}

}  // namespace

constexpr const char* kUsage =
    "usage: analyzer_engine_bench\n"
    "  the analysis engine's pipeline, blocks and ghost device beside FFTW\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  // Limits the time FFTW spends searching for each plan to roughly two seconds, and has to be set
  // before PipelineTable makes the first one.
  fftwf_set_timelimit(2.0);
  // As the program's first FFTProcessor does.
  SignalKernels::InitSimdLevel();
  std::printf("Kernel level %d.\n\n", SignalKernels::SimdLevel);
  // Uses the engine's transform before BlockTable constructs an FFTProcessor, so the kernel level
  // must already be set.
  PipelineTable();
  BlockTable();
  GhostTable();
  return 0;
}
