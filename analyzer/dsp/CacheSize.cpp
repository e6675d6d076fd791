#include <array>
#include <cstdint>

#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

namespace {

struct CacheDescriptor {
  std::uint8_t descriptor;
  std::uint8_t sizeCode;  // (code >> 4) << ((code & 15) + 18) bytes
};

// Ordered by falling size, so the first match is the largest cache the table knows.
constexpr std::array<CacheDescriptor, 28> kCacheDescriptorTable = {{
    {0x4D, 0x16}, {0x4C, 0x34}, {0x4B, 0x15}, {0x47, 0x15}, {0x4E, 0x33}, {0x4A, 0x33},
    {0x49, 0x14}, {0x29, 0x14}, {0x46, 0x14}, {0x48, 0x32}, {0x25, 0x13}, {0x7D, 0x13},
    {0x85, 0x13}, {0x45, 0x13}, {0x23, 0x12}, {0x87, 0x12}, {0x7C, 0x12}, {0x78, 0x12},
    {0x84, 0x12}, {0x44, 0x12}, {0x22, 0x11}, {0x7B, 0x11}, {0x80, 0x11}, {0x86, 0x11},
    {0x3E, 0x11}, {0x7F, 0x11}, {0x83, 0x11}, {0x43, 0x11},
}};

constexpr std::int64_t SizeFromCode(std::uint8_t code) {
  return static_cast<std::int64_t>(code >> 4) << ((code & 15) + 18);
}

}  // namespace

std::int64_t LargestCacheBytes(const CpuidSource& cpu) {
  if (!cpu.HasCpuid() || !IsGenuineIntel(cpu)) return 0;
  const CpuidRegisters leaf2 = cpu.Cpuid(2, 0);
  if ((leaf2.eax & 0xFF) != 1) return 0;

  std::array<bool, 256> present{};
  bool anyDescriptor = false;
  const std::uint32_t registers[] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
  for (int r = 0; r < 4; ++r) {
    if (registers[r] & 0x80000000u) continue;  // carries no descriptors
    for (int byte = (r == 0 ? 1 : 0); byte < 4; ++byte) {
      present[(registers[r] >> (8 * byte)) & 0xFF] = true;
      anyDescriptor = true;
    }
  }
  if (!anyDescriptor) return 0;
  for (const CacheDescriptor& entry : kCacheDescriptorTable) {
    if (present[entry.descriptor]) return SizeFromCode(entry.sizeCode);
  }
  return 0;
}

// Asked once: CPUID is slow under virtualisation, and the answer never changes.
std::int64_t LargestCacheBytes() {
  static const std::int64_t largest = LargestCacheBytes(ProcessorCpuid());
  return largest;
}

}  // namespace SignalKernels
