/*
 * Tests the fill, zero and copy kernels by bytes: the destination must hold exactly the expected
 * contents, and the guards around it must be untouched. The ordinary kernels run through tables
 * indexed by level, over many lengths and alignments. The streaming kernels are then called
 * directly, some with an explicit cache size, so that the outcome does not hinge on the machine's
 * own cache. The last test feeds made-up CPUID registers to LargestCacheBytes, which derives a
 * cache size from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ExpectFpStatePreserved;
using Testing::ForEachLevel;
using Testing::FromBits;
using Testing::GuardedFloats;

// The tests index these tables by level number, so the entries must stay in order from Generic to
// Sse41.
constexpr LevelTable<VecZeroFn> kVecZero = {VecZero_Generic, VecZero_Sse,   VecZero_Sse2,
                                            VecZero_Sse3,    VecZero_Ssse3, VecZero_Sse41};
constexpr LevelTable<ZeroBytesFn> kZeroBytes = {ZeroBytes_Generic, ZeroBytes_Sse,
                                                ZeroBytes_Sse2,    ZeroBytes_Sse3,
                                                ZeroBytes_Ssse3,   ZeroBytes_Sse41};
constexpr LevelTable<CopyBytesFn> kCopyBytes = {CopyBytes_Generic, CopyBytes_Sse,
                                                CopyBytes_Sse2,    CopyBytes_Sse3,
                                                CopyBytes_Ssse3,   CopyBytes_Sse41};
// These three tables begin at Sse2, so index k stands for level k + kLevelSse2 and must not be
// used with a plain level number.
constexpr std::array<VecFillCacheFn*, 4> kFillCache = {VecFillCache_Sse2, VecFillCache_Sse3,
                                                       VecFillCache_Ssse3, VecFillCache_Sse41};
constexpr std::array<ZeroBytesCacheFn*, 4> kZeroCache = {
    ZeroBytesCache_Sse2, ZeroBytesCache_Sse3, ZeroBytesCache_Ssse3, ZeroBytesCache_Sse41};
constexpr std::array<CopyBytesCacheFn*, 4> kCopyCache = {
    CopyBytesCache_Sse2, CopyBytesCache_Sse3, CopyBytesCache_Ssse3, CopyBytesCache_Sse41};

// Gives each element its own bit pattern, so a copy that is shifted or repeats a block cannot
// pass. The step 0x1010 changes the two low bytes too: element 1 is 0x3F801010. Long arrays run
// into NaN patterns, as element 262144 is 0x7FC00000, so compare those as bytes.
std::vector<float> Numbered(std::size_t count) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = FromBits(0x3F800000u + 0x1010u * i);
  return values;
}

// Compares bits, since a NaN pattern never equals itself as a float and -0 would pass for 0.
bool HoldsPattern(const GuardedFloats& buffer, std::uint32_t pattern) {
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (Bits(buffer.At(i)) != pattern) return false;
  }
  return true;
}

// Uses memcmp because the values may be NaNs. The length comes from the expected vector, so the
// buffer must be at least that long.
bool HoldsCopy(const GuardedFloats& buffer, const std::vector<float>& expected) {
  return std::memcmp(buffer.bytes(), expected.data(), expected.size() * 4) == 0;
}

// When pointer and length are both bad, the pointer wins: a null destination with length 0 gives
// kStatusNullPointer. The length takes effect only once the pointers are valid.
TEST(MemoryTest, BadArgumentsWriteNothing) {
  // Every non-null destination in the table is this one variable, captured by reference. It has to
  // keep its 1.0 through all cases and levels.
  float one = 1.0f;
  const float source = 2.0f;
  struct Case {
    const char* name;
    // The wrapper hides the different argument lists of fill, zero and copy, so one table can hold
    // them all.
    std::function<KernelStatus(std::int32_t level)> call;
    KernelStatus expected;
  };
  const Case cases[] = {
      {"fill length 0", [&](int l) { return VecFillTable[l](3.0f, &one, 0); }, kStatusBadSize},
      {"fill length -1", [&](int l) { return VecFillTable[l](3.0f, &one, -1); }, kStatusBadSize},
      {"fill null", [&](int l) { return VecFillTable[l](3.0f, nullptr, 4); }, kStatusNullPointer},
      {"fill null and length 0", [&](int l) { return VecFillTable[l](3.0f, nullptr, 0); },
       kStatusNullPointer},
      {"zero length 0", [&](int l) { return kVecZero[l](&one, 0); }, kStatusBadSize},
      {"zero null and length -5", [&](int l) { return kVecZero[l](nullptr, -5); },
       kStatusNullPointer},
      {"copy length 0", [&](int l) { return VecCopyTable[l](&source, &one, 0); }, kStatusBadSize},
      {"copy null source", [&](int l) { return VecCopyTable[l](nullptr, &one, 1); },
       kStatusNullPointer},
      {"copy null destination and length 0",
       [&](int l) { return VecCopyTable[l](&source, nullptr, 0); }, kStatusNullPointer},
  };
  ForEachLevel([&](std::int32_t level) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(level), c.expected);
      EXPECT_EQ(one, 1.0f);
    }
  });
}

TEST(MemoryTest, FillStoresTheExactPatternAndNothingOutside) {
  // Each pattern would be damaged by treating it as a number: arithmetic on 0x7F800001 would set
  // the quiet bit, flushing denormals would turn 0x00000001 into 0, and a float comparison could
  // not tell 0x80000000 from 0.
  const std::uint32_t patterns[] = {0x7FC00123u /* NaN payload */, 0x7F800001u /* signalling */,
                                    0x80000000u /* -0 */, 0x00000001u /* denormal */, 0x3F8000FFu};
  const auto lengths = Testing::LengthGrid({64, 5120});
  ForEachLevel([&](std::int32_t level) {
    for (std::uint32_t pattern : patterns) {
      for (std::int32_t length : lengths) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
          GuardedFloats dst(length, offset);
          ExpectFpStatePreserved(
              [&] { ASSERT_EQ(VecFillTable[level](FromBits(pattern), dst.data(), length), 0); });
          ASSERT_TRUE(HoldsPattern(dst, pattern)) << length << " at +" << offset;
          ASSERT_TRUE(dst.GuardsIntact()) << length << " at +" << offset;
        }
      }
    }
  });
}

TEST(MemoryTest, ZeroClearsExactlyTheRange) {
  const auto lengths = Testing::LengthGrid({64, 5120});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t length : lengths) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        // Starts from -1 so that an element the kernel skips is visible; zeroed memory would hide
        // it.
        GuardedFloats dst(length, offset, -1.0f);
        ASSERT_EQ(kVecZero[level](dst.data(), length), 0);
        ASSERT_TRUE(HoldsPattern(dst, 0)) << length << " at +" << offset;
        ASSERT_TRUE(dst.GuardsIntact()) << length << " at +" << offset;
      }
    }
    for (std::int32_t bytes = 1; bytes <= 80; ++bytes) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        // One float more than the whole floats in the byte count, so there are always bytes after
        // the range that must survive. For 7 bytes the buffer has 2 floats, and byte 7 must keep
        // its old value.
        GuardedFloats dst(bytes / 4 + 1, offset, -1.0f);
        // The expectation is a snapshot taken before the call with only the first bytes cleared,
        // which checks the cleared range and the remainder in a single comparison.
        std::vector<std::uint8_t> expected(dst.bytes(), dst.bytes() + dst.size() * 4);
        std::fill_n(expected.begin(), bytes, 0);
        kZeroBytes[level](dst.bytes(), bytes);
        ASSERT_EQ(std::memcmp(dst.bytes(), expected.data(), expected.size()), 0) << bytes;
        ASSERT_TRUE(dst.GuardsIntact()) << bytes;
      }
    }
  });
}

TEST(MemoryTest, CopyIsExactForEveryRelativeAlignment) {
  const std::int32_t lengths[] = {1,  2,  3,  4,   5,    15,   16,   17,
                                  31, 32, 33, 100, 2047, 2048, 4096, 5000};
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t length : lengths) {
      const std::vector<float> values = Numbered(length);
      // Long copies use every third source offset (0, 3, 6, 9, 12, 15) to limit the run time; each
      // is still combined with all sixteen destination offsets.
      for (std::size_t srcOffset = 0; srcOffset < 16; srcOffset += (length > 100 ? 3 : 1)) {
        const GuardedFloats src(values, srcOffset);
        for (std::size_t dstOffset = 0; dstOffset < 16; ++dstOffset) {
          GuardedFloats dst(length, dstOffset);
          ASSERT_EQ(VecCopyTable[level](src.data(), dst.data(), length), 0);
          ASSERT_TRUE(HoldsCopy(dst, values)) << length << " " << srcOffset << "->" << dstOffset;
          ASSERT_TRUE(dst.GuardsIntact()) << length << " " << srcOffset << "->" << dstOffset;
        }
      }
    }
    // Odd byte counts through the byte kernel.
    const std::vector<float> values = Numbered(40);
    // Source and destination both start one byte into their arrays, so neither is aligned to a
    // float. The source needs at most 151 of its 160 bytes, and the 0xEE byte on each side of the
    // destination reveals a store outside the range.
    for (std::int32_t bytes = 1; bytes <= 150; ++bytes) {
      std::vector<std::uint8_t> dst(bytes + 2, 0xEE);
      kCopyBytes[level](reinterpret_cast<const std::uint8_t*>(values.data()) + 1, dst.data() + 1,
                        bytes);
      ASSERT_EQ(std::memcmp(dst.data() + 1,
                            reinterpret_cast<const std::uint8_t*>(values.data()) + 1, bytes),
                0);
      ASSERT_EQ(dst.front(), 0xEE);
      ASSERT_EQ(dst.back(), 0xEE);
    }
  });
}

// Source and destination are the same pointer, the one form of overlap tested here.
TEST(MemoryTest, CopyOntoItselfLeavesTheArrayUnchanged) {
  const std::vector<float> values = Numbered(300);
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> data = values;
    ASSERT_EQ(VecCopyTable[level](data.data(), data.data(), 300), 0);
    EXPECT_EQ(data, values);
  });
}

// Page offsets of source and destination that differ by these amounts choose between forward
// and backward copies at levels 3 to 5.
TEST(MemoryTest, CopyIsExactForEveryDirection) {
  // Distances are in bytes, source offset minus destination offset within a 4096-byte page, and
  // must be multiples of 4 because they are divided into float steps below.
  const std::ptrdiff_t pageDistances[] = {0, 16, 160, 176, -3936, -3952, 2048};
  const std::int32_t lengths[] = {100, 128, 1000, 3000};
  std::vector<float> pool(4 * 4096);
  // Moves up to a 16-byte boundary, so that the distances alone determine the alignment. An
  // address ending in 8 advances 2 floats; one already aligned advances 4.
  float* base = pool.data() + (16 - (reinterpret_cast<std::uintptr_t>(pool.data()) & 15)) / 4;
  ForEachLevel([&](std::int32_t level) {
    for (std::ptrdiff_t distance : pageDistances) {
      for (std::int32_t length : lengths) {
        // Without a shift both pointers lie whole pages from the base: 1024 floats are one page,
        // 8192 are eight. A positive distance moves the source and a negative one the destination,
        // so -3936 puts the destination 984 floats further on. The longest source ends at float
        // 4536, well before the destination, so the ranges never overlap.
        float* src = base + (distance > 0 ? 1024 + distance / 4 : 1024);
        float* dst = base + 8192 + (distance < 0 ? -distance / 4 : 0);
        const std::vector<float> values = Numbered(length);
        std::copy(values.begin(), values.end(), src);
        ASSERT_EQ(VecCopyTable[level](src, dst, length), 0);
        ASSERT_TRUE(std::equal(values.begin(), values.end(), dst)) << distance << " " << length;
      }
    }
  });
}

// Whatever the processor reports about its cache, both sides of every streaming threshold give
// the same memory contents.
TEST(MemoryTest, StreamingThresholdsGiveIdenticalResults) {
  const std::int64_t caches[] = {0, 65536, std::int64_t{1} << 30};
  for (std::size_t k = 0; k < kFillCache.size(); ++k) {
    // These kernels are called without the level dispatch, so the test itself must skip
    // instruction sets the processor lacks.
    if (!ProcessorSupportsLevel(static_cast<std::int32_t>(k) + kLevelSse2)) continue;
    SCOPED_TRACE(Testing::LevelName(static_cast<std::int32_t>(k) + kLevelSse2));
    for (std::int64_t cache : caches) {
      // Fill takes a count of floats, unlike the zero and copy kernels below, which take bytes:
      // 262144 floats are 1 MiB.
      for (std::int32_t length : {262144, 262145}) {
        GuardedFloats dst(length, 4);
        kFillCache[k](-2.5f, dst.data(), length, cache);
        ASSERT_TRUE(HoldsPattern(dst, Bits(-2.5f)));
        ASSERT_TRUE(dst.GuardsIntact());
      }
      for (std::int32_t bytes : {524288, 524289}) {
        // The extra float gives room for the odd byte count: 524289 bytes need 131073 floats.
        GuardedFloats dst(bytes / 4 + 1, 8, -1.0f);
        kZeroCache[k](dst.bytes(), bytes, cache);
        ASSERT_TRUE(std::all_of(dst.bytes(), dst.bytes() + bytes, [](auto b) { return b == 0; }));
        ASSERT_TRUE(dst.GuardsIntact());
      }
      // Sizes of 128 KiB, 512 KiB and 1 MiB, each followed by the size one float larger, which
      // also leaves a remainder after the last full block.
      for (std::int32_t bytes : {131072, 131076, 524288, 524292, 1048576, 1048580}) {
        const std::vector<float> values = Numbered(bytes / 4);
        for (std::size_t srcOffset : {0, 4, 8, 12}) {
          const GuardedFloats src(values, srcOffset);
          GuardedFloats dst(bytes / 4, 4);
          kCopyCache[k](src.data(), dst.data(), bytes, cache);
          ASSERT_TRUE(HoldsCopy(dst, values)) << bytes << " +" << srcOffset;
          ASSERT_TRUE(dst.GuardsIntact());
        }
      }
    }
  }
}

TEST(MemoryTest, SseLevelStreamingKernelsMatchTheOrdinaryOnes) {
  const std::vector<float> values = Numbered(262145);
  for (std::int32_t length : {2047, 4096, 5120, 20000, 262143, 262144}) {
    for (std::size_t offset : {0, 2, 4, 8}) {
      SCOPED_TRACE(testing::Message() << length << " at +" << offset);
      GuardedFloats filled(length, offset);
      ASSERT_EQ(VecFill_Sse(7.0f, filled.data(), length), 0);
      ASSERT_TRUE(HoldsPattern(filled, Bits(7.0f)));
      ASSERT_TRUE(filled.GuardsIntact());
      // Calling the streaming routine by name makes it run at every length here, whichever path
      // ZeroBytes_Sse would pick for that size.
      for (ZeroBytesFn* zero : {ZeroBytes_Sse, ZeroBytesStream_Sse}) {
        GuardedFloats zeroed(length, offset, 1.0f);
        zero(zeroed.data(), length * 4);
        ASSERT_TRUE(HoldsPattern(zeroed, 0));
        ASSERT_TRUE(zeroed.GuardsIntact());
      }
      const std::vector<float> part(values.begin(), values.begin() + length);
      // Mirroring the offset keeps source and destination at different alignments: 0 pairs with
      // 12, 2 with 10, 4 with 8 and 8 with 4.
      const GuardedFloats src(part, 12 - offset);
      for (CopyBytesFn* copy : {CopyBytes_Sse, CopyBytesStream_Sse, CopyBytesBlocked_Sse}) {
        GuardedFloats dst(length, offset);
        copy(src.data(), dst.data(), length * 4);
        ASSERT_TRUE(HoldsCopy(dst, part));
        ASSERT_TRUE(dst.GuardsIntact());
      }
      GuardedFloats copied(length, offset);
      ASSERT_EQ(VecCopy_Sse(src.data(), copied.data(), length), 0);
      ASSERT_TRUE(HoldsCopy(copied, part));
    }
  }
}

TEST(CacheSizeTest, LargestKnownDescriptorGivesTheSize) {
  struct Case {
    const char* name;
    const char* vendor;
    CpuidRegisters leaf2;
    std::int64_t expected;
  };
  // Registers are listed as EAX, EBX, ECX, EDX, and each byte is a descriptor except the low byte
  // of EAX, which must be 1 for the data to be used. The largest known size wins: 512 KiB in EAX
  // and 2 MiB in EBX give 2 << 20. A register with bit 31 set is skipped as a whole, so the 0x4D
  // in 0x8000004D does not count and ECX supplies 512 KiB. If nothing usable remains, or the
  // vendor differs, the result is 0.
  const Case cases[] = {
      {"2 MiB and 512 KiB descriptors", "GenuineIntel", {0x00004301u, 0x7D000000u, 0, 0}, 2 << 20},
      {"12 MiB in EDX", "GenuineIntel", {0x00000001u, 0, 0, 0x004C0000u}, 12 << 20},
      {"3 MiB", "GenuineIntel", {0x48000001u, 0, 0, 0}, 3 << 20},
      {"low byte of EAX is not a descriptor", "GenuineIntel", {0x00000001u, 0, 0, 0}, 0},
      {"register with bit 31 set is ignored",
       "GenuineIntel",
       {0x00000001u, 0x8000004Du, 0x00000022u, 0},
       512 << 10},
      {"two calls needed", "GenuineIntel", {0x00004D02u, 0, 0, 0}, 0},
      {"unknown descriptors", "GenuineIntel", {0x00FEFF01u, 0x000000F0u, 0, 0}, 0},
      {"all registers flagged",
       "GenuineIntel",
       {0x80000001u, 0x80000000u, 0x80000000u, 0x80000000u},
       0},
      {"other vendor", "AuthenticAMD", {0x00004D01u, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testing::FakeCpuid cpu;
    cpu.SetVendor(c.vendor, 4).Set(2, 0, c.leaf2);
    EXPECT_EQ(LargestCacheBytes(cpu), c.expected);
  }
}

}  // namespace
}  // namespace SignalKernels
