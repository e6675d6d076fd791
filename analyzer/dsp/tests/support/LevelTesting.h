#pragma once

// Helpers shared by the kernel tests: running a check at every level, guarded destination buffers
// at chosen alignments, the floating-point control state, and a table-driven CPUID.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/dsp/SimdLevel.h"

namespace SignalKernels::Testing {

// Runs check(level) for every level this processor can run, with the level in failure messages.
void ForEachLevel(const std::function<void(std::int32_t level)>& check);

std::string LevelName(std::int32_t level);

// Lengths that exercise the empty, scalar and vector paths: 1 to 40, and each threshold +-1.
std::vector<std::int32_t> LengthGrid(std::initializer_list<std::int32_t> thresholds);

// Byte offsets from a 16-byte boundary that every alignment test walks: 0, 4, 8, 12 (and 2 for
// paths that must cope with addresses that are not even 4-byte aligned).
inline constexpr std::int32_t kFloatOffsets[] = {0, 4, 8, 12};

// The x87 control word and the control bits of MXCSR, which no kernel may leave changed.
struct FpControlState {
  std::uint16_t x87ControlWord = 0;
  std::uint32_t mxcsrControl = 0;
  static FpControlState Capture();
  bool operator==(const FpControlState&) const = default;
};

// Checks the floating-point control state is the same after body() as before it.
void ExpectFpStatePreserved(const std::function<void()>& body);

// Floats at a chosen byte offset from a 16-byte boundary, with guard bytes before and after that
// must stay untouched.
class GuardedFloats {
 public:
  GuardedFloats(std::size_t count, std::size_t byteOffset, float initial = 0.0f);
  GuardedFloats(const std::vector<float>& values, std::size_t byteOffset);
  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return count_; }
  float& operator[](std::size_t i) { return data_[i]; }
  // Element i by value; safe at any byte offset.
  float At(std::size_t i) const;
  void Set(std::size_t i, float value);
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(data_); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(data_); }
  std::span<float> span() { return {data_, count_}; }
  // True when no byte outside [data, data + size) changed.
  bool GuardsIntact() const;

 private:
  static constexpr std::size_t kGuardBytes = 64;
  static constexpr std::uint8_t kGuardPattern = 0xA5;
  std::vector<std::uint8_t> storage_;
  std::size_t count_;
  std::size_t begin_;  // byte index of data_ in storage_
  float* data_;
};

// Reproducible test data.
std::vector<float> RandomFloats(std::size_t count, float low, float high, std::uint32_t seed = 1);

// Distance in units in the last place between two finite floats of the same sign region.
std::int64_t UlpDistance(float a, float b);
std::uint32_t Bits(float value);
float FromBits(std::uint32_t bits);

// A processor described by a table of CPUID leaves; missing leaves answer zeros.
class FakeCpuid final : public CpuidSource {
 public:
  explicit FakeCpuid(bool hasCpuid = true) : hasCpuid_(hasCpuid) {}
  FakeCpuid& Set(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters registers);
  FakeCpuid& SetVendor(const char* vendor, std::uint32_t highestLeaf);
  bool HasCpuid() const override { return hasCpuid_; }
  CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override;

 private:
  bool hasCpuid_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidRegisters> leaves_;
};

}  // namespace SignalKernels::Testing
