#pragma once

// What distinguishes the FFT of one instruction-set level from another: the complex orders each
// route serves, the plans of the large orders and the layouts of the tables. Constants only; the
// code that reads them is compiled once per level.

#include <array>
#include <cstdint>

namespace SignalKernels::FftLevels {

// Indexed by complex order m = 0 .. 30; entries of orders that no plan reaches are 0.
using OrderTable = std::array<std::int8_t, 31>;

// Generic and SSE: split orders; 0 above the small-order limit selects the blocked plan.
inline constexpr OrderTable kFftSplitOrderScalar = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 5, 6, 7,
                                            8, 8, 8, 10, 10, 10, 10, 8, 8, 10, 10, 10, 10, 10, 10};
inline constexpr OrderTable kFftSplitOrderSse2 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          4, 4, 4, 5, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr OrderTable kFftGroupOrderSse2 = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                          0,  0,  0,  0,  0,  9,  10, 10, 13, 13, 13,
                                          14, 14, 14, 14, 14, 14, 14, 14, 14};
inline constexpr OrderTable kFftSplitOrderSse3 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 3, 4, 4, 4, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr OrderTable kFftGroupOrderSse3 = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                          0,  0,  0,  0,  0,  0,  9,  10, 10, 10, 13,
                                          15, 15, 15, 15, 15, 15, 15, 15, 15};

enum class BitReversalForm { kSwapList, kIndex };
enum class PlanKind { kMatrix, kColumnStages };

struct Generic {
  static constexpr int kLevel = 0;
  static constexpr int kSmallLimit = 10;
  static constexpr int kFusedLimit = 0;  // no fused kernel
  static constexpr int kTiledLimit = 99;
  static constexpr bool kVector = false;
  static constexpr PlanKind kPlan = PlanKind::kMatrix;
  static constexpr const OrderTable& kFftSplitOrder = kFftSplitOrderScalar;
  static constexpr const OrderTable& kFftGroupOrder = kFftSplitOrderScalar;  // not read
};

struct Sse {
  static constexpr int kLevel = 1;
  static constexpr int kSmallLimit = 10;
  static constexpr int kFusedLimit = 9;
  static constexpr int kTiledLimit = 99;
  static constexpr bool kVector = true;
  static constexpr PlanKind kPlan = PlanKind::kMatrix;
  static constexpr const OrderTable& kFftSplitOrder = kFftSplitOrderScalar;
  static constexpr const OrderTable& kFftGroupOrder = kFftSplitOrderScalar;  // not read
  // Odd orders start with 8-point transforms; the radix-4 stage tables start at length 32 then.
  static constexpr bool kRadix2Tail = false;
  static constexpr bool kSwappedRealLanes = false;
  static constexpr int kBlockPoints = 0;
};

// SSE2 and up: no blocked plans; column-stage plans with a tiled reordering from kTiledLimit.
struct ColumnStageLevel {
  static constexpr bool kVector = true;
  static constexpr PlanKind kPlan = PlanKind::kColumnStages;
  static constexpr bool kSwappedRealLanes = true;  // real-split tables in lane order 2, 1, 4, 3
};

struct Sse2 : ColumnStageLevel {
  static constexpr int kLevel = 2;
  static constexpr int kSmallLimit = 15;
  static constexpr int kFusedLimit = 14;
  static constexpr int kTiledLimit = 17;
  static constexpr const OrderTable& kFftSplitOrder = kFftSplitOrderSse2;
  static constexpr const OrderTable& kFftGroupOrder = kFftGroupOrderSse2;
  static constexpr bool kRadix2Tail = false;
  static constexpr int kBlockPoints = 0;
};

struct Sse3 : ColumnStageLevel {
  static constexpr int kLevel = 3;
  static constexpr int kSmallLimit = 16;
  static constexpr int kFusedLimit = 15;
  static constexpr int kTiledLimit = 18;
  static constexpr const OrderTable& kFftSplitOrder = kFftSplitOrderSse3;
  static constexpr const OrderTable& kFftGroupOrder = kFftGroupOrderSse3;
  // Odd orders end with a radix-2 pass over the whole vector.
  static constexpr bool kRadix2Tail = true;
  static constexpr int kBlockPoints = 1024;
};

struct Ssse3 : Sse3 {
  static constexpr int kLevel = 4;
  static constexpr int kSmallLimit = 17;
  static constexpr int kFusedLimit = 16;
  static constexpr int kTiledLimit = 19;
  static constexpr int kBlockPoints = 2048;
};

struct Sse41 : Ssse3 {
  static constexpr int kLevel = 5;
};

template <typename Level>
constexpr BitReversalForm SmallBitReversalForm(int m) {
  if constexpr (Level::kLevel == 0) {
    return BitReversalForm::kSwapList;
  } else if constexpr (Level::kLevel == 1) {
    return m <= Level::kFusedLimit ? BitReversalForm::kIndex : BitReversalForm::kSwapList;
  } else {
    return BitReversalForm::kIndex;
  }
}

}  // namespace SignalKernels::FftLevels
