#pragma once
// The spectrogram behind a spectrum graph: a ring of the last 1024 spectra
// (8192 bins each, 32 MiB, made once on the heap), filled downwards so the
// newest row is drawn at the top, and the bitmap it is painted into. The
// bitmap's lines are a ring too: new rows paint only themselves above the
// line shown at the top, and the bitmap is drawn in two parts, so that no
// tick moves the picture through memory. A change of scale repaints every
// line.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/graph/Bmp.h"

class ColorMap;
struct GraphAxis;

// How a line turns levels into pixels.
struct SpectrogramPalette {
  // The level at the bottom of the colour scale, below 0 dB.
  float floor = -80.0f;
  ColorMap* colorMap = nullptr;
  // Right minus left: green above 0, red below (for a negative floor the
  // other way round), by magnitude.
  bool difference = false;

  // True when every line it paints is opaque.
  bool Opaque() const;
};

class SpectrogramRaster {
 public:
  static constexpr std::uint32_t kRows = 1024;
  static constexpr std::uint32_t kBins = 8192;

  SpectrogramRaster();
  SpectrogramRaster(const SpectrogramRaster&) = delete;
  SpectrogramRaster& operator=(const SpectrogramRaster&) = delete;

  // Every level of every row; the write row stays.
  void Fill(float level);
  // The row the next spectrum goes to, counted as added since the last
  // painting.
  float* NextRow();
  const float* Row(std::uint32_t row) const {
    return store_ ? store_.get() + static_cast<std::size_t>(row) * kBins : filledRow_.data();
  }
  std::uint32_t WriteRow() const { return writeRow_; }
  std::uint32_t RowsAdded() const { return rowsAdded_; }

  // A new bitmap (not cleared) and column buffer for the size in whole
  // pixels. An opaque bitmap, for a palette that paints only opaque lines, is
  // drawn from its pixels as they are; one with alpha is premultiplied into a
  // copy at every draw.
  void Resize(std::uint32_t width, std::uint32_t height, bool opaque = false);
  // Its lines are stored in ring order: ask PixelShownAt for where a pixel
  // shows.
  Bmp& Bitmap() { return *bitmap_; }
  const Bmp& Bitmap() const { return *bitmap_; }
  // The four bytes of the pixel drawn at `x`, `y` from the top left; null
  // outside the bitmap.
  const std::uint8_t* PixelShownAt(std::uint32_t x, std::uint32_t y) const;
  // The bitmap at the top left of the context, newest line at the top, at
  // the context's alpha.
  void Draw(Grandel::DrawingContext& context);
  // The bitmap column of each bin at `sampleRate`, through the graph's
  // frequency axis over `paneWidth` pixels, always inside the bitmap.
  void BuildColumnMap(const GraphAxis& axis, float paneWidth, float sampleRate);
  std::int32_t ColumnOf(std::uint32_t bin) const { return columnMap_[bin]; }

  // Paints the rows added since the last painting: shifted in, or every
  // line when they fill the bitmap or more.
  void PaintNewRows(const SpectrogramPalette& palette);
  // Every line the store holds rows for, newest at the top.
  void Repaint(const SpectrogramPalette& palette);

 private:
  // Where each run of bins sharing a column ends, for the column map.
  void FindColumnRuns();
  // Paints the line shown `shown` lines from the top from the store's `row`.
  void PaintLine(std::uint32_t shown, std::uint32_t row, const SpectrogramPalette& palette);
  std::uint32_t StoredLine(std::uint32_t shown) const;
  // Each bin on its own, for a floor whose scale does not rise with the level.
  void FoldLevels(const float* levels, float floor);
  // A rising scale takes each run of bins by its first level and the highest
  // of the rest: kept per row, so that a new floor repaints from them.
  void FoldRuns(std::uint32_t row, float scale);
  const float* RunLevels(std::uint32_t row);
  void FoldDifferences(const float* levels, float floor);
  // Columns between two bins' columns more than one apart take the straight
  // line between them.
  void Interpolate(std::int32_t from, std::int32_t to);

  // The rows (32 MiB) are made when the first spectrum arrives: a graph that
  // never shows a spectrogram costs nothing for them. Until then every row
  // holds the level filled, kept once.
  std::unique_ptr<float[]> store_;
  std::vector<float> filledRow_;
  std::uint32_t writeRow_ = 0;
  std::uint32_t rowsAdded_ = 0;
  std::unique_ptr<Bmp> bitmap_;
  // The bitmap line shown at the top.
  std::uint32_t topLine_ = 0;
  std::vector<float> columns_;
  std::vector<std::int32_t> columnMap_;
  std::vector<std::uint32_t> runEnds_;
  // The column of each run.
  std::vector<std::int32_t> runColumns_;
  // From this run to the last, each run's column is one right of the run
  // before's, on a map whose columns never fall; folded four at a time.
  std::uint32_t adjacentFrom_ = 0;
  // Per row, two levels a run (first, highest of the rest), valid while the
  // row and the column map stay as they were folded.
  std::vector<float> runLevels_;
  std::vector<bool> runLevelsValid_;
};
