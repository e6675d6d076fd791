#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {

// Instruction-set levels; every dispatch table has one slot per level, in this order.
enum SimdLevelId : std::int32_t {
  kLevelGeneric = 0,  // plain scalar code
  kLevelSse = 1,      // SSE single precision only
  kLevelSse2 = 2,
  kLevelSse3 = 3,
  kLevelSsse3 = 4,
  kLevelSse41 = 5,
};
constexpr int kLevelCount = 6;
constexpr std::array<std::string_view, kLevelCount> kLevelSuffixes = {"Generic", "Sse",   "Sse2",
                                                                      "Sse3",    "Ssse3", "Sse41"};

// The process-wide level: 0 until InitSimdLevel writes it once.
extern std::int32_t SimdLevel;

struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// Where processor identification comes from: the processor itself, or a table in tests.
class CpuidSource {
 public:
  virtual ~CpuidSource() = default;
  virtual bool HasCpuid() const = 0;
  virtual CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const = 0;
};

// The processor this code runs on.
const CpuidSource& ProcessorCpuid();

bool HasCpuid();
bool IsGenuineIntel();
CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf);
std::int32_t GetCpuClass();
KernelStatus InitSimdLevel();

bool IsGenuineIntel(const CpuidSource& cpu);
std::int32_t GetCpuClass(const CpuidSource& cpu);
std::int32_t LevelForCpuClass(std::int32_t cpuClass);
KernelStatus InitSimdLevel(const CpuidSource& cpu);

// Whether this processor can run the code of a level (tests and benchmarks skip the others).
bool ProcessorSupportsLevel(std::int32_t level);

}  // namespace SignalKernels
