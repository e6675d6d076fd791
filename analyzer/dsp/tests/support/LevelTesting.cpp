/*
 * Provides the level loop, length grids, guarded buffers, bit-level float comparison and simulated
 * CPUID that the kernel tests build on. GuardedFloats fills one byte vector with a pattern and
 * places the floats inside it; its methods find them through a byte index fixed at construction,
 * and the guard check treats the remaining bytes as untouchable.
 */
#include "analyzer/dsp/tests/support/LevelTesting.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace SignalKernels::Testing {

// Levels run in ascending order, which tests rely on when they compare a higher level with a
// stored lower one. Unsupported levels are skipped without a failure.
void ForEachLevel(const std::function<void(std::int32_t level)>& check) {
  for (std::int32_t level = 0; level < kLevelCount; ++level) {
    if (!ProcessorSupportsLevel(level)) continue;
    SCOPED_TRACE("level " + LevelName(level));
    check(level);
  }
}

std::string LevelName(std::int32_t level) { return std::string(kLevelSuffixes.at(level)); }

std::vector<std::int32_t> LengthGrid(std::initializer_list<std::int32_t> thresholds) {
  std::vector<std::int32_t> lengths;
  for (std::int32_t n = 1; n <= 40; ++n) lengths.push_back(n);
  for (std::int32_t t : thresholds) {
    for (std::int32_t n = t - 1; n <= t + 1; ++n) {
      if (n > 0) lengths.push_back(n);
    }
  }
  // unique removes only adjacent duplicates, so the sort must come first.
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

FpControlState FpControlState::Capture() {
  FpControlState state;
  asm volatile("fnstcw %0" : "=m"(state.x87ControlWord));
  // Ordinary rounding sets the sticky flags, so keeping them would make harmless arithmetic look
  // like a changed state.
  state.mxcsrControl = _mm_getcsr() & ~0x3Fu;  // without the sticky exception flags
  return state;
}

void ExpectFpStatePreserved(const std::function<void()>& body) {
  const FpControlState before = FpControlState::Capture();
  body();
  const FpControlState after = FpControlState::Capture();
  EXPECT_EQ(before.x87ControlWord, after.x87ControlWord);
  EXPECT_EQ(before.mxcsrControl, after.mxcsrControl);
}

GuardedFloats::GuardedFloats(std::size_t count, std::size_t byteOffset, float initial)
    : storage_(kGuardBytes * 2 + 16 + count * sizeof(float), kGuardPattern), count_(count) {
  // Rounding up and the offset each move the start by at most 15 bytes, so begin_ lies between 64
  // and 94 and at least 50 guard bytes follow the data.
  const auto base = reinterpret_cast<std::uintptr_t>(storage_.data()) + kGuardBytes;
  const std::uintptr_t aligned = (base + 15) & ~std::uintptr_t{15};
  begin_ = aligned - reinterpret_cast<std::uintptr_t>(storage_.data()) + byteOffset % 16;
  data_ = reinterpret_cast<float*>(storage_.data() + begin_);
  // Copying bytes works even when the offset leaves the floats off a 4-byte boundary.
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(storage_.data() + begin_ + 4 * i, &initial, 4);
}

GuardedFloats::GuardedFloats(const std::vector<float>& values, std::size_t byteOffset)
    : GuardedFloats(values.size(), byteOffset) {
  for (std::size_t i = 0; i < values.size(); ++i) Set(i, values[i]);
}

float GuardedFloats::At(std::size_t i) const {
  float value;
  std::memcpy(&value, storage_.data() + begin_ + 4 * i, 4);
  return value;
}

void GuardedFloats::Set(std::size_t i, float value) {
  std::memcpy(storage_.data() + begin_ + 4 * i, &value, 4);
}

bool GuardedFloats::GuardsIntact() const {
  const std::size_t end = begin_ + count_ * sizeof(float);
  for (std::size_t i = 0; i < storage_.size(); ++i) {
    if ((i < begin_ || i >= end) && storage_[i] != kGuardPattern) return false;
  }
  return true;
}

std::vector<float> RandomFloats(std::size_t count, float low, float high, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(low, high);
  std::vector<float> values(count);
  for (float& v : values) v = distribution(generator);
  return values;
}

std::uint32_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float FromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::int64_t UlpDistance(float a, float b) {
  // Maps sign and magnitude onto one integer line, so adjacent floats differ by 1 and both zeros
  // map to 0. NaN gets no special treatment.
  auto ordered = [](float v) {
    const auto bits = static_cast<std::int64_t>(Bits(v));
    return bits & 0x80000000 ? -(bits & 0x7FFFFFFF) : bits;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

FakeCpuid& FakeCpuid::Set(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters registers) {
  leaves_[{leaf, subleaf}] = registers;
  return *this;
}

FakeCpuid& FakeCpuid::SetVendor(const char* vendor, std::uint32_t highestLeaf) {
  // The name is read as 12 bytes, in the register order ebx, edx, ecx, so vendor must hold at
  // least 12 characters.
  CpuidRegisters r;
  r.eax = highestLeaf;
  std::memcpy(&r.ebx, vendor, 4);
  std::memcpy(&r.edx, vendor + 4, 4);
  std::memcpy(&r.ecx, vendor + 8, 4);
  return Set(0, 0, r);
}

CpuidRegisters FakeCpuid::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const {
  // The subleaf is part of the key: a leaf set for subleaf 0 is not found under subleaf 1.
  const auto found = leaves_.find({leaf, subleaf});
  return found == leaves_.end() ? CpuidRegisters{} : found->second;
}

}  // namespace SignalKernels::Testing
