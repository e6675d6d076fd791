#pragma once
// Which pixels of a picture already hide whatever is laid under them, kept
// as a bit a pixel in each row of a square tile, and a count a tile: a line
// walked under a stretch of hidden tiles passes each tile at once instead
// of each pixel, and a picture that newer layers have covered costs the
// older ones little.

#include <cstdint>
#include <vector>

class HiddenPixels {
 public:
  // Tiles of 8 x 8 pixels.
  static constexpr std::uint32_t kTileShift = 3;
  static constexpr std::uint32_t kTileSide = 1u << kTileShift;

  // A picture of width x height pixels, none hidden.
  void Reset(std::uint32_t width, std::uint32_t height);
  // Shows every pixel again. Costs nothing when none is hidden, as in a
  // picture whose layers mark none.
  void ShowAll();
  // The tile, counting row by row, that holds the pixel at (column, row).
  std::uint32_t TileOf(std::uint32_t column, std::uint32_t row) const {
    return (row >> kTileShift) * tilesAcross_ + (column >> kTileShift);
  }
  // Hides the pixel at (column, row), in `tile`.
  void Hide(std::uint32_t tile, std::uint32_t column, std::uint32_t row) {
    std::uint8_t& bits = rows_[tile * kTileSide + (row & (kTileSide - 1))];
    const auto bit = static_cast<std::uint8_t>(1u << (column & (kTileSide - 1)));
    if ((bits & bit) != 0) return;
    bits |= bit;
    --shown_[tile];
    anyHidden_ = true;
  }
  // The hidden pixels of `tile` in the picture's `row`, a bit a pixel from
  // the tile's left.
  std::uint8_t HiddenInRow(std::uint32_t tile, std::uint32_t row) const {
    return rows_[tile * kTileSide + (row & (kTileSide - 1))];
  }
  bool Hidden(std::uint32_t column, std::uint32_t row) const {
    return ((HiddenInRow(TileOf(column, row), row) >> (column & (kTileSide - 1))) & 1) != 0;
  }
  // Whether every pixel of the tile is hidden.
  bool TileHidden(std::uint32_t tileColumn, std::uint32_t tileRow) const {
    return shown_[tileRow * tilesAcross_ + tileColumn] == 0;
  }

 private:
  std::uint32_t tilesAcross_ = 0;
  // A byte for each row of each tile, tile by tile.
  std::vector<std::uint8_t> rows_;
  // The pixels of each tile still shown, and of each tile in all (fewer at
  // the right and bottom edges).
  std::vector<std::uint8_t> shown_;
  std::vector<std::uint8_t> tilePixels_;
  bool anyHidden_ = false;
};
