// The engine's time-code reader (ProcessSamples over 256-frame periods of a
// 30 fps signal on one of eight input channels) beside the 20-tap low-pass
// filter alone over the same decimated samples, at 48, 96 and 192 kHz. Each
// figure is a multiple of real time, best of five rounds; the ratio says how
// much the decoding adds to the filter.
//
// The engine hands the reader a period it has just written, so the periods
// are laid out in a small planar block before each batch is timed: both sides
// then read warm input, as they would in the engine, rather than planar
// periods of up to 120 megabytes from memory. Within a batch the two sides run one
// after the other over the same block, taking turns to go first, so load from
// elsewhere on the machine falls on both alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "WDM/LTCReader.h"
#include "bench/support/BenchCommandLine.h"
#include "hardware/audio/LtcSource.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

constexpr ULONG kChannels = 8;
constexpr ULONG kChannel = 3;
constexpr ULONG kFrames = 256;
constexpr std::size_t kPeriodSamples = std::size_t{kChannels} * kFrames;
constexpr std::size_t kBatchPeriods = 16;
constexpr int kSeconds = 20;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

class CountingSink final : public InputSink {
 public:
  void DataReceived(const void*, ULONGLONG) override { ++frames; }
  ULONGLONG frames = 0;
};

ULONG DecimationAt(ULONG rate) { return rate > 96000 ? 4 : rate > 48000 ? 2 : 1; }

// The reader as the engine drives it, one period at a time.
class ReaderSide {
 public:
  explicit ReaderSide(ULONG rate) : rate_(rate) {
    reader_.SetCounterFrequency(10'000'000);
    reader_.SetProperties({static_cast<std::int32_t>(kChannel), 3000, 30030, 0, 0, 0, 0});
    reader_.Configure(rate, kChannels, kFrames, 0);
    reader_.SetSink(&sink_);
  }
  void Period(const std::int32_t* planar) { reader_.ProcessSamples(planar, double(periods_++) * kFrames / rate_); }
  ULONGLONG Frames() const { return sink_.frames; }

 private:
  ULONG rate_;
  ULONGLONG periods_ = 0;
  CountingSink sink_;
  LTCReader reader_;
};

// The same work up to the filter and no further: decimate into a history
// that keeps the filter's last samples, run the decoder's own filter, and
// count the sign changes of its outputs (the edges the decoder goes on from).
class FilterSide {
 public:
  explicit FilterSide(ULONG rate)
      : decimation_(DecimationAt(rate)),
        samples_(kFrames / decimation_ + LTCDecoder::kKeptSamples),
        outputs_(samples_.size()) {}
  void Period(const std::int32_t* planar) {
    int kept = std::min(count_, LTCDecoder::kKeptSamples);
    std::copy(samples_.begin() + (count_ - kept), samples_.begin() + count_, samples_.begin());
    count_ = kept;
    const std::int32_t* channel = planar + kChannel * kFrames;
    for (ULONG f = 0; f < kFrames; f += decimation_) samples_[count_++] = channel[f] >> 8;
    int produced = count_ - LTCDecoder::kKeptSamples;
    LTCDecoder::Filter(samples_.data(), count_, outputs_.data());
    for (int j = 0; j < produced; ++j) {
      bool negative = outputs_[j] < 0;
      edges_ += negative != negative_;
      negative_ = negative;
    }
  }
  ULONGLONG Edges() const { return edges_; }

 private:
  ULONG decimation_;
  std::vector<std::int32_t> samples_;
  std::vector<std::int64_t> outputs_;
  int count_ = 0;
  bool negative_ = false;
  ULONGLONG edges_ = 0;
};

struct Round {
  Clock::duration reader{};
  Clock::duration filter{};
  ULONGLONG frames = 0;
  ULONGLONG edges = 0;
};

template <typename Side>
Clock::duration TimeBatch(Side& side, const std::vector<std::int32_t>& block, std::size_t periods) {
  auto start = Clock::now();
  for (std::size_t p = 0; p < periods; ++p) side.Period(block.data() + p * kPeriodSamples);
  benchmark::ClobberMemory();
  return Clock::now() - start;
}

Round RunRound(const std::vector<std::int32_t>& signal, ULONG rate) {
  ReaderSide reader(rate);
  FilterSide filter(rate);
  std::vector<std::int32_t> block(kBatchPeriods * kPeriodSamples);
  Round round;
  std::size_t periods = signal.size() / kFrames;
  for (std::size_t first = 0, batch = 0; first < periods; first += kBatchPeriods, ++batch) {
    std::size_t count = std::min(kBatchPeriods, periods - first);
    for (std::size_t p = 0; p < count; ++p) {
      std::copy_n(signal.begin() + (first + p) * kFrames, kFrames,
                  block.begin() + p * kPeriodSamples + kChannel * kFrames);
    }
    if (batch % 2 == 0) {
      round.reader += TimeBatch(reader, block, count);
      round.filter += TimeBatch(filter, block, count);
    } else {
      round.filter += TimeBatch(filter, block, count);
      round.reader += TimeBatch(reader, block, count);
    }
  }
  round.frames = reader.Frames();
  round.edges = filter.Edges();
  benchmark::DoNotOptimize(round.edges);
  return round;
}

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

}  // namespace

constexpr const char* kUsage =
    "usage: midi_bench\n"
    "  LTC decoding at 48, 96 and 192 kHz in multiples of real time, beside its filter alone\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  platform::kernel::testing::TestKernel kernel;
  std::printf("LTC decoding (30 fps, %d s of signal, 256-frame periods), multiples of real time, best of %d\n",
              kSeconds, kRounds);
  std::printf("%8s %14s %14s %8s %10s %10s\n", "rate", "reader", "filter alone", "ratio", "frames", "edges");
  for (ULONG rate : {48000u, 96000u, 192000u}) {
    hardware::audio::LtcSource source({30, false}, rate, 0, 0.5);
    std::vector<std::int32_t> signal(std::size_t{rate} * kSeconds / kFrames * kFrames);
    for (auto& sample : signal) sample = source.Next() * 256;
    double audio = double(signal.size()) / rate;
    Round best{Clock::duration::max(), Clock::duration::max()};
    for (int r = 0; r < kRounds; ++r) {
      Round round = RunRound(signal, rate);
      best.reader = std::min(best.reader, round.reader);
      best.filter = std::min(best.filter, round.filter);
      best.frames = round.frames;
      best.edges = round.edges;
    }
    std::printf("%8u %13.0fx %13.0fx %7.2fx %10llu %10llu\n", rate, audio / Seconds(best.reader),
                audio / Seconds(best.filter), Seconds(best.reader) / Seconds(best.filter),
                static_cast<unsigned long long>(best.frames), static_cast<unsigned long long>(best.edges));
  }
  return 0;
}
