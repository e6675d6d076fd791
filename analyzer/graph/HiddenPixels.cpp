#include "analyzer/graph/HiddenPixels.h"

#include <algorithm>
#include <cstring>

void HiddenPixels::Reset(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kTileSide = 1u << kTileShift;
  width_ = width;
  inverseWidth_ = width != 0 ? 1.0 / width : 0;
  tilesAcross_ = (width + kTileSide - 1) >> kTileShift;
  const std::uint32_t tilesDown = (height + kTileSide - 1) >> kTileShift;
  pixels_.assign(static_cast<std::size_t>(width) * height, 0);
  tilePixels_.assign(static_cast<std::size_t>(tilesAcross_) * tilesDown, 0);
  for (std::uint32_t tileRow = 0; tileRow < tilesDown; ++tileRow) {
    const std::uint32_t rows = std::min(kTileSide, height - (tileRow << kTileShift));
    for (std::uint32_t tileColumn = 0; tileColumn < tilesAcross_; ++tileColumn) {
      const std::uint32_t columns = std::min(kTileSide, width - (tileColumn << kTileShift));
      tilePixels_[tileRow * tilesAcross_ + tileColumn] = static_cast<std::uint8_t>(rows * columns);
    }
  }
  shown_ = tilePixels_;
  anyHidden_ = false;
}

void HiddenPixels::ShowAll(const PixelArea& area) {
  if (!anyHidden_) return;
  for (std::int32_t row = area.top; row < area.bottom; ++row) {
    const std::size_t first = static_cast<std::size_t>(row) * width_ + static_cast<std::size_t>(area.left);
    std::memset(pixels_.data() + first, 0, static_cast<std::size_t>(area.right - area.left));
  }
  std::copy(tilePixels_.begin(), tilePixels_.end(), shown_.begin());
  anyHidden_ = false;
}
