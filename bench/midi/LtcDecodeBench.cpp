// The engine's time-code reader (ProcessSamples over 256-frame periods of a
// 30 fps signal on one of eight input channels) beside the 20-tap low-pass
// filter alone over the same decimated samples, at 48, 96 and 192 kHz. Each
// figure is a multiple of real time, best of five alternating rounds; the
// ratio says how much the decoding adds to the filter.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "WDM/LTCReader.h"
#include "hardware/audio/LtcSource.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

constexpr ULONG kChannels = 8;
constexpr ULONG kChannel = 3;
constexpr ULONG kFrames = 256;
constexpr int kSeconds = 20;
constexpr int kRounds = 5;
constexpr std::int64_t kLowPass[20] = {-3,   23,   132,  389,  844,  1502, 2305, 3128, 3808, 4194,
                                       4194, 3808, 3128, 2305, 1502, 844,  389,  132,  23,   -3};

class CountingSink final : public InputSink {
 public:
  void DataReceived(const void*, ULONGLONG) override { ++frames; }
  ULONGLONG frames = 0;
};

double Seconds(std::chrono::steady_clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double TimeReader(const std::vector<std::int32_t>& planar, ULONG rate, ULONGLONG* frames) {
  LTCReader reader;
  CountingSink sink;
  reader.SetCounterFrequency(10'000'000);
  reader.SetProperties({static_cast<std::int32_t>(kChannel), 3000, 30030, 0, 0, 0, 0});
  reader.Configure(rate, kChannels, kFrames, 0);
  reader.SetSink(&sink);
  std::size_t periods = planar.size() / (kChannels * kFrames);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t p = 0; p < periods; ++p) {
    reader.ProcessSamples(planar.data() + p * kChannels * kFrames, double(p) * kFrames / rate);
  }
  double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  *frames = sink.frames;
  return elapsed;
}

// The same work up to the filter: decimate into a history that keeps 19
// samples, filter, and look at each output's sign.
double TimeFilter(const std::vector<std::int32_t>& planar, ULONG rate, std::int64_t* signChanges) {
  ULONG decimation = rate > 96000 ? 4 : rate > 48000 ? 2 : 1;
  std::vector<std::int32_t> history(kFrames / decimation + 19);
  int count = 0;
  std::int64_t previous = 0, changes = 0;
  std::size_t periods = planar.size() / (kChannels * kFrames);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t p = 0; p < periods; ++p) {
    int kept = std::min(count, 19);
    std::copy(history.begin() + (count - kept), history.begin() + count, history.begin());
    count = kept;
    const std::int32_t* channel = planar.data() + p * kChannels * kFrames + kChannel * kFrames;
    for (ULONG f = 0; f < kFrames; f += decimation) history[count++] = channel[f] >> 8;
    for (int j = 0; j + 20 <= count; ++j) {
      std::int64_t out = 0;
      for (int k = 0; k < 20; ++k) out += kLowPass[k] * history[j + k];
      changes += ((out < 0) != (previous < 0)) + (out & 1);
      previous = out;
    }
  }
  double elapsed = Seconds(std::chrono::steady_clock::now() - start);
  *signChanges = changes;
  return elapsed;
}

}  // namespace

int main() {
  platform::kernel::testing::TestKernel kernel;
  std::printf("LTC decoding (30 fps, %d s of signal, 256-frame periods), multiples of real time, best of %d\n",
              kSeconds, kRounds);
  std::printf("%8s %14s %14s %8s %10s\n", "rate", "reader", "filter alone", "ratio", "frames");
  for (ULONG rate : {48000u, 96000u, 192000u}) {
    hardware::audio::LtcSource source({30, false}, rate, 0, 0.5);
    std::size_t periods = std::size_t{rate} * kSeconds / kFrames;
    std::vector<std::int32_t> planar(periods * kChannels * kFrames);
    for (std::size_t p = 0; p < periods; ++p) {
      for (ULONG f = 0; f < kFrames; ++f)
        planar[p * kChannels * kFrames + kChannel * kFrames + f] = source.Next() * 256;
    }
    double audio = double(periods) * kFrames / rate;
    double bestReader = 1e9, bestFilter = 1e9;
    ULONGLONG frames = 0;
    std::int64_t changes = 0;
    for (int round = 0; round < kRounds; ++round) {
      bestReader = std::min(bestReader, TimeReader(planar, rate, &frames));
      bestFilter = std::min(bestFilter, TimeFilter(planar, rate, &changes));
    }
    std::printf("%8u %13.0fx %13.0fx %7.2fx %10llu\n", rate, audio / bestReader, audio / bestFilter,
                bestReader / bestFilter, static_cast<unsigned long long>(frames));
  }
  return 0;
}
