#include "analyzer/windows/SpectrogramRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/GraphAxis.h"

namespace {

constexpr std::size_t kBytesPerPixel = 4;
constexpr float kHertzPerBinPerRate = 0.5f * 0.0001220703125f;  // half the rate over 8192 bins

}  // namespace

SpectrogramRaster::SpectrogramRaster()
    : store_(new float[static_cast<std::size_t>(kRows) * kBins]),
      bitmap_(std::make_unique<Bmp>(0, 0, false)),
      columnMap_(kBins, 0) {}

void SpectrogramRaster::Fill(float level) { std::fill_n(store_.get(), static_cast<std::size_t>(kRows) * kBins, level); }

float* SpectrogramRaster::NextRow() {
  writeRow_ = writeRow_ == 0 ? kRows - 1 : writeRow_ - 1;
  ++rowsAdded_;
  return store_.get() + static_cast<std::size_t>(writeRow_) * kBins;
}

void SpectrogramRaster::Resize(std::uint32_t width, std::uint32_t height) {
  bitmap_.reset();
  bitmap_ = std::make_unique<Bmp>(width, height, false);
  columns_.assign(width, 0.0f);
  // The old map may name columns the new bitmap lacks.
  std::fill(columnMap_.begin(), columnMap_.end(), 0);
}

void SpectrogramRaster::BuildColumnMap(const GraphAxis& axis, float paneWidth, float sampleRate) {
  std::fill(columnMap_.begin(), columnMap_.end(), 0);
  if (bitmap_->Width() == 0) return;
  const float lastColumn = static_cast<float>(bitmap_->Width() - 1);
  const float hertzPerBin = sampleRate * kHertzPerBinPerRate;
  for (std::uint32_t bin = 0; bin < kBins; ++bin) {
    const float column = std::floor(axis.Normalize(static_cast<float>(bin) * hertzPerBin) * paneWidth);
    // Left of the axis, and not a number, is column 0.
    if (column >= 0.0f) columnMap_[bin] = static_cast<std::int32_t>(std::min(column, lastColumn));
  }
}

void SpectrogramRaster::PaintNewRows(const SpectrogramPalette& palette) {
  const std::uint32_t height = bitmap_->Height();
  if (rowsAdded_ >= height) {
    Repaint(palette);
    return;
  }
  if (rowsAdded_ == 0) return;
  const std::size_t stride = static_cast<std::size_t>(bitmap_->Width()) * kBytesPerPixel;
  std::uint8_t* pixels = bitmap_->Pixels();
  if (pixels != nullptr) std::memmove(pixels + rowsAdded_ * stride, pixels, (height - rowsAdded_) * stride);
  for (std::uint32_t line = 0; line < rowsAdded_; ++line) PaintLine(line, Row((writeRow_ + line) % kRows), palette);
  rowsAdded_ = 0;
}

void SpectrogramRaster::Repaint(const SpectrogramPalette& palette) {
  const std::uint32_t lines = std::min(bitmap_->Height(), kRows);
  for (std::uint32_t line = 0; line < lines; ++line) PaintLine(line, Row((writeRow_ + line) % kRows), palette);
  rowsAdded_ = 0;
}

void SpectrogramRaster::PaintLine(std::uint32_t line, const float* levels, const SpectrogramPalette& palette) {
  const std::uint32_t width = bitmap_->Width();
  std::uint8_t* pixels = bitmap_->Pixels();
  if (width == 0 || pixels == nullptr || line >= bitmap_->Height()) return;
  std::uint8_t* pixel = pixels + static_cast<std::size_t>(line) * width * kBytesPerPixel;
  if (palette.difference) {
    FoldDifferences(levels, palette.floor);
    for (float v : columns_) {
      const bool positive = v > 0.0f;
      const auto intensity = static_cast<std::uint8_t>(std::fabs(v) * 255.0f);
      pixel[0] = 0;
      pixel[1] = positive ? intensity : 0;
      pixel[2] = positive ? 0 : intensity;
      pixel[3] = 255;
      pixel += kBytesPerPixel;
    }
    return;
  }
  FoldLevels(levels, palette.floor);
  for (float v : columns_) {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    palette.colorMap->BytesAt(v, &red, &green, &blue, &alpha);
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
    pixel[3] = alpha;
    pixel += kBytesPerPixel;
  }
}

void SpectrogramRaster::FoldLevels(const float* levels, float floor) {
  std::fill(columns_.begin(), columns_.end(), 0.0f);
  const float scale = -1.0f / floor;
  std::int32_t previous = 0;
  for (std::uint32_t bin = 0; bin < kBins; ++bin) {
    float v = levels[bin] * scale + 1.0f;
    // Not a number counts as nothing, as below the floor.
    if (!(v > 0.0f)) v = 0.0f;
    v = std::min(v, 1.0f);
    const std::int32_t column = columnMap_[bin];
    columns_[column] = std::max(columns_[column], v);
    Interpolate(previous, column);
    previous = column;
  }
}

void SpectrogramRaster::FoldDifferences(const float* levels, float floor) {
  std::fill(columns_.begin(), columns_.end(), 0.0f);
  std::int32_t previous = 0;
  for (std::uint32_t bin = 0; bin < kBins; ++bin) {
    float v = levels[bin] / floor;
    if (!std::isfinite(v)) v = 0.0f;
    v = std::clamp(v, -1.0f, 1.0f);
    const std::int32_t column = columnMap_[bin];
    if (v * v > columns_[column] * columns_[column]) columns_[column] = v;
    Interpolate(previous, column);
    previous = column;
  }
}

void SpectrogramRaster::Interpolate(std::int32_t from, std::int32_t to) {
  const std::int32_t span = to - from;
  if (span <= 1) return;
  const float start = columns_[from];
  const float step = (columns_[to] - start) / static_cast<float>(span);
  for (std::int32_t i = 1; i < span; ++i) columns_[from + i] = start + step * static_cast<float>(i);
}
