/*
 * Builds, on the first call, the table of coverage levels for columns crossed whole, a row per
 * slope and an entry per phase, and hands out the same pointer ever after.
 */
#include "analyzer/graph/SegmentWalk.h"

#include <vector>

const std::uint32_t* SegmentWalk::WholeColumnTable() {
  static const std::vector<std::uint32_t> table = [] {
    constexpr int kEntries = kWholeSteps + 1;
    std::vector<std::uint32_t> levels(static_cast<std::size_t>(kEntries) * kEntries);
    // Slope 0.5 is row 128; slope 1 needs the extra row 256.
    for (int steep = 0; steep < kEntries; ++steep) {
      const double spread = static_cast<double>(steep) / kWholeSteps;
      const ColumnShape shape = Shape(spread, std::sqrt(1 + spread * spread), 1);
      for (int phase = 0; phase < kEntries; ++phase) {
        levels[static_cast<std::size_t>(steep) * kEntries + static_cast<std::size_t>(phase)] =
            Levels(shape, static_cast<float>(phase) / kWholeSteps);
      }
    }
    return levels;
  }();
  return table.data();
}
