// The driver's SampleRateConverter (single-precision sums as the driver runs
// it, and its double-precision mode) beside libsamplerate's SRC_SINC_BEST_QUALITY
// and SRC_SINC_MEDIUM_QUALITY, all fed the same float signals in 256-frame
// blocks. Per rate pair: THD+N of 997 Hz, 10 kHz and 18 kHz at -1 dBFS, the
// passband ripple from 20 Hz to 20 kHz, the worst alias or image of tones from
// 1.05 times the lower Nyquist frequency up to the higher one, and output
// samples per second per channel. Each figure of ours is printed beside the
// peers' with their ratio (dB as differences).

#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "WDM/SampleRateConverter.h"
#include "bench/support/BenchCommandLine.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

constexpr int kBlock = 256;
constexpr double kLevel = 0.891250938;  // -1 dBFS

// Converts a whole signal block by block, appending to output (float, full
// scale 1). The caller owns output, so timed rounds reuse its memory and time
// the converters rather than the growth of the vector.
using Converter = std::function<void(const std::vector<float>&, int in, int out, std::vector<float>& output)>;

std::vector<float> Converted(const Converter& convert, const std::vector<float>& input, int in, int out) {
  std::vector<float> output;
  convert(input, in, out, output);
  return output;
}

void Ours(const std::vector<float>& input, int in, int out, int hint, std::vector<float>& output) {
  SampleRateConverter converter(in, out, kBlock, hint);
  std::vector<std::int32_t> words(2 * 16384);
  for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
    converter.Write(input.data() + at);
    std::int32_t n = converter.Convert();
    converter.ReadInterleaved(words.data(), n);
    for (std::int32_t i = 0; i < n; ++i) output.push_back(static_cast<float>(words[2 * i] / 2147483392.0 / 0.98));
  }
}

void Peer(const std::vector<float>& input, int in, int out, int type, std::vector<float>& output) {
  int error = 0;
  SRC_STATE* state = src_new(type, 1, &error);
  std::vector<float> chunk(static_cast<std::size_t>(kBlock * 5 + 16));
  for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
    SRC_DATA data{};
    data.data_in = input.data() + at;
    data.input_frames = kBlock;
    data.src_ratio = static_cast<double>(out) / in;
    data.data_out = chunk.data();
    data.output_frames = static_cast<long>(chunk.size());
    src_process(state, &data);
    output.insert(output.end(), chunk.begin(), chunk.begin() + data.output_frames_gen);
  }
  src_delete(state);
}

std::vector<float> Tone(double hz, int rate, double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = static_cast<float>(kLevel * std::sin(2 * std::numbers::pi * hz * double(n) / rate));
  }
  return x;
}

struct Fit {
  double amplitude = 0;
  double residualPower = 0;
};

// Least squares of a sine at `hz` over the settled part (a second of it, after the filters' delay).
Fit FitSine(const std::vector<float>& y, int rate, double hz) {
  std::size_t from = std::min(y.size(), static_cast<std::size_t>(rate / 4));
  std::size_t to = std::min(y.size(), from + static_cast<std::size_t>(rate));
  double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0;
  const double w = 2 * std::numbers::pi * hz / rate;
  for (std::size_t n = from; n < to; ++n) {
    double s = std::sin(w * double(n)), c = std::cos(w * double(n));
    ss += s * s;
    cc += c * c;
    sc += s * c;
    sy += s * y[n];
    cy += c * y[n];
  }
  double det = ss * cc - sc * sc;
  double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
  double residual = 0;
  for (std::size_t n = from; n < to; ++n) {
    double e = y[n] - a * std::sin(w * double(n)) - b * std::cos(w * double(n));
    residual += e * e;
  }
  return {std::hypot(a, b), residual / double(to - from)};
}

double Db(double ratio) { return 10 * std::log10(ratio); }

struct Figures {
  double thdn[3] = {};
  double ripple = 0;
  double alias = 0;
  double samplesPerSecond = 0;
};

Figures Measure(const Converter& convert, int in, int out) {
  Figures figures;
  const double tones[] = {997.0, 10000.0, 18000.0};
  for (int i = 0; i < 3; ++i) {
    Fit fit = FitSine(Converted(convert, Tone(tones[i], in, 1.5), in, out), out, tones[i]);
    figures.thdn[i] = Db(fit.residualPower / (fit.amplitude * fit.amplitude / 2));
  }
  double low = 1e9, high = -1e9;
  for (double hz : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 20000.0}) {
    double gain = 2 * Db(FitSine(Converted(convert, Tone(hz, in, 1.5), in, out), out, hz).amplitude / kLevel);
    low = std::min(low, gain);
    high = std::max(high, gain);
  }
  figures.ripple = high - low;
  // Down: input tones past the output's Nyquist fold into it. Up: the images of
  // tones under the input's Nyquist land past it. Either way all that is not the tone.
  const double lowerNyquist = std::min(in, out) / 2.0, upperNyquist = std::max(in, out) / 2.0;
  double worst = -400;
  for (int k = 0; k < 6; ++k) {
    double hz = in > out ? lowerNyquist * 1.05 + (upperNyquist * 0.98 - lowerNyquist * 1.05) * k / 5
                         : lowerNyquist * (0.5 + 0.45 * k / 5);
    auto y = Converted(convert, Tone(hz, in, 1.5), in, out);
    double leaked;
    if (in > out) {
      Fit none{0, 0};
      std::size_t from = y.size() / 4;
      for (std::size_t n = from; n < y.size(); ++n) none.residualPower += double(y[n]) * y[n];
      leaked = none.residualPower / double(y.size() - from);
    } else {
      leaked = FitSine(y, out, hz).residualPower;
    }
    worst = std::max(worst, Db(leaked / (kLevel * kLevel / 2)));
  }
  figures.alias = -worst;
  return figures;
}

// Output samples per second of each converter: rounds that take turns, so a
// busy moment of the machine falls on all of them alike; the best round counts.
// Each converter keeps its output's memory from round to round.
void MeasureSpeeds(const std::vector<Converter>& converters, std::vector<Figures*> figures, int in, int out) {
  const auto signal = Tone(997.0, in, 5.0);
  std::vector<std::vector<float>> outputs(converters.size());
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < converters.size(); ++i) {
      outputs[i].clear();
      auto start = std::chrono::steady_clock::now();
      converters[i](signal, in, out, outputs[i]);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      figures[i]->samplesPerSecond = std::max(figures[i]->samplesPerSecond, double(outputs[i].size()) / seconds);
    }
  }
}

void Print(const char* name, const Figures& f, const Figures& ours) {
  std::printf("  %-22s THD+N %7.1f %7.1f %7.1f dB  ripple %.5f dB  alias %6.1f dB  %8.2f Msamples/s", name, f.thdn[0],
              f.thdn[1], f.thdn[2], f.ripple, f.alias, f.samplesPerSecond / 1e6);
  if (&f != &ours) {
    std::printf("  | ours: THD+N %+5.1f dB, alias %+5.1f dB, speed x%.2f", ours.thdn[0] - f.thdn[0],
                ours.alias - f.alias, ours.samplesPerSecond / f.samplesPerSecond);
  }
  std::printf("\n");
}

}  // namespace

constexpr const char* kUsage =
    "usage: src_bench\n"
    "  the driver's sample-rate converter beside libsamplerate (best and medium quality):\n"
    "  distortion and speed for six pairs of rates\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  platform::kernel::testing::TestKernel kernel;
  const int pairs[][2] = {{44100, 48000}, {48000, 44100}, {48000, 96000},
                          {96000, 48000}, {96000, 44100}, {192000, 44100}};
  for (const auto& pair : pairs) {
    const int in = pair[0], out = pair[1];
    std::printf("%d -> %d Hz, %d-frame blocks\n", in, out, kBlock);
    const std::vector<Converter> converters = {
        [](auto& x, int i, int o, auto& y) { Ours(x, i, o, 1, y); },
        [](auto& x, int i, int o, auto& y) { Ours(x, i, o, kResamplerHintDouble, y); },
        [](auto& x, int i, int o, auto& y) { Peer(x, i, o, SRC_SINC_BEST_QUALITY, y); },
        [](auto& x, int i, int o, auto& y) { Peer(x, i, o, SRC_SINC_MEDIUM_QUALITY, y); }};
    Figures ours = Measure(converters[0], in, out);
    Figures twice = Measure(converters[1], in, out);
    Figures best = Measure(converters[2], in, out);
    Figures medium = Measure(converters[3], in, out);
    MeasureSpeeds(converters, {&ours, &twice, &best, &medium}, in, out);
    Print("ours (single sums)", ours, ours);
    Print("ours (double sums)", twice, twice);
    Print("SRC_SINC_BEST_QUALITY", best, ours);
    Print("SRC_SINC_MEDIUM_QUALITY", medium, ours);
    std::fflush(stdout);
  }
  return 0;
}
