#include "analyzer/windows/SpectrogramRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <xmmintrin.h>

#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/GraphAxis.h"

namespace {

constexpr float kHertzPerBinPerRate = 0.5f * 0.0001220703125f;  // half the rate over 8192 bins

// The highest level of `count` (at least 1) levels; levels that are not a
// number are passed over, and only such levels give minus infinity.
float HighestLevel(const float* levels, std::uint32_t count) {
  std::uint32_t i = 0;
  float highest = -std::numeric_limits<float>::infinity();
  if (count >= 8) {
    // maxps takes its second operand when either is not a number.
    __m128 a = _mm_set1_ps(highest);
    __m128 b = a;
    for (; i + 8 <= count; i += 8) {
      a = _mm_max_ps(_mm_loadu_ps(levels + i), a);
      b = _mm_max_ps(_mm_loadu_ps(levels + i + 4), b);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, _mm_max_ps(a, b));
    highest = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
  }
  for (; i < count; ++i) highest = std::max(highest, levels[i]);
  return highest;
}

// A level on the colour scale, 0 at the floor; not a number counts as
// nothing, as below the floor.
float Scaled(float level, float scale) { return std::min(std::max(0.0f, level * scale + 1.0f), 1.0f); }

// Each run's column from its two levels, four runs at a time: the largest
// of their values through a rising scale, as folding them one by one into a
// cleared column gives. maxps takes its second operand when either is not a
// number, so such a level scales to 0.
void ScaleAdjacentRuns(const float* runs, std::uint32_t count, float scale, float* columns) {
  const __m128 factor = _mm_set1_ps(scale);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  auto scaled = [&](__m128 levels) {
    return _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(levels, factor), one), zero), one);
  };
  std::uint32_t run = 0;
  for (; run + 4 <= count; run += 4, runs += 8) {
    const __m128 low = _mm_loadu_ps(runs);
    const __m128 high = _mm_loadu_ps(runs + 4);
    const __m128 firsts = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 rests = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(columns + run, _mm_max_ps(scaled(firsts), scaled(rests)));
  }
  for (; run < count; ++run, runs += 2) columns[run] = std::max(Scaled(runs[0], scale), Scaled(runs[1], scale));
}

}  // namespace

bool SpectrogramPalette::Opaque() const { return difference || (colorMap != nullptr && colorMap->Opaque()); }

SpectrogramRaster::SpectrogramRaster()
    : filledRow_(kBins, 0.0f),
      bitmap_(std::make_unique<Bmp>(0, 0, false)),
      columnMap_(kBins, 0) {
  FindColumnRuns();
}

void SpectrogramRaster::Fill(float level) {
  if (store_) {
    std::fill_n(store_.get(), static_cast<std::size_t>(kRows) * kBins, level);
  } else {
    std::fill(filledRow_.begin(), filledRow_.end(), level);
  }
  runLevelsValid_.assign(kRows, false);
}

float* SpectrogramRaster::NextRow() {
  if (!store_) {
    store_.reset(new float[static_cast<std::size_t>(kRows) * kBins]);
    for (std::uint32_t row = 0; row < kRows; ++row) {
      std::copy(filledRow_.begin(), filledRow_.end(), store_.get() + static_cast<std::size_t>(row) * kBins);
    }
    filledRow_ = {};
  }
  writeRow_ = writeRow_ == 0 ? kRows - 1 : writeRow_ - 1;
  ++rowsAdded_;
  if (!runLevelsValid_.empty()) runLevelsValid_[writeRow_] = false;
  return store_.get() + static_cast<std::size_t>(writeRow_) * kBins;
}

void SpectrogramRaster::Resize(std::uint32_t width, std::uint32_t height, bool opaque) {
  bitmap_.reset();
  bitmap_ = std::make_unique<Bmp>(width, height, opaque);
  topLine_ = 0;
  columns_.assign(width, 0.0f);
  // The old map may name columns the new bitmap lacks.
  std::fill(columnMap_.begin(), columnMap_.end(), 0);
  FindColumnRuns();
}

void SpectrogramRaster::FindColumnRuns() {
  runEnds_.clear();
  for (std::uint32_t bin = 1; bin < kBins; ++bin) {
    if (columnMap_[bin] != columnMap_[bin - 1]) runEnds_.push_back(bin);
  }
  runEnds_.push_back(kBins);
  runColumns_.clear();
  std::uint32_t start = 0;
  for (const std::uint32_t end : runEnds_) {
    runColumns_.push_back(columnMap_[start]);
    start = end;
  }
  // On a map whose columns never fall, the runs of the top octaves hold a
  // column each, side by side: none between them to interpolate, none
  // written twice.
  adjacentFrom_ = static_cast<std::uint32_t>(runColumns_.size());
  if (std::is_sorted(runColumns_.begin(), runColumns_.end())) {
    while (adjacentFrom_ > 1 && runColumns_[adjacentFrom_ - 1] == runColumns_[adjacentFrom_ - 2] + 1) --adjacentFrom_;
  }
  runLevels_.resize(static_cast<std::size_t>(kRows) * 2 * runEnds_.size());
  runLevelsValid_.assign(kRows, false);
}

void SpectrogramRaster::BuildColumnMap(const GraphAxis& axis, float paneWidth, float sampleRate) {
  std::vector<std::int32_t> map(kBins, 0);
  if (bitmap_->Width() != 0) {
    const float lastColumn = static_cast<float>(bitmap_->Width() - 1);
    const float hertzPerBin = sampleRate * kHertzPerBinPerRate;
    for (std::uint32_t bin = 0; bin < kBins; ++bin) {
      const float column = std::floor(axis.Normalize(static_cast<float>(bin) * hertzPerBin) * paneWidth);
      // Left of the axis, and not a number, is column 0.
      if (column >= 0.0f) map[bin] = static_cast<std::int32_t>(std::min(column, lastColumn));
    }
  }
  // A repaint for a new floor or colour map keeps the runs it folded.
  if (map == columnMap_) return;
  columnMap_ = std::move(map);
  FindColumnRuns();
}

void SpectrogramRaster::PaintNewRows(const SpectrogramPalette& palette) {
  const std::uint32_t height = bitmap_->Height();
  if (rowsAdded_ >= height) {
    Repaint(palette);
    return;
  }
  if (rowsAdded_ == 0) return;
  // The lines that scroll off the bottom take the new rows.
  topLine_ = (topLine_ + height - rowsAdded_) % height;
  for (std::uint32_t line = 0; line < rowsAdded_; ++line) PaintLine(line, (writeRow_ + line) % kRows, palette);
  rowsAdded_ = 0;
}

void SpectrogramRaster::Repaint(const SpectrogramPalette& palette) {
  const std::uint32_t lines = std::min(bitmap_->Height(), kRows);
  for (std::uint32_t line = 0; line < lines; ++line) PaintLine(line, (writeRow_ + line) % kRows, palette);
  rowsAdded_ = 0;
}

std::uint32_t SpectrogramRaster::StoredLine(std::uint32_t shown) const {
  return (topLine_ + shown) % bitmap_->Height();
}

const std::uint8_t* SpectrogramRaster::PixelShownAt(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* pixels = bitmap_->Pixels();
  if (pixels == nullptr || x >= bitmap_->Width() || y >= bitmap_->Height()) return nullptr;
  return pixels + (static_cast<std::size_t>(StoredLine(y)) * bitmap_->Width() + x) * Bmp::kBytesPerPixel;
}

void SpectrogramRaster::Draw(Grandel::DrawingContext& context) {
  if (bitmap_->Pixels() == nullptr) return;
  const auto width = static_cast<float>(bitmap_->Width());
  const auto height = static_cast<float>(bitmap_->Height());
  const auto top = static_cast<float>(topLine_);
  const Rect whole{0, 0, width, height};
  // The two parts of an opaque bitmap together replace the whole of it: said
  // once for both, a surface to be cleared is not cleared for the first.
  if (bitmap_->IsOpaque()) context.GetGraphicsToReplace(whole);
  bitmap_->Draw(context, {0, top, width, height - top}, {0, 0, width, height - top});
  if (topLine_ != 0) bitmap_->Draw(context, {0, 0, width, top}, {0, height - top, width, top});
  if (bitmap_->IsOpaque()) context.NoteOpaqueArea(whole);
}

void SpectrogramRaster::PaintLine(std::uint32_t shown, std::uint32_t row, const SpectrogramPalette& palette) {
  const float* levels = Row(row);
  const std::uint32_t width = bitmap_->Width();
  std::uint8_t* pixels = bitmap_->Pixels();
  if (width == 0 || pixels == nullptr || shown >= bitmap_->Height()) return;
  std::uint8_t* pixel = pixels + static_cast<std::size_t>(StoredLine(shown)) * width * Bmp::kBytesPerPixel;
  if (palette.difference) {
    FoldDifferences(levels, palette.floor);
    for (float v : columns_) {
      const bool positive = v > 0.0f;
      const auto intensity = static_cast<std::uint8_t>(std::fabs(v) * 255.0f);
      pixel[0] = 0;
      pixel[1] = positive ? intensity : 0;
      pixel[2] = positive ? 0 : intensity;
      pixel[3] = 255;
      pixel += Bmp::kBytesPerPixel;
    }
    return;
  }
  const float scale = -1.0f / palette.floor;
  if (scale > 0.0f && std::isfinite(scale)) {
    FoldRuns(row, scale);
  } else {
    FoldLevels(levels, palette.floor);
  }
  palette.colorMap->PixelsAt(columns_.data(), columns_.size(), pixel);
}

void SpectrogramRaster::FoldLevels(const float* levels, float floor) {
  std::fill(columns_.begin(), columns_.end(), 0.0f);
  const float scale = -1.0f / floor;
  std::int32_t previous = 0;
  std::uint32_t bin = 0;
  for (const std::uint32_t end : runEnds_) {
    // A column's first bin comes before the columns leading to it are
    // interpolated, its later bins after.
    const std::int32_t column = columnMap_[bin];
    columns_[column] = std::max(columns_[column], Scaled(levels[bin], scale));
    Interpolate(previous, column);
    previous = column;
    for (++bin; bin < end; ++bin) columns_[column] = std::max(columns_[column], Scaled(levels[bin], scale));
  }
}

const float* SpectrogramRaster::RunLevels(std::uint32_t row) {
  float* runs = runLevels_.data() + static_cast<std::size_t>(row) * 2 * runEnds_.size();
  if (runLevelsValid_[row]) return runs;
  const float* levels = Row(row);
  std::uint32_t bin = 0;
  for (const std::uint32_t end : runEnds_) {
    *runs++ = levels[bin];
    *runs++ = bin + 1 < end ? HighestLevel(levels + bin + 1, end - bin - 1) : -std::numeric_limits<float>::infinity();
    bin = end;
  }
  runLevelsValid_[row] = true;
  return runLevels_.data() + static_cast<std::size_t>(row) * 2 * runEnds_.size();
}

// What folding each bin gives, for a rising scale, from the row's runs: the
// scale keeps the order of levels, so the highest level of a run scales to its
// highest value.
void SpectrogramRaster::FoldRuns(std::uint32_t row, float scale) {
  std::fill(columns_.begin(), columns_.end(), 0.0f);
  const float* runs = RunLevels(row);
  std::int32_t previous = 0;
  for (std::uint32_t run = 0; run < adjacentFrom_; ++run, runs += 2) {
    const std::int32_t column = runColumns_[run];
    columns_[column] = std::max(columns_[column], Scaled(runs[0], scale));
    if (column - previous > 1) Interpolate(previous, column);
    previous = column;
    // A run of one bin has minus infinity for the rest, which scales to 0
    // and changes nothing.
    columns_[column] = std::max(columns_[column], Scaled(runs[1], scale));
  }
  const auto adjacent = static_cast<std::uint32_t>(runColumns_.size()) - adjacentFrom_;
  if (adjacent != 0) ScaleAdjacentRuns(runs, adjacent, scale, columns_.data() + runColumns_[adjacentFrom_]);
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
