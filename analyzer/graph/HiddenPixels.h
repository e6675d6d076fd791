#pragma once
// Which pixels of a picture already hide whatever is laid under them, kept
// by pixel and by square tile: a line walked under a stretch of hidden
// tiles passes each tile at once instead of each pixel, and a picture that
// newer layers have covered costs the older ones little.

#include <cstdint>
#include <vector>

#include "analyzer/graph/PixelArea.h"

class HiddenPixels {
 public:
  // Tiles of 8 x 8 pixels.
  static constexpr std::uint32_t kTileShift = 3;

  // A picture of width x height pixels, none hidden.
  void Reset(std::uint32_t width, std::uint32_t height);
  // Shows every pixel again; each hidden one lies in `area`. Costs nothing
  // when none is hidden, as in a picture whose layers mark none.
  void ShowAll(const PixelArea& area);
  // Hides the pixel at `index`, counting row by row.
  void Hide(std::uint32_t index) {
    if (pixels_[index] != 0) return;
    pixels_[index] = 1;
    anyHidden_ = true;
    // The row by a multiply, not a division: (index + 1/2) / width lies at
    // least 1 / (2 width) from a whole number, far beyond a double's error.
    const auto row = static_cast<std::uint32_t>((index + 0.5) * inverseWidth_);
    const std::uint32_t column = index - row * width_;
    --shown_[(row >> kTileShift) * tilesAcross_ + (column >> kTileShift)];
  }
  bool Hidden(std::size_t index) const { return pixels_[index] != 0; }
  // Whether every pixel of the tile is hidden.
  bool TileHidden(std::uint32_t tileColumn, std::uint32_t tileRow) const {
    return shown_[tileRow * tilesAcross_ + tileColumn] == 0;
  }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t tilesAcross_ = 0;
  double inverseWidth_ = 0;
  // A byte a pixel keeps a walk's reads close together.
  std::vector<std::uint8_t> pixels_;
  // The pixels of each tile still shown, and of each tile in all (fewer at
  // the right and bottom edges).
  std::vector<std::uint8_t> shown_;
  std::vector<std::uint8_t> tilePixels_;
  bool anyHidden_ = false;
};
