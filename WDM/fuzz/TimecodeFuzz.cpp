// Any audio on a time-code input, at any of the rates an interface runs at,
// in pieces as the reader hands them over: the decoder keeps within its
// buffers, never claims a lock it has not counted a frame for, and never
// takes back a frame it counted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WDM/LTCDecoder.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
// Samples handed over at once, as a period of the engine does.
constexpr size_t kPiece = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::kernel::testing::TestKernel kernel;
  if (size < 1) return 0;
  const ULONG rate = kRates[data[0] % std::size(kRates)];
  LTCDecoder decoder;
  decoder.SetSampleRate(rate);

  std::vector<std::int32_t> input((size - 1) / sizeof(std::int32_t));
  if (!input.empty()) std::memcpy(input.data(), data + 1, input.size() * sizeof(std::int32_t));

  // Each piece starts with the kKeptSamples before it, zeros at first.
  std::vector<std::int32_t> samples(LTCDecoder::kKeptSamples, 0);
  ULONGLONG syncs = 0;
  for (size_t from = 0; from < input.size(); from += kPiece) {
    const size_t count = std::min(kPiece, input.size() - from);
    samples.resize(LTCDecoder::kKeptSamples);
    samples.insert(samples.end(), input.begin() + from, input.begin() + from + count);
    std::vector<double> times(samples.size());
    for (size_t i = 0; i < times.size(); ++i) {
      times[i] = (static_cast<double>(from + i) - LTCDecoder::kKeptSamples) / rate;
    }
    std::vector<std::int64_t> outputs(count);
    decoder.Process(samples.data(), times.data(), static_cast<int>(samples.size()), outputs.data());
    Require(!decoder.Locked() || decoder.SyncCount() >= 1);
    Require(decoder.SyncCount() >= syncs);
    syncs = decoder.SyncCount();
    std::copy(samples.end() - LTCDecoder::kKeptSamples, samples.end(), samples.begin());
  }
  return 0;
}
