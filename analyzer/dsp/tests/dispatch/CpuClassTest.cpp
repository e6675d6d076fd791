/*
 * Runs CPU classification on simulated processors and checks the class, the SIMD level and the
 * status that come out. Describe turns a row of kProcessors into a FakeCpuid, so these results do
 * not depend on the host; the last test asks the real processor instead. InitSimdLevel writes the
 * global SimdLevel, so both tests that call it save the value first and put it back at the end.
 */
#include <gtest/gtest.h>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

using Testing::FakeCpuid;

// Feature bits of CPUID leaf 1: this line holds EDX bits and the next one ECX bits, so a row must
// put each constant in the matching field.
constexpr std::uint32_t kSse = 1u << 25, kSse2 = 1u << 26, kHtt = 1u << 28, kIa64 = 1u << 30;
constexpr std::uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20;

struct Processor {
  const char* name;
  const char* vendor;
  std::uint32_t family, model, extendedModel, extendedFamily;
  std::uint32_t edx, ecx;
  std::uint32_t logicalProcessors;  // leaf 1 EBX bits 16..23
  std::uint32_t cores;              // 0: no leaf 4
  bool longMode;
  std::int32_t expectedClass;
  std::int32_t expectedLevel;
};

// Packs a row into the leaf 1 signature. Family 6, model 7, extended model 1 gives 0x00010670,
// which reads back as model 1 * 16 + 7 = 23.
FakeCpuid Describe(const Processor& p) {
  FakeCpuid cpu;
  // The highest basic leaf is 4 only when the row gives a core count; otherwise leaf 4 is out of
  // range for the code under test.
  cpu.SetVendor(p.vendor, p.cores ? 4 : 1);
  cpu.Set(1, 0,
          {(p.extendedFamily << 20) | (p.extendedModel << 16) | (p.family << 8) | (p.model << 4),
           p.logicalProcessors << 16, p.ecx, p.edx});
  // Leaf 4 stores the core count minus one in EAX from bit 26 up, so four cores are written as 3.
  if (p.cores) cpu.Set(4, 0, {(p.cores - 1) << 26, 0, 0, 0});
  cpu.Set(0x80000000u, 0, {0x80000008u, 0, 0, 0});
  cpu.Set(0x80000001u, 0, {0, 0, 0, p.longMode ? 1u << 29 : 0u});
  return cpu;
}

// Rows must name these arrays rather than repeat the string, because the vendor check in the table
// test compares pointers.
const char kIntel[] = "GenuineIntel";
const char kOther[] = "AuthenticAMD";
constexpr std::uint32_t kUpToSse2 = kSse | kSse2;

// InitSimdLevelStoresTheLevelAndWarnsForOtherVendors picks rows 0, 1, 15 and 22 by index, so add
// new rows at the end or update those indices.
const Processor kProcessors[] = {
    {"other vendor with SSE4.2", kOther, 15, 1, 0, 8, kUpToSse2, kSse3 | kSse41 | kSse42, 0, 8,
     true, 69, 5},
    {"other vendor with SSE3 best", kOther, 15, 1, 0, 0, kUpToSse2, kSse3, 0, 0, true, 66, 3},
    {"other vendor, long mode only", kOther, 15, 0, 0, 0, 0, 0, 0, 0, true, 96, 0},
    {"other vendor, nothing", kOther, 5, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
    {"family 5 model 2", kIntel, 5, 2, 0, 0, 0, 0, 0, 0, false, 1, 0},
    {"family 5 model 4", kIntel, 5, 4, 0, 0, 0, 0, 0, 0, false, 2, 0},
    {"family 5 model 8 falls to features", kIntel, 5, 8, 0, 0, kSse, 0, 0, 0, false, 64, 1},
    {"family 6 model 1", kIntel, 6, 1, 0, 0, 0, 0, 0, 0, false, 3, 0},
    {"family 6 model 5", kIntel, 6, 5, 0, 0, 0, 0, 0, 0, false, 4, 0},
    {"family 6 model 8", kIntel, 6, 8, 0, 0, kSse, 0, 0, 0, false, 5, 1},
    {"family 6 model 13", kIntel, 6, 13, 0, 0, kUpToSse2, 0, 0, 0, false, 9, 2},
    {"family 6 model 14, two cores", kIntel, 6, 14, 0, 0, kUpToSse2, kSse3, 0, 2, false, 11, 3},
    {"family 6 model 14, one core", kIntel, 6, 14, 0, 0, kUpToSse2, kSse3, 0, 1, false, 10, 3},
    {"family 6 model 15, four cores", kIntel, 6, 15, 0, 0, kUpToSse2, kSse3 | kSsse3, 0, 4, true,
     34, 4},
    {"family 6 model 15, two cores", kIntel, 6, 15, 0, 0, kUpToSse2, kSse3 | kSsse3, 0, 2, true, 33,
     4},
    {"family 6 model 23", kIntel, 6, 7, 1, 0, kUpToSse2, kSse3 | kSsse3 | kSse41, 0, 4, true, 68,
     5},
    {"family 6 model 26", kIntel, 6, 10, 1, 0, kUpToSse2, kSse3 | kSse42, 0, 4, true, 35, 5},
    {"family 6 model 28", kIntel, 6, 12, 1, 0, kUpToSse2, kSse3 | kSsse3, 0, 2, true, 36, 4},
    {"family 6 model 30 with SSE4.2", kIntel, 6, 14, 1, 0, kUpToSse2, kSse3 | kSse42, 0, 4, true,
     69, 5},
    {"family 6 model 12 falls to features", kIntel, 6, 12, 0, 0, kUpToSse2, kSse3 | kSsse3, 0, 0,
     false, 67, 4},
    {"family 15 SSE3 and long mode", kIntel, 15, 4, 0, 0, kUpToSse2, kSse3, 0, 0, true, 32, 3},
    {"family 15 SSE3 without long mode", kIntel, 15, 3, 0, 0, kUpToSse2, kSse3, 0, 0, false, 8, 3},
    {"family 15 without SSE3 or hyper-threading", kIntel, 15, 2, 0, 0, kUpToSse2, 0, 1, 0, false, 6,
     2},
    {"family 15 with hyper-threading", kIntel, 15, 2, 0, 0, kUpToSse2 | kHtt, 0, 2, 0, false, 7, 2},
    {"HTT flag with one logical processor", kIntel, 15, 2, 0, 0, kUpToSse2 | kHtt, 0, 1, 0, false,
     6, 2},
    {"IA-64 family 7", kIntel, 7, 0, 0, 0, kIa64, 0, 0, 0, false, 16, 1},
    {"IA-64 other family", kIntel, 15, 0, 0, 1, kIa64, 0, 0, 0, false, 17, 1},
    {"family 16 falls to features", kIntel, 15, 0, 0, 1, kUpToSse2, kSse3, 0, 0, false, 66, 3},
};

TEST(CpuClassTest, ClassAndLevelFollowTheProcessorTable) {
  for (const Processor& p : kProcessors) {
    SCOPED_TRACE(p.name);
    const FakeCpuid cpu = Describe(p);
    EXPECT_EQ(GetCpuClass(cpu), p.expectedClass);
    // The level is looked up from the expected class, not the detected one, so a wrong class does
    // not also show up as a wrong level.
    EXPECT_EQ(LevelForCpuClass(p.expectedClass), p.expectedLevel);
    EXPECT_EQ(IsGenuineIntel(cpu), p.vendor == kIntel);
  }
}

TEST(CpuClassTest, ProcessorWithoutCpuidIsClassZero) {
  const FakeCpuid cpu(/*hasCpuid=*/false);
  EXPECT_EQ(GetCpuClass(cpu), 0);
}

// Checks the mapping without a processor, which also reaches class 65, a class that no row of
// kProcessors produces.
TEST(CpuClassTest, LevelTableCoversEveryListedClass) {
  const std::pair<std::int32_t, std::int32_t> classToLevel[] = {
      {5, 1},  {16, 1}, {17, 1}, {64, 1}, {6, 2},  {7, 2},  {9, 2},  {65, 2}, {8, 3},
      {10, 3}, {11, 3}, {32, 3}, {66, 3}, {33, 4}, {34, 4}, {36, 4}, {67, 4}, {35, 5},
      {68, 5}, {69, 5}, {0, 0},  {1, 0},  {2, 0},  {3, 0},  {4, 0},  {96, 0}};
  for (const auto& [cpuClass, level] : classToLevel) {
    EXPECT_EQ(LevelForCpuClass(cpuClass), level) << "class " << cpuClass;
  }
}

TEST(CpuClassTest, InitSimdLevelStoresTheLevelAndWarnsForOtherVendors) {
  struct Case {
    const Processor* processor;
    bool hasCpuid;
    KernelStatus expectedStatus;
    std::int32_t expectedLevel;
  };
  // The last case reuses row 15 but hides CPUID: the same processor then gives the vendor warning
  // and level 0 instead of kStatusOk and level 5.
  const Case cases[] = {
      {&kProcessors[0], true, kWarnNotIntelCpu, 5},   {&kProcessors[1], true, kWarnNotIntelCpu, 3},
      {&kProcessors[15], true, kStatusOk, 5},         {&kProcessors[22], true, kStatusOk, 2},
      {&kProcessors[15], false, kWarnNotIntelCpu, 0},
  };
  // The checks below are EXPECT, not ASSERT, so a mismatch still reaches the restore at the end. A
  // test that relies on the initial generic level would otherwise depend on the order of tests.
  const std::int32_t levelBefore = SimdLevel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor->name);
    const FakeCpuid described = Describe(*c.processor);
    const FakeCpuid withoutCpuid(false);
    EXPECT_EQ(InitSimdLevel(c.hasCpuid ? described : withoutCpuid), c.expectedStatus);
    EXPECT_EQ(SimdLevel, c.expectedLevel);
  }
  SimdLevel = levelBefore;
}

TEST(CpuClassTest, ThisProcessorRunsItsChosenLevel) {
  const std::int32_t levelBefore = SimdLevel;
  const KernelStatus status = InitSimdLevel();
  // The host may come from either vendor group, so both statuses pass; what matters is that the
  // stored level can run here.
  EXPECT_TRUE(status == kStatusOk || status == kWarnNotIntelCpu);
  EXPECT_TRUE(ProcessorSupportsLevel(SimdLevel));
  EXPECT_TRUE(HasCpuid());
  SimdLevel = levelBefore;
}

}  // namespace
}  // namespace SignalKernels
