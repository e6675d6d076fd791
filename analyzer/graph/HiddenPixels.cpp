/*
 * Sizes and resets the tile counts and row bits that Hide changes and the queries read.
 */
#include "analyzer/graph/HiddenPixels.h"

#include <algorithm>

void HiddenPixels::Reset(std::uint32_t width, std::uint32_t height) {
  // Rounds up: a width of 20 pixels takes 3 tiles, the last 4 pixels wide.
  tilesAcross_ = (width + kTileSide - 1) >> kTileShift;
  const std::uint32_t tilesDown = (height + kTileSide - 1) >> kTileShift;
  tilePixels_.assign(static_cast<std::size_t>(tilesAcross_) * tilesDown, 0);
  for (std::uint32_t tileRow = 0; tileRow < tilesDown; ++tileRow) {
    const std::uint32_t rows = std::min(kTileSide, height - (tileRow << kTileShift));
    for (std::uint32_t tileColumn = 0; tileColumn < tilesAcross_; ++tileColumn) {
      const std::uint32_t columns = std::min(kTileSide, width - (tileColumn << kTileShift));
      // At most 8 x 8 = 64, so a byte holds it; the edge tile above has 4 x 8 = 32.
      tilePixels_[tileRow * tilesAcross_ + tileColumn] = static_cast<std::uint8_t>(rows * columns);
    }
  }
  shown_ = tilePixels_;
  rows_.assign(tilePixels_.size() * kTileSide, 0);
  anyHidden_ = false;
}

void HiddenPixels::ShowAll() {
  if (!anyHidden_) return;
  std::copy(tilePixels_.begin(), tilePixels_.end(), shown_.begin());
  std::fill(rows_.begin(), rows_.end(), 0);
  anyHidden_ = false;
}
