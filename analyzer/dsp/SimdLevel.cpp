/*
 * Identifies the processor through CPUID and turns the result into the instruction-set level held
 * in the process-wide SimdLevel. InitSimdLevel gets a class number from GetCpuClass, and
 * LevelForCpuClass maps that number to a level. For an Intel processor the family and model table
 * is asked first; for others, or when the table gives 0, the feature bits decide. The overloads
 * without a CpuidSource parameter forward to the one shared ProcessorCpuid object.
 */
#include "analyzer/dsp/SimdLevel.h"

#include <cpuid.h>

namespace SignalKernels {

std::int32_t SimdLevel = kLevelGeneric;

namespace {

constexpr std::uint32_t Bit(int index) { return 1u << index; }
// width must stay below 32, because the mask shifts a 32-bit 1 by it.
constexpr std::uint32_t Field(std::uint32_t value, int low, int width) {
  return (value >> low) & ((1u << width) - 1u);
}

// The processor has CPUID when bit 21 (ID) of EFLAGS can be toggled.
bool ToggleEflagsIdBit() {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  // The first pushfq copy stays on the stack until the final popfq restores the original flags.
  // The second copy is popped into before, has bit 21 flipped, is loaded into EFLAGS and is read
  // back into after.
  asm volatile(
      "pushfq\n\t"
      "pushfq\n\t"
      "pop %0\n\t"
      "mov %0, %1\n\t"
      "xor $0x200000, %1\n\t"
      "push %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "pop %1\n\t"
      "popfq\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000u) != 0;
}

class HardwareCpuid final : public CpuidSource {
 public:
  bool HasCpuid() const override { return ToggleEflagsIdBit(); }
  CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override {
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }
};

struct CpuFeatures {
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  bool sse = false, sse2 = false, sse3 = false, ssse3 = false, sse41 = false, sse42 = false;
  bool ia64 = false;
  bool hyperThreading = false;
  bool longMode = false;
  std::uint32_t cores = 1;
};

CpuFeatures ReadFeatures(const CpuidSource& cpu) {
  CpuFeatures f;
  const CpuidRegisters leaf1 = cpu.Cpuid(1, 0);
  f.model = Field(leaf1.eax, 4, 4);
  f.family = Field(leaf1.eax, 8, 4);
  const std::uint32_t extendedModel = Field(leaf1.eax, 16, 4);
  const std::uint32_t extendedFamily = Field(leaf1.eax, 20, 8);
  f.sse = leaf1.edx & Bit(25);
  f.sse2 = leaf1.edx & Bit(26);
  f.ia64 = leaf1.edx & Bit(30);
  f.sse3 = leaf1.ecx & Bit(0);
  f.ssse3 = leaf1.ecx & Bit(9);
  f.sse41 = leaf1.ecx & Bit(19);
  f.sse42 = leaf1.ecx & Bit(20);
  // EBX bits 16 to 23 hold the logical processor count; leaving out the lowest bit makes the field
  // nonzero from a count of 2 upwards.
  f.hyperThreading = (leaf1.edx & Bit(28)) && Field(leaf1.ebx, 17, 7) != 0;

  const CpuidRegisters extended = cpu.Cpuid(0x80000000u, 0);
  // Leaf 0x80000000 returns the highest extended leaf, so a nonzero rest below bit 31 means that
  // leaf 0x80000001 can be asked.
  if ((extended.eax & ~Bit(31)) != 0) {
    f.longMode = cpu.Cpuid(0x80000001u, 0).edx & Bit(29);
  }
  // Leaf 4 is read only if leaf 0 reports it; otherwise cores stays 1. The field stores the count
  // minus one, so 3 means 4 cores.
  if (cpu.Cpuid(0, 0).eax >= 4) {
    f.cores = Field(cpu.Cpuid(4, 0).eax, 26, 6) + 1;
  }
  // Must run before the extended family is added, since it tests the base family. EAX 0x000106A5
  // has family 6, model 10 and extended model 1, which gives model 10 + 16 = 26, class 35 and
  // level kLevelSse41.
  if (f.family == 6 || f.family == 15) {
    f.model += 16 * extendedModel;
  }
  if (f.family == 15) {
    f.family += extendedFamily;
  }
  return f;
}

// Class of a "GenuineIntel" processor by family and model; 0 when the feature rule decides.
std::int32_t IntelModelClass(const CpuFeatures& f) {
  if (f.ia64) {
    return f.family == 7 ? 16 : 17;
  }
  if (f.family == 5) {
    if (f.model == 1 || f.model == 2) return 1;
    if (f.model == 4) return 2;
    return 0;
  }
  if (f.family == 6) {
    switch (f.model) {
      case 1:
        return 3;
      case 3:
      case 5:
      case 6:
        return 4;
      case 7:
      case 8:
      case 10:
      case 11:
        return 5;
      case 9:
      case 13:
        return 9;
      case 14:
        return f.cores > 1 ? 11 : 10;
      case 15:
        return f.cores > 2 ? 34 : 33;
      case 23:
        return 68;
      case 26:
        return 35;
      case 28:
        return 36;
      default:
        return 0;
    }
  }
  if (f.family == 15) {
    if (f.sse3) return f.longMode ? 32 : 8;
    return f.hyperThreading ? 7 : 6;
  }
  return 0;
}

std::int32_t FeatureClass(const CpuFeatures& f) {
  // Tested from the highest extension down, because a processor with SSE4.2 reports the lower ones
  // too and the first hit wins.
  if (f.sse42) return 69;
  if (f.sse41) return 68;
  if (f.ssse3) return 67;
  if (f.sse3) return 66;
  if (f.sse2) return 65;
  if (f.sse) return 64;
  // Class 96 has no case in LevelForCpuClass and so ends at the generic level.
  if (f.longMode) return 96;
  return 0;
}

}  // namespace

const CpuidSource& ProcessorCpuid() {
  static const HardwareCpuid processor;
  return processor;
}

bool IsGenuineIntel(const CpuidSource& cpu) {
  const CpuidRegisters leaf0 = cpu.Cpuid(0, 0);
  // "Genu" "ineI" "ntel" in EBX, EDX, ECX.
  return leaf0.ebx == 0x756E6547u && leaf0.edx == 0x49656E69u && leaf0.ecx == 0x6C65746Eu;
}

std::int32_t GetCpuClass(const CpuidSource& cpu) {
  if (!cpu.HasCpuid()) {
    return 0;
  }
  const CpuFeatures features = ReadFeatures(cpu);
  if (IsGenuineIntel(cpu)) {
    // A nonzero model class wins over the feature bits; 0 falls through to FeatureClass.
    if (const std::int32_t modelClass = IntelModelClass(features); modelClass != 0) {
      return modelClass;
    }
  }
  return FeatureClass(features);
}

std::int32_t LevelForCpuClass(std::int32_t cpuClass) {
  switch (cpuClass) {
    case 5:
    case 16:
    case 17:
    case 64:
      return kLevelSse;
    case 6:
    case 7:
    case 9:
    case 65:
      return kLevelSse2;
    case 8:
    case 10:
    case 11:
    case 32:
    case 66:
      return kLevelSse3;
    case 33:
    case 34:
    case 36:
    case 67:
      return kLevelSsse3;
    case 35:
    case 68:
    case 69:
      return kLevelSse41;
    default:
      return kLevelGeneric;
  }
}

KernelStatus InitSimdLevel(const CpuidSource& cpu) {
  SimdLevel = LevelForCpuClass(GetCpuClass(cpu));
  // HasCpuid comes first so that the vendor leaf is not read without CPUID. The warning does not
  // undo the level: a non-Intel processor with SSE4.1 still gets kLevelSse41.
  return cpu.HasCpuid() && IsGenuineIntel(cpu) ? kStatusOk : kWarnNotIntelCpu;
}

bool HasCpuid() { return ProcessorCpuid().HasCpuid(); }
bool IsGenuineIntel() { return IsGenuineIntel(ProcessorCpuid()); }
CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  return ProcessorCpuid().Cpuid(leaf, subleaf);
}
std::int32_t GetCpuClass() { return GetCpuClass(ProcessorCpuid()); }
KernelStatus InitSimdLevel() { return InitSimdLevel(ProcessorCpuid()); }

// Answers from the raw leaf 1 bits, not from SimdLevel, so several levels can be true on one
// processor.
bool ProcessorSupportsLevel(std::int32_t level) {
  const CpuidRegisters leaf1 = Cpuid(1, 0);
  switch (level) {
    case kLevelGeneric:
      return true;
    case kLevelSse:
      return leaf1.edx & Bit(25);
    case kLevelSse2:
      return leaf1.edx & Bit(26);
    case kLevelSse3:
      return leaf1.ecx & Bit(0);
    case kLevelSsse3:
      return leaf1.ecx & Bit(9);
    case kLevelSse41:
      return leaf1.ecx & Bit(19);
    default:
      return false;
  }
}

}  // namespace SignalKernels
