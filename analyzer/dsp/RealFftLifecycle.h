#pragma once

// Sizing, construction and release of a RealFftSpec, one copy per level (included by each
// level's RealFft file with its traits).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analyzer/dsp/FftLevelTraits.h"
#include "analyzer/dsp/FftTables.h"
#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels {
namespace {

// Byte sizes below count float32 complex values as 8 bytes and int32 table words as 4; ru() is
// RoundUp32, since every table but the bit-reversal one starts on a 32-byte boundary.

// The 84-byte header alone, plus 32 bytes of slack to round the block's start up to 32.
constexpr std::uint64_t kSmallSpecBytes = 116;
// The 84-byte header rounded up to 32: a large plan's tables start this far plus the
// bit-reversal area (n + 4 bytes rounded up to 32) into the block.
constexpr std::uint64_t kPlanTableStart = 96;
constexpr std::uint64_t kFftTileSide = 64;
constexpr std::uint64_t kFftTilePoints = kFftTileSide * kFftTileSide;  // tables of a large plan: block start + 96 + R

inline bool IsValidFftFlag(std::int32_t flag) {
  return flag == kFftScaleForward || flag == kFftScaleInverse || flag == kFftScaleSqrt ||
         flag == kFftScaleNone;
}

struct PlanSizes {
  std::uint64_t spec = 0;
  std::uint64_t init = 0;
  std::uint64_t work = 0;
};

template <typename Level>
PlanSizes FftBlockedPlanSize(int m) {
  const std::uint64_t points = std::uint64_t{1} << m;
  // 8224 = ru(8 x 1024 + 8): the radix twiddles of the 1024-point blocks, sized as any leaf's.
  // The block twiddles: generic, one complex value for each of the 2^m / 4 indices; SSE, that
  // for every length from 2^m down to 2048, which sums to less than 2^m / 2 values. SSE works
  // on one 1024-point block of complex values at a time: 8192 bytes.
  if constexpr (Level::kLevel == 0) {
    return {RoundUp32(8 * (points / 4)) + 8224, 0, 0};
  } else {
    return {RoundUp32(8 * (points / 2)) + 8224, 0, 8192};
  }
}

template <typename Level>
PlanSizes FftLargePlanSize(int m, bool outermost) {
  const int s = Level::kFftSplitOrder[m];
  const int r = m - s;
  const std::uint64_t a = std::uint64_t{1} << s;  // rows (column transform length)
  PlanSizes sizes;
  if constexpr (Level::kPlan == FftLevels::PlanKind::kMatrix) {
    if (s == 0) {
      return FftBlockedPlanSize<Level>(m);
    }
    if (r <= Level::kSmallLimit) {
      // The leaf's radix twiddles (8 bytes a point and one more value) and, at SSE, a leaf of scratch.
      const std::uint64_t leaf = std::uint64_t{1} << r;
      sizes = {RoundUp32(8 * leaf + 8), 0, Level::kLevel == 0 ? 0 : RoundUp32(8 * leaf)};
    } else if (Level::kFftSplitOrder[r] != 0) {
      sizes = FftLargePlanSize<Level>(r, false);
    } else {
      sizes = FftBlockedPlanSize<Level>(r);
    }
    // The column transform's radix twiddles, then one twiddle per point of the matrix. Building
    // them takes the column order's bit-reversal table (a / 4 + 1 words) and four columns of a
    // complex values, and the transform works on those four columns: 32 bytes a row.
    sizes.spec += RoundUp32(8 * a + 8) + 8 * (std::uint64_t{1} << m);
    sizes.init += RoundUp32(a + 4) + 32 * a;
    sizes.work = std::max(sizes.work, 32 * a);
  } else {
    if (r <= Level::kSmallLimit) {
      // The leaf's radix twiddles and a leaf of complex scratch.
      const std::uint64_t leaf = std::uint64_t{1} << r;
      sizes = {RoundUp32(8 * leaf + 8), 0, RoundUp32(8 * leaf)};
    } else {
      sizes = FftLargePlanSize<Level>(r, false);
    }
    // The column stages' twiddles, kept at one per point; the passes work on one group of
    // 2^t columns; the tiled reordering swaps two 64 x 64 tiles through the scratch: 65536 bytes.
    sizes.spec += 8 * (std::uint64_t{1} << m);
    sizes.work = std::max(sizes.work, 8 * (std::uint64_t{1} << Level::kFftGroupOrder[m]));
    if (outermost && m >= Level::kTiledLimit && sizes.work < 65536) {
      sizes.work = 65536;
    }
  }
  return sizes;
}

// RealFftGetSize after its checks, wide.
template <typename Level>
RealFftSizes FftSpecSizes(int order) {
  if (order <= 3) {
    return {kSmallSpecBytes, 0, 0};
  }
  const std::uint64_t points = std::uint64_t{1} << order;
  const std::uint64_t n = points / 2;
  const int m = order - 1;
  PlanSizes plan;
  if (m <= Level::kSmallLimit) {
    // The radix twiddles of the n-point complex transform and, above generic, n values of scratch.
    plan = {RoundUp32(8 * n + 8), 0, Level::kLevel == 0 ? 0 : RoundUp32(8 * n)};
  } else {
    plan = FftLargePlanSize<Level>(m, true);
  }
  RealFftSizes sizes;
  // Behind the plan: the bit-reversal table (n / 4 + 1 words), the forward and inverse
  // real-split tables (N / 4 pairs each: 2N bytes), and 128 = the header rounded up to 96 plus
  // 32 bytes of slack for the block's start.
  sizes.specBytes = plan.spec + RoundUp32(n + 4) + 2 * RoundUp32(2 * points) + 128;
  // The sine table of the order (N / 4 + 1 values) and 32 bytes of slack for its start.
  sizes.initBytes = order >= 11 ? plan.init + RoundUp32(points + 4) + 32 : 0;
  // 32 bytes of slack, so the transform can round the caller's buffer up to 32.
  sizes.workBytes = plan.work > 0 ? plan.work + 32 : 0;
  return sizes;
}

template <typename Level>
KernelStatus FftGetSizeWide(std::int32_t order, std::int32_t flag, RealFftSizes* sizes) {
  if (order < 0 || order > kFftMaxOrder) {
    return kStatusBadFftOrder;
  }
  if (sizes == nullptr) {
    return kStatusNullPointer;
  }
  if (!IsValidFftFlag(flag)) {
    return kStatusBadFftFlag;
  }
  *sizes = FftSpecSizes<Level>(order);
  return kStatusOk;
}

template <typename Level>
KernelStatus FftGetSize(std::int32_t order, std::int32_t flag, std::int32_t* specBytes,
                        std::int32_t* initBytes, std::int32_t* workBytes) {
  if (order < 0 || order > kFftMaxOrder) {
    return kStatusBadFftOrder;
  }
  if (specBytes == nullptr || initBytes == nullptr || workBytes == nullptr) {
    return kStatusNullPointer;
  }
  RealFftSizes sizes;
  const KernelStatus status = FftGetSizeWide<Level>(order, flag, &sizes);
  if (status != kStatusOk) {
    return status;
  }
  // The three counts are 32-bit: a size they cannot hold is memory this interface cannot ask for.
  constexpr std::uint64_t kMax = INT32_MAX;
  if (sizes.specBytes > kMax || sizes.initBytes > kMax || sizes.workBytes > kMax) {
    return kStatusNoMemory;
  }
  *specBytes = static_cast<std::int32_t>(sizes.specBytes);
  *initBytes = static_cast<std::int32_t>(sizes.initBytes);
  *workBytes = static_cast<std::int32_t>(sizes.workBytes);
  return kStatusOk;
}

inline std::uint32_t WordOffset(std::uint64_t byteOffset) {
  return static_cast<std::uint32_t>(byteOffset / 4);
}

// Tiled reordering of 64 x 64 tiles: for each tile the offset (in points) of the tile it trades
// places with, then the swap-list table of one 4096-point tile.
inline void FftTileReverseTableBuild(int m, std::int32_t* dst) {
  const std::uint64_t tiles = (std::uint64_t{1} << m) / kFftTilePoints;
  for (std::uint64_t i = 0; i < tiles; ++i) {
    dst[i] = static_cast<std::int32_t>(ReverseBits(i, m - 12) * kFftTileSide);
  }
  FftBitRevTableBuild(12, FftLevels::BitReversalForm::kSwapList, dst + tiles);
}

// The large-order plans: tables written from byte offset `at` of the spec block.
template <typename Level>
class FftLargePlanBuild {
 public:
  FftLargePlanBuild(RealFftSpec* spec, const SineSource& sine)
      : spec_(spec), block_(reinterpret_cast<std::uint8_t*>(spec)), sine_(sine) {}

  std::uint64_t Build(int m, std::uint64_t at) {
    auto* table = SpecTable<std::int32_t>(spec_, spec_->bitRevTable);
    if (Level::kPlan == FftLevels::PlanKind::kMatrix) {
      FftBitRevTableBuild(m, FftLevels::BitReversalForm::kSwapList, table);
    } else if (m < Level::kTiledLimit) {
      FftBitRevTableBuild(m, FftLevels::BitReversalForm::kIndex, table);
    } else {
      FftTileReverseTableBuild(m, table);
    }
    const std::uint64_t end = Split(m, 0, at);
    if (Level::kPlan == FftLevels::PlanKind::kColumnStages && m >= Level::kTiledLimit &&
        spec_->workBytes < 65536) {
      spec_->workBytes = 65536;
    }
    return end;
  }

 private:
  void RaiseWork(std::uint64_t bytes) {
    spec_->workBytes = std::max<std::int32_t>(spec_->workBytes, static_cast<std::int32_t>(bytes));
  }

  std::uint64_t Leaf(int order, std::uint64_t at) {
    spec_->radixTwiddles = WordOffset(at);
    if (Level::kLevel != 0) {
      spec_->workBytes = static_cast<std::int32_t>(RoundUp32(8 * (std::uint64_t{1} << order)));
    }
    return FftRadixTwiddleBuild<Level>(order, sine_, block_, at);
  }

  // 1024-point blocks joined by radix-2 stages (generic and SSE, orders 11 and 12).
  std::uint64_t Blocked(int m, std::uint64_t at) {
    spec_->radixTwiddles = WordOffset(at);
    at = FftRadixTwiddleBuild<Level>(10, sine_, block_, at);
    spec_->blockTwiddles = WordOffset(at);
    float* dst = reinterpret_cast<float*>(block_ + at);
    const std::uint64_t length = std::uint64_t{1} << m;
    if constexpr (Level::kLevel == 0) {
      for (std::uint64_t i = 0; i < length / 4; ++i) {
        const Complex32 w = sine_.Twiddle(i, m);
        dst[2 * i] = w.re;
        dst[2 * i + 1] = w.im;
      }
      spec_->workBytes = 0;
      return at + 2 * length;
    } else {
      for (int l = m; l >= 11; --l) {
        dst = WriteQuarterGroups(l, dst);
      }
      spec_->workBytes = 8192;
      return at + 4 * length;
    }
  }

  float* WriteQuarterGroups(int l, float* dst) {
    const std::uint64_t quarter = (std::uint64_t{1} << l) / 4;
    for (std::uint64_t i = 0; i < quarter; i += 4) {
      for (std::uint64_t lane = 0; lane < 4; ++lane) {
        const Complex32 w = sine_.Twiddle(i + lane, l);
        dst[lane] = w.re;
        dst[4 + lane] = w.im;
      }
      dst += 8;
    }
    return dst;
  }

  std::uint64_t Split(int lengthOrder, int depth, std::uint64_t at) {
    if (depth >= kFftPlanDepths) {
      return at;  // the split tables never plan deeper than depth 1
    }
    const int s = Level::kFftSplitOrder[lengthOrder];
    if (s == 0) {
      return Blocked(lengthOrder, at);
    }
    const int sub = lengthOrder - s;
    if (sub <= Level::kSmallLimit) {
      at = Leaf(sub, at);
    } else {
      at = Split(sub, depth + 1, at);
    }
    if constexpr (Level::kPlan == FftLevels::PlanKind::kMatrix) {
      spec_->depthRadixTwiddles[depth] = WordOffset(at);
      at = FftRadixTwiddleBuild<Level>(s, sine_, block_, at);
      spec_->depthTwiddles[depth] = WordOffset(at);
      WriteMatrix(lengthOrder, s, reinterpret_cast<float*>(block_ + at));
      RaiseWork(32 * (std::uint64_t{1} << s));
    } else {
      spec_->depthTwiddles[depth] = WordOffset(at);
      WriteColumnStages(lengthOrder, s, Level::kFftGroupOrder[lengthOrder],
                        reinterpret_cast<float*>(block_ + at));
      RaiseWork(8 * (std::uint64_t{1} << Level::kFftGroupOrder[lengthOrder]));
    }
    return at + 8 * (std::uint64_t{1} << lengthOrder);
  }

  // W_L^(rev_s(r) (4c + l)) for column group c, row r, lane l: interleaved pairs (generic) or
  // one 4-lane group (SSE) per (c, r).
  void WriteMatrix(int lengthOrder, int s, float* dst) {
    const std::uint64_t rows = std::uint64_t{1} << s;
    const std::uint64_t columns = std::uint64_t{1} << (lengthOrder - s);
    for (std::uint64_t c = 0; c < columns / 4; ++c) {
      for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t rowFactor = ReverseBits(r, s);
        for (std::uint64_t lane = 0; lane < 4; ++lane) {
          const Complex32 w = sine_.Twiddle(rowFactor * (4 * c + lane), lengthOrder);
          if constexpr (Level::kLevel == 0) {
            dst[2 * lane] = w.re;
            dst[2 * lane + 1] = w.im;
          } else {
            dst[lane] = w.re;
            dst[4 + lane] = w.im;
          }
        }
        dst += 8;
      }
    }
  }

  // The column passes' twiddles, group by group of 2^(t - s) columns.
  void WriteColumnStages(int lengthOrder, int s, int t, float* dst) {
    const std::uint64_t a = std::uint64_t{1} << (lengthOrder - s);
    const std::uint64_t width = std::uint64_t{1} << (t - s);
    for (std::uint64_t group = 0; group < a / width; ++group) {
      const std::uint64_t first = group * width;
      std::uint64_t positions = 1;
      int stageOrder = lengthOrder - s + 2;  // w = a 4^(sigma + 1)
      for (int sigma = 0; sigma < s / 2; ++sigma) {
        for (std::uint64_t j = 0; j < positions; ++j) {
          for (std::uint64_t c = first; c < first + width; c += 4) {
            for (std::uint64_t factor = 1; factor <= 3; ++factor) {
              for (std::uint64_t lane = 0; lane < 4; ++lane) {
                const Complex32 w = sine_.Twiddle(factor * (a * j + c + lane), stageOrder);
                dst[lane] = w.re;
                dst[4 + lane] = w.im;
              }
              dst += 8;
            }
          }
        }
        positions *= 4;
        stageOrder += 2;
      }
      if (s & 1) {
        for (std::uint64_t j = 0; j < positions; ++j) {
          for (std::uint64_t c = first; c < first + width; c += 4) {
            for (std::uint64_t lane = 0; lane < 4; ++lane) {
              const Complex32 w = sine_.Twiddle(a * j + c + lane, lengthOrder);
              dst[lane] = w.re;
              dst[4 + lane] = w.im;
            }
            dst += 8;
          }
        }
      }
    }
  }

  RealFftSpec* spec_;
  std::uint8_t* block_;
  SineSource sine_;
};

template <typename Level>
KernelStatus FftZeroInit(void* dst, std::int32_t bytes) {
  if (dst == nullptr) {
    return kStatusNullPointer;
  }
  if (bytes <= 0) {
    return kStatusBadSize;
  }
  Level::ZeroBytes(dst, bytes);
  return kStatusOk;
}

template <typename Level>
KernelStatus FftInit(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,
                     std::int32_t hint, std::uint8_t* specMem, std::uint8_t* initBuf) {
  if (outSpec == nullptr) {
    return kStatusNullPointer;
  }
  if (order < 0 || order > kFftMaxOrder) {
    return kStatusBadFftOrder;
  }
  if (specMem == nullptr) {
    return kStatusNullPointer;
  }
  auto* block = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(specMem) + 31) & ~std::uintptr_t{31});
  auto* spec = reinterpret_cast<RealFftSpec*>(block);
  FftZeroInit<Level>(spec, kRealFftSpecHeaderBytes);
  spec->owned = 0;
  spec->order = order;
  spec->hint = hint;
  const std::uint64_t points = std::uint64_t{1} << order;
  switch (flag) {
    case kFftScaleNone:
      break;
    case kFftScaleSqrt:
      spec->scaleForward = 1;
      spec->scaleInverse = 1;
      spec->scaleFactor = static_cast<float>(1.0 / std::sqrt(static_cast<double>(points)));
      break;
    case kFftScaleForward:
      spec->scaleForward = 1;
      spec->scaleFactor = static_cast<float>(1.0 / static_cast<double>(points));
      break;
    case kFftScaleInverse:
      spec->scaleInverse = 1;
      spec->scaleFactor = static_cast<float>(1.0 / static_cast<double>(points));
      break;
    default:
      return kStatusBadFftFlag;
  }
  if (order <= 3) {
    spec->tag = kRealFftSpecTag;
    *outSpec = spec;
    return kStatusOk;
  }
  // The tag is written last: a spec refused half-way never passes the transforms' check.
  const float* sineTable = kFftSineTable;
  int sineOrder = kFftStaticSineOrder;
  if (order >= 11) {
    if (initBuf == nullptr) {
      return kStatusNullPointer;
    }
    auto* computed = reinterpret_cast<float*>(
        (reinterpret_cast<std::uintptr_t>(initBuf) + 31) & ~std::uintptr_t{31});
    FftSineTableBuild(order, computed);
    sineTable = computed;
    sineOrder = order;
  }
  const SineSource sine(sineTable, sineOrder);
  const int m = order - 1;
  const std::uint64_t n = points / 2;
  spec->bitRevTable = WordOffset(kRealFftSpecHeaderBytes);
  std::uint64_t at = 0;
  if (m <= Level::kSmallLimit) {
    const std::uint64_t words = FftBitRevTableBuild(
        m, FftLevels::SmallBitReversalForm<Level>(m),
        SpecTable<std::int32_t>(spec, spec->bitRevTable));
    at = RoundUp32(kRealFftSpecHeaderBytes + 4 * words);
    spec->radixTwiddles = WordOffset(at);
    at = FftRadixTwiddleBuild<Level>(m, sine, block, at);
    spec->workBytes = Level::kLevel == 0 ? 0 : static_cast<std::int32_t>(RoundUp32(8 * n));
  } else {
    FftLargePlanBuild<Level> plan(spec, sine);
    at = plan.Build(m, kPlanTableStart + RoundUp32(n + 4));
  }
  spec->realForwardTable = WordOffset(at);
  at = RealFftTableBuild<Level>(order, sine, false, block, at);
  spec->realInverseTable = WordOffset(at);
  RealFftTableBuild<Level>(order, sine, true, block, at);
  spec->tag = kRealFftSpecTag;
  *outSpec = spec;
  return kStatusOk;
}

template <typename Level>
KernelStatus FftCreate(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,
                       std::int32_t hint) {
  if (outSpec == nullptr) {
    return kStatusNullPointer;
  }
  RealFftSizes sizes;
  KernelStatus status = FftGetSizeWide<Level>(order, flag, &sizes);
  if (status != kStatusOk) {
    return status;
  }
  auto* block = static_cast<std::uint8_t*>(AlignedAllocWide(sizes.specBytes));
  if (block == nullptr) {
    return kStatusNoMemory;
  }
  std::uint8_t* initBuf = nullptr;
  if (sizes.initBytes > 0) {
    initBuf = static_cast<std::uint8_t*>(AlignedAllocWide(sizes.initBytes));
    if (initBuf == nullptr) {
      AlignedFree(block);
      return kStatusNoMemory;
    }
  }
  RealFftSpec* spec = nullptr;
  status = FftInit<Level>(&spec, order, flag, hint, block, initBuf);
  AlignedFree(initBuf);
  if (status != kStatusOk) {
    AlignedFree(block);
    return status;
  }
  spec->owned = 1;
  *outSpec = spec;
  return kStatusOk;
}

inline KernelStatus FftFree(RealFftSpec* spec) {
  if (spec == nullptr) {
    return kStatusNullPointer;
  }
  if (spec->tag != kRealFftSpecTag) {
    return kStatusNotFftSpec;
  }
  spec->tag = 0;
  if (spec->owned == 1) {
    AlignedFree(spec);
  }
  return kStatusOk;
}

inline KernelStatus FftGetBufferSize(const RealFftSpec* spec, std::int32_t* bytes) {
  if (bytes == nullptr || spec == nullptr) {
    return kStatusNullPointer;
  }
  if (spec->tag != kRealFftSpecTag) {
    return kStatusNotFftSpec;
  }
  *bytes = spec->workBytes > 0 ? spec->workBytes + 32 : 0;
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels
