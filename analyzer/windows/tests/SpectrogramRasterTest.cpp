// The spectrogram's ring of rows and its painting: where rows go, how new
// lines scroll in and when the bitmap is repainted, how it is drawn across
// the end of its ring of lines, the colour scale of the floor, the
// difference colours, and columns that stay inside the bitmap.

#include "analyzer/windows/SpectrogramRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/GraphAxis.h"
#include "testing/FloatSpecials.h"

namespace {

using tessaro_testing::kNaN;

struct RasterPixel {
  std::uint8_t blue, green, red, alpha;
  bool operator==(const RasterPixel&) const = default;
};

class Raster : public ::testing::Test {
 protected:
  // A linear axis of 0 to 8192 Hz over `width` pixels at 16384 Hz: bin k
  // is k Hz.
  void Size(std::uint32_t width, std::uint32_t height, bool opaque = false) {
    raster_.Resize(width, height, opaque);
    axis_.SetMinimum(0);
    axis_.SetMaximum(8192);
    raster_.BuildColumnMap(axis_, static_cast<float>(width), 16384.0f);
  }
  // A row of one level everywhere.
  float* AddRow(float level) {
    float* row = raster_.NextRow();
    std::fill_n(row, SpectrogramRaster::kBins, level);
    return row;
  }
  RasterPixel At(std::uint32_t x, std::uint32_t y) const {
    RasterPixel pixel{};
    std::memcpy(&pixel, raster_.PixelShownAt(x, y), 4);
    return pixel;
  }
  // The grey map's alpha is the scaled level.
  std::uint8_t AlphaAt(std::uint32_t x, std::uint32_t y) const { return At(x, y).alpha; }
  RasterPixel Mapped(float v) {
    RasterPixel pixel{};
    grey_.BytesAt(v, &pixel.red, &pixel.green, &pixel.blue, &pixel.alpha);
    return pixel;
  }

  Grandel::UsesGdiPlus gdiplus_;
  SpectrogramRaster raster_;
  GraphAxis axis_;
  SimpleColorMap grey_{{1, 1, 1, 1}};
  SpectrogramPalette palette_{-80.0f, &grey_, false};
};

// The rows are made only when the first spectrum arrives: before that, and
// in every row the first spectrum leaves alone, they hold what was filled,
// and a repaint paints that level.
TEST_F(Raster, RowsFilledBeforeTheFirstSpectrumKeepTheirLevel) {
  Size(16, 4);
  raster_.Fill(-40.0f);
  for (std::uint32_t row : {0u, 511u, 1023u}) EXPECT_EQ(raster_.Row(row)[4000], -40.0f) << row;
  raster_.Repaint(palette_);
  EXPECT_EQ(At(3, 2), Mapped(0.5f));

  AddRow(-10.0f);
  EXPECT_EQ(raster_.Row(raster_.WriteRow())[4000], -10.0f);
  for (std::uint32_t row : {0u, 511u, 1022u}) EXPECT_EQ(raster_.Row(row)[4000], -40.0f) << row;
  raster_.Fill(-80.0f);
  for (std::uint32_t row : {0u, 1023u}) EXPECT_EQ(raster_.Row(row)[0], -80.0f) << row;
}

TEST_F(Raster, RowsFillTheRingDownwardsAndWrap) {
  EXPECT_EQ(raster_.WriteRow(), 0u);
  std::vector<std::uint32_t> rows;
  for (int i = 0; i < 1025; ++i) {
    float* row = raster_.NextRow();
    rows.push_back(raster_.WriteRow());
    EXPECT_EQ(row, raster_.Row(raster_.WriteRow()));
  }
  EXPECT_EQ(rows[0], 1023u);
  EXPECT_EQ(rows[1], 1022u);
  EXPECT_EQ(rows[1023], 0u);
  EXPECT_EQ(rows[1024], 1023u);
  EXPECT_EQ(raster_.RowsAdded(), 1025u);
}

TEST_F(Raster, NewRowsShiftInAtTheTopAndAFullBitmapIsRepainted) {
  Size(4, 40);
  raster_.Fill(-80.0f);
  raster_.Repaint(palette_);
  // Levels from -80 (row added first) up: the newest row is the top line.
  for (int i = 0; i < 3; ++i) AddRow(-80.0f + 20.0f * static_cast<float>(i + 1));
  raster_.PaintNewRows(palette_);
  EXPECT_EQ(raster_.RowsAdded(), 0u);
  EXPECT_EQ(At(0, 0), Mapped(0.75f));
  EXPECT_EQ(At(0, 1), Mapped(0.5f));
  EXPECT_EQ(At(0, 2), Mapped(0.25f));
  EXPECT_EQ(At(0, 3), Mapped(0.0f));

  // 50 rows on 40 lines: every line is painted from the store, none shifted.
  for (int i = 0; i < 50; ++i) AddRow(-2.0f * static_cast<float>(i));
  raster_.PaintNewRows(palette_);
  EXPECT_EQ(raster_.RowsAdded(), 0u);
  for (std::uint32_t line = 0; line < 40; ++line) {
    const float level = -2.0f * static_cast<float>(49 - line);
    EXPECT_EQ(At(3, line), Mapped(std::max(level * (-1.0f / -80.0f) + 1.0f, 0.0f))) << line;
  }
}

// Lines scroll in over the end of the bitmap's ring of lines: drawn, the
// newest is at the top and the rest follow in the order they came, and an
// opaque bitmap's two parts cover a surface without clearing it first.
TEST_F(Raster, TheDrawingShowsTheLinesInTheirOrderAcrossTheEndOfTheRing) {
  constexpr std::uint32_t kWidth = 3;
  constexpr std::uint32_t kHeight = 5;
  Size(kWidth, kHeight, true);
  palette_.difference = true;
  palette_.floor = -100.0f;
  raster_.Fill(0.0f);
  raster_.Repaint(palette_);
  // Row k has level -10 k: green k × 25.5. 3 + 4 rows on 5 lines wrap once.
  std::uint32_t added = 0;
  for (std::uint32_t batch : {3u, 4u}) {
    for (std::uint32_t i = 0; i < batch; ++i) AddRow(-10.0f * static_cast<float>(++added));
    raster_.PaintNewRows(palette_);
  }
  Grandel::testing::TestSurface surface(kWidth, kHeight);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  context.StartCoverage({0, 0, kWidth, kHeight});
  raster_.Draw(context);
  EXPECT_TRUE(context.CoversSurface());
  for (std::uint32_t line = 0; line < kHeight; ++line) {
    const auto green = static_cast<std::uint32_t>(static_cast<float>(added - line) * 0.1f * 255.0f);
    EXPECT_EQ(At(1, line).green, green) << line;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      EXPECT_EQ(surface.Pixel(static_cast<int>(x), static_cast<int>(line)), 0xFF000000u | green << 8)
          << x << ", " << line;
    }
  }
}

TEST_F(Raster, ABitmapTallerThanTheStorePaintsOnlyItsFirst1024Lines) {
  Size(2, 1100);
  raster_.Bitmap().Fill({0, 0, 1, 1});
  raster_.Fill(0.0f);
  raster_.Repaint(palette_);
  EXPECT_EQ(At(1, 1023), Mapped(1.0f));
  EXPECT_EQ(At(1, 1024), (RasterPixel{255, 0, 0, 255}));
  EXPECT_EQ(At(1, 1099), (RasterPixel{255, 0, 0, 255}));
}

TEST_F(Raster, TheFloorScalesLevelsOntoTheColourMap) {
  Size(8, 4);
  struct Case {
    float floor, level, v;
  };
  const Case cases[] = {
      {-80, 0, 1}, {-80, -40, 0.5f}, {-80, -80, 0}, {-80, -120, 0}, {-80, 12, 1}, {-40, -20, 0.5f}, {-80, kNaN, 0},
  };
  for (const Case& c : cases) {
    palette_.floor = c.floor;
    AddRow(c.level);
    raster_.PaintNewRows(palette_);
    EXPECT_EQ(At(5, 0), Mapped(c.v)) << c.floor << " " << c.level;
  }
}

TEST_F(Raster, DifferencesAreGreenAndRedByTheirSign) {
  Size(4, 4);
  palette_.difference = true;
  palette_.floor = -24.0f;
  struct Case {
    float level;
    RasterPixel pixel;
  };
  const Case cases[] = {
      {-12, {0, 127, 0, 255}},                           // v = 0.5
      {12, {0, 0, 127, 255}},  {-48, {0, 255, 0, 255}},  // limited to 1
      {0, {0, 0, 0, 255}},     {kNaN, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    AddRow(c.level);
    raster_.PaintNewRows(palette_);
    EXPECT_EQ(At(2, 0), c.pixel) << c.level;
  }
}

TEST_F(Raster, ColumnsBetweenBinsAreInterpolatedAndLoudestWins) {
  // 0 to 8 Hz over 8 pixels: bins 0..8 each a column, then all on the last.
  raster_.Resize(8, 1);
  axis_.SetMinimum(0);
  axis_.SetMaximum(16);
  raster_.BuildColumnMap(axis_, 8, 16384.0f);
  EXPECT_EQ(raster_.ColumnOf(2), 1);
  EXPECT_EQ(raster_.ColumnOf(3), 1);
  EXPECT_EQ(raster_.ColumnOf(4), 2);
  EXPECT_EQ(raster_.ColumnOf(8191), 7);
  float* row = AddRow(-80.0f);
  row[3] = 0.0f;  // column 1 takes the louder of bins 2 and 3
  raster_.PaintNewRows(palette_);
  EXPECT_EQ(At(1, 0), Mapped(1.0f));
  EXPECT_EQ(At(2, 0), Mapped(0.0f));

  // 0 to 2 Hz over 8 pixels: bins 0 and 1 lie 4 columns apart, and the
  // columns between them take the straight line.
  raster_.Resize(8, 1);
  axis_.SetMaximum(2);
  raster_.BuildColumnMap(axis_, 8, 16384.0f);
  EXPECT_EQ(raster_.ColumnOf(1), 4);
  row = AddRow(-80.0f);
  row[0] = 0.0f;
  raster_.PaintNewRows(palette_);
  EXPECT_EQ(At(0, 0), Mapped(1.0f));
  EXPECT_EQ(At(2, 0), Mapped(0.5f));
  EXPECT_EQ(At(4, 0), Mapped(0.0f));
}

TEST_F(Raster, EveryColumnLiesInsideTheBitmap) {
  GraphAxis log;
  log.SetMinimum(1000);
  log.SetMaximum(2000);
  log.SetLog(true);
  for (std::uint32_t width : {0u, 1u, 7u}) {
    raster_.Resize(width, 3);
    raster_.BuildColumnMap(log, static_cast<float>(width), 48000.0f);
    for (std::uint32_t bin = 0; bin < SpectrogramRaster::kBins; ++bin) {
      ASSERT_GE(raster_.ColumnOf(bin), 0) << width << " bin " << bin;
      ASSERT_LE(raster_.ColumnOf(bin), width == 0 ? 0 : static_cast<std::int32_t>(width) - 1) << bin;
    }
    AddRow(0.0f);
    raster_.PaintNewRows(palette_);
  }
  // Not a number anywhere on the axis: column 0.
  GraphAxis broken;
  broken.SetMinimum(kNaN);
  raster_.Resize(5, 1);
  raster_.BuildColumnMap(broken, 5, 48000.0f);
  for (std::uint32_t bin = 0; bin < SpectrogramRaster::kBins; bin += 1000) EXPECT_EQ(raster_.ColumnOf(bin), 0);
}

// Each line the plain way, bin by bin: the level through the floor's scale
// (not a number as nothing), the loudest per column, and the columns a bin's
// jump passes over on the straight line from the previous bin's column.
std::vector<RasterPixel> FoldedBinByBin(const SpectrogramRaster& raster, const float* levels, std::uint32_t width,
                                        float floor, ColorMap& map) {
  std::vector<float> columns(width, 0.0f);
  std::int32_t previous = 0;
  for (std::uint32_t bin = 0; bin < SpectrogramRaster::kBins; ++bin) {
    float v = levels[bin] * (-1.0f / floor) + 1.0f;
    if (!(v > 0.0f)) v = 0.0f;
    v = std::min(v, 1.0f);
    const std::int32_t column = raster.ColumnOf(bin);
    columns[column] = std::max(columns[column], v);
    const std::int32_t span = column - previous;
    for (std::int32_t i = 1; i < span; ++i) {
      columns[previous + i] =
          columns[previous] + (columns[column] - columns[previous]) / static_cast<float>(span) * static_cast<float>(i);
    }
    previous = column;
  }
  std::vector<RasterPixel> pixels;
  for (float v : columns) {
    RasterPixel pixel{};
    map.BytesAt(v, &pixel.red, &pixel.green, &pixel.blue, &pixel.alpha);
    pixels.push_back(pixel);
  }
  return pixels;
}

// Reproducible numbers from 0 to 1.
class Uniform {
 public:
  explicit Uniform(std::uint32_t seed) : seed_(seed) {}
  float operator()() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return static_cast<float>(seed_ >> 8) / 16777216.0f;
  }

 private:
  std::uint32_t seed_;
};

// The real graph's frequency axis.
GraphAxis LogFrequencyAxis() {
  GraphAxis axis;
  axis.SetMinimum(10);
  axis.SetMaximum(24000);
  axis.SetLog(true);
  return axis;
}

TEST_F(Raster, LinesMatchTheBinByBinFoldOnEveryPixel) {
  // Levels around the floor with the odd loud bin, silent stretch, and
  // values that are not numbers or infinite, over the real graph's axis.
  Uniform next(12345);
  GraphAxis log = LogFrequencyAxis();
  GraphAxis linear;
  linear.SetMinimum(2000);
  linear.SetMaximum(5000);
  JetColorMap4 jet;
  const float special[] = {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0,
                           -144.0f};
  constexpr std::uint32_t kLines = 6;
  for (const GraphAxis* axis : {&log, &linear}) {
    for (std::uint32_t width : {727u, 1600u, 13u}) {
      for (float floor : {-80.0f, -1.0f, -144.0f}) {
        for (ColorMap* map : {static_cast<ColorMap*>(&jet), static_cast<ColorMap*>(&grey_)}) {
          raster_.Resize(width, kLines);
          raster_.BuildColumnMap(*axis, static_cast<float>(width), 48000.0f);
          for (std::uint32_t line = 0; line < kLines; ++line) {
            float* row = raster_.NextRow();
            for (std::uint32_t bin = 0; bin < SpectrogramRaster::kBins; ++bin) {
              const float r = next();
              row[bin] = r < 0.02f ? special[bin % 5] : (line == 3 ? -200.0f : -160.0f * next() + 10.0f);
            }
          }
          const SpectrogramPalette palette{floor, map, false};
          raster_.Repaint(palette);
          for (std::uint32_t line = 0; line < kLines; ++line) {
            const std::vector<RasterPixel> expected = FoldedBinByBin(
                raster_, raster_.Row((raster_.WriteRow() + line) % SpectrogramRaster::kRows), width, floor, *map);
            for (std::uint32_t x = 0; x < width; ++x) {
              ASSERT_EQ(At(x, line), expected[x]) << "width " << width << " floor " << floor << " line " << line
                                                  << " column " << x;
            }
          }
        }
      }
    }
  }
}

TEST_F(Raster, ANewFloorRepaintsEveryLineAsTheBinByBinFoldDoes) {
  // The second and third floors repaint from what the first painting kept of
  // each row; a row written since is folded anew.
  Uniform next(777);
  GraphAxis log = LogFrequencyAxis();
  constexpr std::uint32_t kWidth = 911;
  constexpr std::uint32_t kLines = 5;
  raster_.Resize(kWidth, kLines);
  raster_.BuildColumnMap(log, static_cast<float>(kWidth), 48000.0f);
  auto addRow = [&] {
    float* row = raster_.NextRow();
    for (std::uint32_t bin = 0; bin < SpectrogramRaster::kBins; ++bin) {
      row[bin] = next() < 0.02f ? kNaN : -150.0f * next();
    }
  };
  for (std::uint32_t line = 0; line < kLines; ++line) addRow();
  raster_.Repaint({-80.0f, &grey_, false});
  for (const float floor : {-30.0f, -120.0f}) {
    if (floor == -120.0f) addRow();
    raster_.Repaint({floor, &grey_, false});
    for (std::uint32_t line = 0; line < kLines; ++line) {
      const std::vector<RasterPixel> expected = FoldedBinByBin(
          raster_, raster_.Row((raster_.WriteRow() + line) % SpectrogramRaster::kRows), kWidth, floor, grey_);
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        ASSERT_EQ(At(x, line), expected[x]) << "floor " << floor << " line " << line << " column " << x;
      }
    }
  }
}

}  // namespace
