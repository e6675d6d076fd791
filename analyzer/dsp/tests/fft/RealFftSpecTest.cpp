// The specification block: sizes, checks, construction in allocated and caller memory, table
// offsets and contents, release.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSpec.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels::Testing {
namespace {

struct Sizes {
  std::int32_t spec, init, work;
  bool operator==(const Sizes&) const = default;
};

Sizes GetSizes(std::int32_t level, std::int32_t order) {
  // Starting from -1 makes a size that getSize leaves unwritten differ from every expected value,
  // including 0.
  Sizes sizes{-1, -1, -1};
  EXPECT_EQ(kRealFftLevelMembers[level].getSize(order, kFftScaleInverse, 0, &sizes.spec,
                                                &sizes.init, &sizes.work),
            kStatusOk);
  return sizes;
}

struct SizeRow {
  std::int32_t order;
  Sizes generic;
  Sizes sse41;
};

TEST(RealFftGetSize, MatchesTheTableOfTheGenericAndSse41Levels) {
  const SizeRow rows[] = {
      {0, {116, 0, 0}, {116, 0, 0}},
      {3, {116, 0, 0}, {116, 0, 0}},
      {4, {320, 0, 0}, {320, 0, 96}},
      {10, {8896, 0, 0}, {8896, 0, 4128}},
      {11, {17600, 2112, 0}, {17600, 2112, 8224}},
      {14, {141792, 17536, 1056}, {139456, 16448, 65568}},
      {17, {1118432, 139616, 8224}, {1114304, 131136, 524320}},
      {20, {8925408, 1082464, 32800}, {9175232, 1048640, 262176}},
  };
  for (const SizeRow& row : rows) {
    EXPECT_EQ(GetSizes(kLevelGeneric, row.order), row.generic) << row.order;
    EXPECT_EQ(GetSizes(kLevelSse41, row.order), row.sse41) << row.order;
  }
  // Every SIMD level needs scratch from order 4 on.
  for (std::int32_t level = kLevelSse; level <= kLevelSse41; ++level) {
    EXPECT_EQ(GetSizes(level, 4), (Sizes{320, 0, 96})) << level;
  }
}

// Each call is wrong in several ways at once, and the status shows which check comes first. Order
// -1 with null pointers and a bad flag reports the order; a null pointer with the bad flag 3
// reports the pointer.
TEST(RealFftGetSize, ChecksOrderFirstThenPointersThenFlag) {
  ForEachLevel([](std::int32_t level) {
    const auto getSize = kRealFftLevelMembers[level].getSize;
    std::int32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(getSize(-1, 3, 0, nullptr, nullptr, nullptr), kStatusBadFftOrder);
    EXPECT_EQ(getSize(31, 3, 0, &a, &b, &c), kStatusBadFftOrder);
    EXPECT_EQ(getSize(5, 3, 0, &a, nullptr, &c), kStatusNullPointer);
    for (std::int32_t flag : {0, 3, 16}) EXPECT_EQ(getSize(5, flag, 0, &a, &b, &c), kStatusBadFftFlag);
  });
}

TEST(RealFftGetSize, SizesBeyond32BitsAreComputedWideAndRefusedByTheNarrowQuery) {
  ForEachLevel([](std::int32_t level) {
    const RealFftLevelMembers& members = kRealFftLevelMembers[level];
    for (std::int32_t order = 27; order <= kFftMaxOrder; ++order) {
      RealFftSizes wide;
      ASSERT_EQ(members.getSizeWide(order, kFftScaleNone, &wide), kStatusOk);
      // The 64-bit operand is needed because 8 << 28 is already 2147483648, one more than
      // INT32_MAX. From order 28 up the narrow query therefore has to refuse, while order 27 is
      // decided by the exact size.
      EXPECT_GT(wide.specBytes, std::uint64_t{8} << order) << order;
      std::int32_t a = 0, b = 0, c = 0;
      const KernelStatus narrow = members.getSize(order, kFftScaleNone, 0, &a, &b, &c);
      if (wide.specBytes > INT32_MAX) {
        EXPECT_EQ(narrow, kStatusNoMemory) << order;
      } else {
        EXPECT_EQ(narrow, kStatusOk) << order;
        EXPECT_EQ(static_cast<std::uint64_t>(a), wide.specBytes);
      }
    }
  });
}

TEST(RealFftCreate, RefusesBeforeAllocatingAndReportsTheBufferSize) {
  ForEachLevel([](std::int32_t level) {
    const auto create = RealFftCreateTable[level];
    RealFftSpec* spec = nullptr;
    // Create checks the pointer before the order, unlike getSize, which checks the order first.
    EXPECT_EQ(create(nullptr, 40, 0, 0), kStatusNullPointer);
    EXPECT_EQ(create(&spec, -1, 3, 0), kStatusBadFftOrder);
    EXPECT_EQ(create(&spec, 31, 2, 0), kStatusBadFftOrder);
    for (std::int32_t flag : {0, 3, 16}) EXPECT_EQ(create(&spec, 5, flag, 0), kStatusBadFftFlag);
    // None of the refused calls may have stored a pointer.
    EXPECT_EQ(spec, nullptr);

    // These orders need neither a bit-reversal table nor scratch, and a table offset of 0 marks
    // the table as absent. The hint value 7 is only stored and read back.
    for (std::int32_t order : {0, 3}) {
      ASSERT_EQ(create(&spec, order, kFftScaleNone, 7), kStatusOk);
      std::int32_t bytes = -1;
      EXPECT_EQ(kRealFftLevelMembers[level].getBufferSize(spec, &bytes), kStatusOk);
      EXPECT_EQ(bytes, 0);
      EXPECT_EQ(spec->owned, 1);
      EXPECT_EQ(spec->hint, 7);
      EXPECT_EQ(spec->bitRevTable, 0u);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(spec) % 32, 0u);
      EXPECT_EQ(RealFftFreeTable[level](spec), kStatusOk);
    }
    ASSERT_EQ(create(&spec, 14, kFftScaleInverse, 0), kStatusOk);
    std::int32_t bytes = -1;
    EXPECT_EQ(kRealFftLevelMembers[level].getBufferSize(spec, &bytes), kStatusOk);
    // Each size is the level's scratch plus 32 bytes: 1024 for generic, 2048 for SSE and 65536 for
    // the others, which is all 16384 points as floats.
    EXPECT_EQ(bytes, level == kLevelGeneric ? 1056 : level == kLevelSse ? 2080 : 65568);
    EXPECT_EQ(kRealFftLevelMembers[level].getBufferSize(spec, nullptr), kStatusNullPointer);
    EXPECT_EQ(kRealFftLevelMembers[level].getBufferSize(nullptr, &bytes), kStatusNullPointer);
    EXPECT_EQ(RealFftFreeTable[level](spec), kStatusOk);
    EXPECT_EQ(RealFftFreeTable[level](nullptr), kStatusNullPointer);
  });
}

// At order 10 N is 1024, so the factor is 1/1024, or 1/32 for the square-root flag, which scales
// both directions. These are powers of two, so exact comparison is valid.
TEST(RealFftCreate, ScalingWordsFollowTheFlag) {
  struct Row {
    std::int32_t flag, forward, inverse;
    float factor;
  };
  const Row rows[] = {{kFftScaleForward, 1, 0, 1.0f / 1024},
                      {kFftScaleInverse, 0, 1, 1.0f / 1024},
                      {kFftScaleSqrt, 1, 1, 1.0f / 32},
                      {kFftScaleNone, 0, 0, 0.0f}};
  ForEachLevel([&](std::int32_t level) {
    for (const Row& row : rows) {
      RealFftSpec* spec = nullptr;
      ASSERT_EQ(RealFftCreateTable[level](&spec, 10, row.flag, 0), kStatusOk);
      EXPECT_EQ(spec->tag, kRealFftSpecTag);
      EXPECT_EQ(spec->order, 10);
      EXPECT_EQ(spec->scaleForward, row.forward);
      EXPECT_EQ(spec->scaleInverse, row.inverse);
      EXPECT_EQ(spec->scaleFactor, row.factor);
      RealFftFreeTable[level](spec);
    }
  });
}

// A caller-memory spec: built at the first 32-byte boundary, released by clearing its tag.
class CallerMemorySpec {
 public:
  CallerMemorySpec(std::int32_t level, std::int32_t order, std::size_t misalignment = 4)
      : level_(level) {
    Sizes sizes{};
    kRealFftLevelMembers[level].getSize(order, kFftScaleInverse, 0, &sizes.spec, &sizes.init,
                                        &sizes.work);
    // The 64 extra bytes cover the step to a boundary, at most 32, and a misalignment of up to 32.
    memory_.resize(sizes.spec + 64);
    init_.resize(sizes.init + 1);
    // The step to the boundary is between 1 and 32 bytes, a full 32 when the vector is already
    // aligned, so base_ always lies exactly misalignment bytes past a boundary.
    base_ = memory_.data() + (32 - reinterpret_cast<std::uintptr_t>(memory_.data()) % 32) +
            misalignment;
    // A null initialisation buffer is passed when the size query reports 0, which also checks that
    // init accepts null then.
    status_ = kRealFftLevelMembers[level].init(&spec_, order, kFftScaleInverse, 0, base_,
                                               sizes.init > 0 ? init_.data() : nullptr);
  }
  RealFftSpec* spec() const { return spec_; }
  std::uint8_t* base() const { return base_; }
  KernelStatus status() const { return status_; }
  std::size_t Offset(std::uint32_t words) const { return SpecTableByteOffset(words); }

 private:
  std::int32_t level_;
  // base_ and spec_ point into this vector, so it must not be resized after construction.
  std::vector<std::uint8_t> memory_;
  std::vector<std::uint8_t> init_;
  std::uint8_t* base_;
  RealFftSpec* spec_ = nullptr;
  KernelStatus status_;
};

TEST(RealFftInit, BuildsAtTheNextBoundaryAndFreeOnlyInvalidates) {
  ForEachLevel([](std::int32_t level) {
    CallerMemorySpec memory(level, 10, 4);
    ASSERT_EQ(memory.status(), kStatusOk);
    // The base lies 4 bytes past a boundary, so the next one is 28 bytes further on.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(memory.spec()), memory.base() + 28);
    EXPECT_EQ(memory.spec()->owned, 0);
    EXPECT_EQ(RealFftFreeTable[level](memory.spec()), kStatusOk);
    EXPECT_EQ(memory.spec()->tag, 0);
    // The memory belongs to the caller and stays readable after the release, so a second free
    // finds the cleared tag and is refused rather than freeing anything.
    EXPECT_EQ(RealFftFreeTable[level](memory.spec()), kStatusNotFftSpec);
    std::int32_t bytes = 0;
    EXPECT_EQ(kRealFftLevelMembers[level].getBufferSize(memory.spec(), &bytes), kStatusNotFftSpec);
    float data[1024] = {};
    // The source is null as well, yet the status names the spec: the tag is checked before the
    // data pointers. A null spec, on the next line, is reported as a null pointer.
    EXPECT_EQ(RealFftForwardTable[level](nullptr, data, memory.spec(), nullptr), kStatusNotFftSpec);
    EXPECT_EQ(RealFftForwardTable[level](data, data, nullptr, nullptr), kStatusNullPointer);
  });
}

TEST(RealFftInit, RefusalsLeaveNoSpecThatPassesTheChecks) {
  ForEachLevel([](std::int32_t level) {
    const RealFftLevelMembers& members = kRealFftLevelMembers[level];
    // Aligned to 32 bytes so that init places the header at the very start, where the test can
    // read it even though a refused call returns no spec.
    alignas(32) static std::uint8_t memory[32768];
    RealFftSpec* spec = nullptr;
    EXPECT_EQ(members.init(nullptr, 4, 2, 0, memory, nullptr), kStatusNullPointer);
    EXPECT_EQ(members.init(&spec, 31, 2, 0, memory, nullptr), kStatusBadFftOrder);
    EXPECT_EQ(members.init(&spec, 4, 2, 0, nullptr, nullptr), kStatusNullPointer);
    // Filling with 0xFF shows which fields init writes itself. After the flag is refused, the tag
    // reads 0 and the order 5, so both are stored before the flag check.
    std::memset(memory, 0xFF, sizeof(memory));
    EXPECT_EQ(members.init(&spec, 5, 3, 0, memory, nullptr), kStatusBadFftFlag);
    auto* header = reinterpret_cast<RealFftSpec*>(memory);
    EXPECT_EQ(header->tag, 0);
    EXPECT_EQ(header->order, 5);
    // Order 11 without its initialisation buffer: refused, and the block stays unusable.
    EXPECT_EQ(members.init(&spec, 11, 2, 0, memory, nullptr), kStatusNullPointer);
    EXPECT_EQ(spec, nullptr);
    EXPECT_NE(header->tag, kRealFftSpecTag);
    float data[2048] = {};
    EXPECT_EQ(RealFftForwardTable[level](data, data, header, nullptr), kStatusNotFftSpec);
    EXPECT_EQ(members.inverse(data, data, header, nullptr), kStatusNotFftSpec);
  });
}

TEST(FftZeroInit, ChecksPointerThenSize) {
  ForEachLevel([](std::int32_t level) {
    std::uint8_t bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const auto zero = kRealFftLevelMembers[level].zeroInit;
    // Null with size 0 breaks both rules, and the pointer is reported.
    EXPECT_EQ(zero(nullptr, 0), kStatusNullPointer);
    EXPECT_EQ(zero(bytes, 0), kStatusBadSize);
    EXPECT_EQ(zero(bytes, 4), kStatusOk);
    EXPECT_EQ(bytes[3], 0);
    // The size counts bytes: a size of 4 clears bytes 0 to 3 and leaves byte 4 alone.
    EXPECT_EQ(bytes[4], 1);
  });
}

struct OffsetRow {
  std::int32_t level;
  std::int32_t order;
  std::size_t radix, depthRadix, depthTwiddles, block, forward, inverse;
  std::int32_t workBytes;
};

TEST(RealFftInit, TablesSitAtTheirDocumentedOffsets) {
  // A 0 in a table column means that the offset is not checked in that row, not that the table
  // must be absent. workBytes is the exception and is always compared.
  const OffsetRow rows[] = {
      {kLevelGeneric, 10, 608, 0, 0, 0, 3712, 5760, 0},
      {kLevelSse41, 10, 608, 0, 0, 0, 0, 0, 4096},
      {kLevelGeneric, 14, 8320, 9888, 10112, 0, 75648, 108416, 1024},
      {kLevelSse2, 17, 65664, 0, 98432, 0, 622720, 884864, 32768},
      {kLevelSse, 13, 4224, 0, 0, 12416, 28800, 0, 8192},
  };
  for (const OffsetRow& row : rows) {
    SCOPED_TRACE("level " + LevelName(row.level) + " order " + std::to_string(row.order));
    CallerMemorySpec memory(row.level, row.order);
    ASSERT_EQ(memory.status(), kStatusOk);
    const RealFftSpec* spec = memory.spec();
    EXPECT_EQ(memory.Offset(spec->bitRevTable), 84u);
    EXPECT_EQ(memory.Offset(spec->radixTwiddles), row.radix);
    if (row.depthRadix) {
      EXPECT_EQ(memory.Offset(spec->depthRadixTwiddles[0]), row.depthRadix);
    }
    if (row.depthTwiddles) {
      EXPECT_EQ(memory.Offset(spec->depthTwiddles[0]), row.depthTwiddles);
    }
    if (row.block) {
      EXPECT_EQ(memory.Offset(spec->blockTwiddles), row.block);
    }
    if (row.forward) {
      EXPECT_EQ(memory.Offset(spec->realForwardTable), row.forward);
    }
    if (row.inverse) {
      EXPECT_EQ(memory.Offset(spec->realInverseTable), row.inverse);
    }
    // The spec stores the scratch size without the 32 bytes of alignment slack: 4096 here for
    // SSE4.1 at order 10, against the 4128 that the size query reports.
    EXPECT_EQ(spec->workBytes, row.workBytes);
    EXPECT_EQ(spec->depthTwiddles[2], 0u);
  }
}

TEST(RealFftInit, BitReversalTablesHaveTheirLevelsForm) {
  const auto words = [](const RealFftSpec* spec, std::size_t count) {
    const auto* table = SpecTable<const std::int32_t>(spec, spec->bitRevTable);
    return std::vector<std::int32_t>(table, table + count);
  };
  CallerMemorySpec generic4(kLevelGeneric, 4);
  // There are no pairs to swap at this size, so the first word already ends the pair list. The
  // single fixed point 1 follows, stored as 4 here and as 2 in the SSE4.1 table, and a 0 closes
  // the list.
  EXPECT_EQ(words(generic4.spec(), 3), (std::vector<std::int32_t>{0, 4, 0}));
  CallerMemorySpec sse4(kLevelSse41, 4);
  EXPECT_EQ(words(sse4.spec(), 3), (std::vector<std::int32_t>{0, 2, 0}));
  // Complex order 5: pairs (1,4) and (3,6), then the fixed points 7, 5, 2.
  CallerMemorySpec generic6(kLevelGeneric, 6);
  // Indices are stored times 4, so the pair (1,4) reads 4, 16 and the pair (3,6) reads 12, 24. A 0
  // ends each list, and index 0 itself is not listed although it is a fixed point too.
  EXPECT_EQ(words(generic6.spec(), 9), (std::vector<std::int32_t>{4, 16, 12, 24, 0, 28, 20, 8, 0}));
}

TEST(RealFftInit, RealSplitTablesEndWithZeros) {
  ForEachLevel([](std::int32_t level) {
    CallerMemorySpec memory(level, 12);
    ASSERT_EQ(memory.status(), kStatusOk);
    const RealFftSpec* spec = memory.spec();
    const auto* forward = SpecTable<const float>(spec, spec->realForwardTable);
    if (level == kLevelGeneric) {
      EXPECT_EQ(forward[0], 0.5f);  // A(0)
      EXPECT_EQ(forward[1], 0.5f);  // B(0)
      // Leaves only this level's run of the lambda; the lane checks below apply to the SIMD
      // levels.
      return;
    }
    // The last 4-lane group holds k = N/4 in its fourth lane (third slot where lanes swap pairs).
    const std::size_t last = 8 * ((std::size_t{1} << 12) / 16 - 1);
    const std::size_t slot = level >= kLevelSse2 ? 2 : 3;
    EXPECT_EQ(forward[last + slot], 0.0f);
    EXPECT_EQ(forward[last + 4 + slot], 0.0f);
  });
}

TEST(FftSineTable, HoldsTheQuarterWave) {
  EXPECT_EQ(kFftSineTable[0], 0.0f);
  // Entry 256 is the sine of a quarter turn, so entry 128 is the sine of 45 degrees. Its bits are
  // compared to pin the exact float nearest to 0.70710678.
  EXPECT_EQ(Bits(kFftSineTable[128]), 0x3F3504F3u);
  EXPECT_EQ(kFftSineTable[256], 1.0f);
}

}  // namespace
}  // namespace SignalKernels::Testing
