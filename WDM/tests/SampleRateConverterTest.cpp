/*
 * Tests the resampler's filter design and arithmetic helpers, then the streaming converter built
 * for a pair of rates. A specification is made in two steps: ResamplerGetSize reports the bytes
 * needed, and ResamplerInit fills a block of that size. The converter tests push float blocks
 * through Write, Convert and a read call, and check sample counts, level, frequency, clamping and
 * buffer limits. Each of them creates a TestKernel before its converters, and two also ask its
 * pool for leaks once the converters are gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "WDM/Resampler.h"
#include "WDM/SampleRateConverter.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace wdm_test {
namespace {

using platform::kernel::testing::TestKernel;

constexpr int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
// The requested filter length; ResamplerGetSize rounds it up to 256, as the size test checks.
constexpr int kConverterLength = 254;

// A specification block sized and designed for a pair of rates.
struct DesignedSpec {
  // Elements of 64 bits give the specification 8-byte alignment, and it lives inside this vector,
  // so spec is valid only as long as the storage.
  std::vector<std::uint64_t> storage;
  ResamplerSpec* spec = nullptr;
  int bytes = 0, length = 0, phases = 0;

  DesignedSpec(int in, int out, int hint = 1) {
    EXPECT_EQ(kResamplerOk, ResamplerGetSize(in, out, kConverterLength, &bytes, &length, &phases));
    // The division rounds down, so one extra element covers a byte count that is not a multiple of
    // 8.
    storage.resize(static_cast<std::size_t>(bytes) / 8 + 1);
    spec = reinterpret_cast<ResamplerSpec*>(storage.data());
    EXPECT_EQ(kResamplerOk, ResamplerInit(in, out, kConverterLength, 0.95, 18.0, spec, hint));
  }
};

// Solves the size formula for the prototype length: 48 fixed bytes, 2 per step with phases rounded
// up to 8, 4 per coefficient with length + 4 for each phase, and 8 per pointer and prototype
// value. For 96000 to 48000, 2168 bytes less 48, 16 and 1040 leave 133 entries of 8 bytes; 4 are
// pointers, so 129 remain.
std::int64_t PrototypeCountFromSize(int bytes, int length, int phases) {
  std::int64_t steps = (phases + 7) / 8 * 8;
  std::int64_t pointers = (phases + 4) / 4 * 4;
  return (bytes - 48 - 2 * steps - 4 * std::int64_t{phases} * (length + 4)) / 8 - pointers;
}

struct ReductionCase {
  int in, out;
  int inStep, phases;
  std::int64_t prototypeCount;
};

// Rates are divided by their greatest common divisor: 44100 and 48000 share 300, giving 147 input
// steps for 160 phases. The prototype then has 128 values per phase plus one, here 160 * 128 + 1 =
// 20481.
TEST(Resampler, ReducesRatesAndSizesThePrototype) {
  const ReductionCase cases[] = {
      {44100, 48000, 147, 160, 20481},
      {48000, 44100, 160, 147, 18817},
      {96000, 48000, 2, 1, 129},
      {192000, 44100, 640, 147, 18817},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
    DesignedSpec designed(c.in, c.out);
    EXPECT_EQ(256, designed.length);
    EXPECT_EQ(c.phases, designed.phases);
    EXPECT_EQ(c.prototypeCount, PrototypeCountFromSize(designed.bytes, designed.length, designed.phases));
    EXPECT_EQ(c.inStep, designed.spec->inStep);
    EXPECT_EQ(c.phases, designed.spec->phases);
    EXPECT_EQ(128, designed.spec->half);
    EXPECT_EQ(1.0f, designed.spec->gain);
  }
  DesignedSpec halving(96000, 48000);
  EXPECT_EQ(2, halving.spec->steps[0]) << "a single phase steps by the whole ratio";
}

TEST(Resampler, EveryPairOfSupportedRatesHasHalfTapsPerPhase) {
  for (int in : kRates) {
    for (int out : kRates) {
      int bytes = 0, length = 0, phases = 0;
      ASSERT_EQ(kResamplerOk, ResamplerGetSize(in, out, kConverterLength, &bytes, &length, &phases))
          << in << " " << out;
      EXPECT_EQ(std::int64_t{phases} * 128 + 1, PrototypeCountFromSize(bytes, length, phases)) << in << " " << out;
    }
  }
}

// Individual steps may differ, but over one cycle they have to add up to the reduced input rate:
// 147 outputs move 160 inputs forward. Any other sum would make the position drift.
TEST(Resampler, StepsAdvanceByTheRatioOverAFullCycleOfPhases) {
  DesignedSpec designed(48000, 44100);
  std::int64_t total = 0;
  for (int p = 0; p < designed.phases; ++p) total += designed.spec->steps[p];
  EXPECT_EQ(designed.spec->inStep, total) << "L outputs consume I inputs";
}

struct StatusCase {
  const char* what;
  int in;
  double rollOff, alpha;
  bool nullSpec;
  ResamplerStatus expected;
};

// Several cases break more than one rule at once, so the status shows which check comes first.
// Roll-off must lie above 0 and at most 1, and alpha must be at least 1.
TEST(Resampler, InitChecksPointersThenSizesThenArguments) {
  const StatusCase cases[] = {
      {"edge values", 48000, 1.0, 1.0, false, kResamplerOk},
      {"zero roll-off", 48000, 0.0, 18.0, false, kResamplerBadArgument},
      {"roll-off above one", 48000, 1.1, 18.0, false, kResamplerBadArgument},
      {"alpha below one", 48000, 0.95, 0.5, false, kResamplerBadArgument},
      {"zero rate before roll-off", 0, 0.0, 18.0, false, kResamplerBadSize},
      {"null spec before anything", 0, 0.0, 0.5, true, kResamplerNullPointer},
  };
  // Sized for 48000 to 44100, the same pair as the one case that succeeds, so that call may really
  // write into the block.
  DesignedSpec designed(48000, 44100);
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected,
              ResamplerInit(c.in, 44100, kConverterLength, c.rollOff, c.alpha, c.nullSpec ? nullptr : designed.spec, 1))
        << c.what;
  }
  int bytes = 0, length = 0;
  // The rate and the length are wrong here as well, yet the null pointer decides the answer.
  EXPECT_EQ(kResamplerNullPointer, ResamplerGetSize(0, 44100, 0, &bytes, &length, nullptr));
  EXPECT_EQ(kResamplerBadSize, ResamplerGetSize(48000, 44100, 0, &bytes, &length, &length));
  // The two rates have no common divisor, so there would be 999983 phases. At 8196 floats each
  // that is over 32 GB, more than the int byte count can express.
  EXPECT_EQ(kResamplerBadArgument, ResamplerGetSize(1000003, 999983, 8192, &bytes, &length, &length))
      << "a specification of 2 GiB or more";
}

TEST(Resampler, ResampleRefusesNullAndEmptyInputWithoutMovingTheCursor) {
  DesignedSpec designed(48000, 44100);
  std::vector<float> input(1024), output(1024);
  double cursor = 128.0;
  int produced = -1;
  // This call has both a null input and a zero count, so it also fixes the order of the checks.
  EXPECT_EQ(kResamplerNullPointer, Resample(nullptr, 0, output.data(), 1.0, &cursor, &produced, designed.spec));
  EXPECT_EQ(kResamplerBadSize, Resample(input.data(), 0, output.data(), 1.0, &cursor, &produced, designed.spec));
  EXPECT_EQ(128.0, cursor);
  EXPECT_EQ(-1, produced);
}

TEST(Resampler, BesselI0MatchesItsSeries) {
  EXPECT_EQ(1.0, BesselI0(0.0));
  EXPECT_NEAR(6.2185e6, BesselI0(18.0), 0.0005e6);
  EXPECT_NEAR(1.2660658777520082, BesselI0(1.0), 1e-15);
}

TEST(Resampler, ScaleDoublesLeavesOneAndClearsWithZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double data[3] = {nan, 2.0, -1.0};
  EXPECT_EQ(kResamplerOk, ScaleDoubles(1.0, data, 3));
  EXPECT_TRUE(std::isnan(data[0]));
  EXPECT_EQ(kResamplerOk, ScaleDoubles(-2.0, data + 1, 2));
  EXPECT_EQ(-4.0, data[1]);
  EXPECT_EQ(2.0, data[2]);
  // The first element is still NaN at this point. Multiplying it by zero would give NaN again, so
  // the zeros have to be stored outright.
  EXPECT_EQ(kResamplerOk, ScaleDoubles(0.0, data, 3));
  for (double value : data) EXPECT_EQ(0.0, value);
  EXPECT_EQ(kResamplerNullPointer, ScaleDoubles(2.0, nullptr, 0));
  EXPECT_EQ(kResamplerBadSize, ScaleDoubles(2.0, data, 0));
}

TEST(Resampler, DotProductsAgreeAtEveryLengthAndAlignment) {
  std::vector<float> a(80), b(80);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    b[i] = static_cast<float>(std::cos(0.07 * static_cast<double>(i)));
  }
  // Each offset moves the start by 4 bytes, so the four of them cover every float position within
  // a 16-byte vector, and the lengths cover every leftover count after whole vectors.
  for (int offset = 0; offset < 4; ++offset) {
    for (int n = 1; n + offset <= 80; ++n) {
      double reference = 0.0;
      for (int i = 0; i < n; ++i) reference += double{a[offset + i]} * double{b[offset + i]};
      float single = 0.0f;
      double twice = 0.0;
      ASSERT_EQ(kResamplerOk, DotFloats(a.data() + offset, b.data() + offset, n, &single));
      ASSERT_EQ(kResamplerOk, DotFloatsDouble(a.data() + offset, b.data() + offset, n, &twice));
      EXPECT_NEAR(reference, single, 1e-5) << n << " at " << offset;
      EXPECT_NEAR(reference, twice, 1e-12) << n << " at " << offset;
    }
  }
}

// One channel through a converter, block by block, with a float source.
class ConverterRun {
 public:
  // The block size is given once, here; Write receives only a pointer, so each block written must
  // hold exactly that many samples.
  ConverterRun(int in, int out, int block) : converter_(in, out, block), block_(block) {}

  SampleRateConverter& Converter() { return converter_; }

  // Writes one block from the source and reads everything converted.
  std::vector<std::int32_t> Step(const std::function<float(std::int64_t)>& source) {
    std::vector<float> samples(static_cast<std::size_t>(block_));
    // The source is asked by absolute sample index, which keeps a tone continuous across block
    // borders.
    for (auto& sample : samples) sample = source(written_++);
    converter_.Write(samples.data());
    std::int32_t n = converter_.Convert();
    // Convert's answer sets the size, so each Step empties the converter and the next one starts
    // with nothing left over.
    std::vector<std::int32_t> out(static_cast<std::size_t>(n));
    converter_.ReadAdd(out.data(), n);
    return out;
  }

 private:
  SampleRateConverter converter_;
  int block_;
  std::int64_t written_ = 0;
};

// One block gives 256 * 147 / 160 = 235.2 samples, so single blocks alternate between 235 and 236.
// Over 160 blocks the fractions add up to 147 * 256 = 37632, with one sample of tolerance.
TEST(SampleRateConverter, DeliversTheRatioBlockByBlock) {
  TestKernel kernel;
  {
    // The inner scope destroys the converter before the pool is asked for leaks; otherwise its
    // live buffers could be reported.
    ConverterRun run(48000, 44100, 256);
    ASSERT_TRUE(run.Converter().IsReady());
    EXPECT_EQ(0, run.Converter().Buffered()) << "priming leaves the ring empty";
    std::int64_t total = 0;
    for (int block = 0; block < 160; ++block) {
      auto n = static_cast<std::int64_t>(run.Step([](std::int64_t) { return 0.0f; }).size());
      EXPECT_TRUE(n == 235 || n == 236) << n << " in block " << block;
      total += n;
    }
    EXPECT_NEAR(147.0 * 256.0, static_cast<double>(total), 1.0);
  }
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

struct RatePair {
  int in, out;
};

TEST(SampleRateConverter, ConstantHalfComesOutAtTheConvertersGain) {
  TestKernel kernel;
  const RatePair pairs[] = {{48000, 44100}, {44100, 48000}, {96000, 48000}, {48000, 96000}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(testing::Message() << pair.in << " to " << pair.out);
    ConverterRun run(pair.in, pair.out, 256);
    std::vector<std::int32_t> last;
    for (int block = 0; block < 8; ++block) last = run.Step([](std::int64_t) { return 0.5f; });
    ASSERT_FALSE(last.empty());
    // The converter's gain is 0.98, so 0.5 comes out as 0.49. The divisor is 2^31 - 256, the
    // largest 24-bit sample placed in the upper three bytes.
    for (std::int32_t value : last) EXPECT_NEAR(0.49, value / 2147483392.0, 0.49e-3);
  }
}

TEST(SampleRateConverter, KeepsFrequencyAndLevelOfATone) {
  TestKernel kernel;
  const RatePair pairs[] = {{44100, 48000}, {48000, 44100}, {192000, 44100}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(testing::Message() << pair.in << " to " << pair.out);
    ConverterRun run(pair.in, pair.out, 512);
    const double frequency = 1000.0;
    auto tone = [&](std::int64_t i) {
      return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / pair.in));
    };
    std::vector<double> out;
    for (int block = 0; block < 200; ++block) {
      for (std::int32_t value : run.Step(tone)) out.push_back(value / 2147483392.0);
    }
    // Settled part only: the filter's delay passes in the first blocks.
    std::vector<double> settled(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 4), out.end());
    double power = 0.0;
    int rising = 0;
    std::ptrdiff_t first = -1, last = -1;
    for (std::size_t i = 0; i < settled.size(); ++i) {
      power += settled[i] * settled[i];
      // A rising zero crossing marks the start of a period; counting only one direction gives one
      // mark per cycle.
      if (i > 0 && settled[i - 1] < 0.0 && settled[i] >= 0.0) {
        if (first < 0) first = static_cast<std::ptrdiff_t>(i);
        last = static_cast<std::ptrdiff_t>(i);
        ++rising;
      }
    }
    double rms = std::sqrt(power / static_cast<double>(settled.size()));
    // A sine of amplitude 0.49 has an RMS of 0.49 / sqrt(2), and the level may differ by 0.05 dB.
    EXPECT_NEAR(20.0 * std::log10(0.49 / std::sqrt(2.0)), 20.0 * std::log10(rms), 0.05);
    // N crossings enclose N - 1 periods. At 48000, 100 crossings spread over 4752 samples give 99
    // * 48000 / 4752 = 1000 Hz.
    double measured = (rising - 1) * static_cast<double>(pair.out) / static_cast<double>(last - first);
    EXPECT_NEAR(frequency, measured, frequency * 1e-3);
  }
}

TEST(SampleRateConverter, NeverReadsStaleRingSamples) {
  TestKernel kernel;
  ConverterRun run(48000, 44100, 256);
  for (int block = 0; block < 4; ++block) run.Step([](std::int64_t) { return 0.5f; });
  std::vector<std::int32_t> words(2 * 300, -7);
  // Each Step has already read everything, so 300 samples are requested from an empty ring. They
  // must arrive as zeros, written to every second word only.
  run.Converter().ReadInterleaved(words.data(), 300);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(0, words[2 * i]) << "nothing was converted since the last read";
    EXPECT_EQ(-7, words[2 * i + 1]) << "the other channel stays";
  }
}

TEST(SampleRateConverter, OverlongBlocksAndUnreadOutputStayWithinItsBuffers) {
  TestKernel kernel;
  {
    // A block beyond the input's room, at the largest ratio, never read.
    ConverterRun run(44100, 192000, SampleRateConverter::kMaxBlockSamples + 4000);
    ASSERT_TRUE(run.Converter().IsReady());
    SampleRateConverter& converter = run.Converter();
    // As long as the block size given to the constructor, because Write cannot tell how much the
    // pointer covers.
    std::vector<float> block(SampleRateConverter::kMaxBlockSamples + 4000, 0.25f);
    for (int i = 0; i < 8; ++i) {
      converter.Write(block.data());
      converter.Convert();
      EXPECT_LT(converter.Buffered(), SampleRateConverter::kRingSamples);
    }
  }
  {
    // Here each block fits, but the output is never read, so it is the backlog over 40 blocks that
    // has to stay below the ring's size.
    ConverterRun run(44100, 192000, SampleRateConverter::kMaxBlockSamples / 5);
    for (int i = 0; i < 40; ++i) {
      run.Converter().Write(std::vector<float>(SampleRateConverter::kMaxBlockSamples / 5, 0.25f).data());
      run.Converter().Convert();
      EXPECT_LT(run.Converter().Buffered(), SampleRateConverter::kRingSamples) << "output the reader never took";
    }
  }
  EXPECT_EQ("", kernel.Runtime().Pool().LeakReport());
}

TEST(SampleRateConverter, ClampsOvershootInsteadOfWrappingAround) {
  TestKernel kernel;
  const float levels[] = {1.5f, -1.5f};
  for (float level : levels) {
    ConverterRun run(44100, 48000, 256);
    std::vector<std::int32_t> last;
    for (int block = 0; block < 8; ++block) last = run.Step([level](std::int64_t) { return level; });
    ASSERT_FALSE(last.empty());
    // The gain turns 1.5 into 1.47, still beyond full scale. Both signs stop at the same
    // magnitude, so the negative limit is not the lowest 32-bit integer.
    for (std::int32_t value : last) EXPECT_EQ(level > 0 ? 2147483392 : -2147483392, value);
  }
}

}  // namespace
}  // namespace wdm_test
