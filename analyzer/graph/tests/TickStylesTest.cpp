// Backgrounds and tick styles: pixel centres, the strict plot area, short
// marks on the zero line, bitmap grid bytes, and coordinates that name no
// pixel.

#include "analyzer/graph/TickStyles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/GraphPane.h"
#include "testing/FloatSpecials.h"

namespace {

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;

// gdiplus_ is declared before pane_, so it is constructed first and destroyed last, and is there
// for as long as the pane and its bitmap.
class TickStylesTest : public ::testing::Test {
 protected:
  void Resize(float width, float height) {
    pane_.PrepareBitmap({0, 0, width, height});
    pane_.SetSize(width, height);
  }
  // The surface is 10 pixels larger than the pane each way, so ink just past the right or bottom
  // edge shows up in the bounds instead of being cut off. The parameter is a plain function
  // pointer, so the lambdas passed in cannot capture; they get the pane as an argument.
  Rect InkOf(void (*draw)(GraphPane&, Grandel::DrawingContext&)) {
    Grandel::testing::TestSurface surface(static_cast<int>(pane_.pixelWidth) + 10,
                                          static_cast<int>(pane_.pixelHeight) + 10);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    draw(pane_, context);
    return surface.InkBounds();
  }

  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
};

TEST_F(TickStylesTest, OnlyTicksStrictlyInsideThePlotAreaAreDrawnOnPixelCentres) {
  Resize(400, 100);
  pane_.xAxis.SetMaximum(10);
  // Value 5 of 0 to 10 on 400 pixels is 200, plus half a pixel for the centre; the row is 0.5 of
  // 100 pixels, plus the same half.
  EXPECT_EQ(TickColumn(pane_, 5), 200.5f);
  EXPECT_EQ(TickRow(pane_, 0.5f), 50.5f);
  // The ticks at 0 and 10 lie on the edges; 12 and NaN lie outside.
  pane_.xTicks = {0, 5, 10, 12, kNaN, -kInfinity};
  pane_.SetXTickStyle(new FullLineTickStyle({1, 1, 1, 1}));
  // One column at 200, reaching one row past the pane's height of 100. A tick drawn at 0 or at 10
  // would widen these bounds, so the single rectangle also shows that the edge ticks were left
  // out.
  EXPECT_EQ(InkOf([](GraphPane& pane, Grandel::DrawingContext& context) {
              pane.xTickStyle->DrawXTicks(&pane, pane.xTicks, context);
            }),
            (Rect{200, 0, 1, 101}));
}

TEST_F(TickStylesTest, ShortMarksCrossTheZeroLineOrTheEdgeItIsClampedTo) {
  Resize(400, 200);
  pane_.xAxis.SetMaximum(10);
  pane_.xTicks = {5};
  pane_.SetXTickStyle(new ShortTickStyle({1, 1, 1, 1}));
  struct Case {
    float minimum, maximum;
    Rect ink;
  };
  // A mark reaches 5 pixels to each side of its line. On the bottom edge that is 195 to 205, ten
  // rows; on the top edge the upper half falls off the surface and rows 0 to 4 remain.
  const Case cases[] = {
      {-1, 1, {200, 95, 1, 11}},  // row 100.5, from 95.5 to 105.5
      {1, 2, {200, 195, 1, 10}},  // zero lies below: the marks straddle the bottom edge at 200
      {-2, -1, {200, 0, 1, 5}},   // zero lies above: the top edge
  };
  for (const Case& c : cases) {
    pane_.yAxis.SetMinimum(c.minimum);
    pane_.yAxis.SetMaximum(c.maximum);
    EXPECT_EQ(InkOf([](GraphPane& pane, Grandel::DrawingContext& context) {
                pane.xTickStyle->DrawXTicks(&pane, pane.xTicks, context);
              }),
              c.ink)
        << c.minimum;
  }
}

struct Pixel {
  int blue, green, red, alpha;
  bool operator==(const Pixel&) const = default;
};

// Rows are packed without padding, four bytes a pixel in the order blue, green, red, alpha. On a
// 40 wide bitmap pixel (20, 19) starts at byte (19 * 40 + 20) * 4 = 3120. Nothing checks the
// range, so x and y must lie inside the bitmap.
Pixel PixelAt(const Bmp& bitmap, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = bitmap.Pixels() + (static_cast<std::size_t>(y) * bitmap.Width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(TickStylesTest, BitmapGridLinesWriteTheirBytesOnePixelWide) {
  Resize(40, 20);
  pane_.xAxis.SetMaximum(4);
  struct Case {
    bool opaque;
    Pixel line;
  };
  // Alpha 0.3 is 76.5 of 255, cut to 76. In the opaque bitmap the colour bytes carry the scaled
  // value too; in the other they stay at 255 and only the alpha byte holds the 0.3.
  const Case cases[] = {{true, {76, 76, 76, 76}}, {false, {255, 255, 255, 76}}};
  for (const Case& c : cases) {
    Bmp bitmap(40, 20, c.opaque);
    std::memset(bitmap.Pixels(), 0, bitmap.ByteCount());
    FullLineTickBitmapStyle style({1, 1, 1, 0.3f});
    // Tick 2 of 0 to 4 falls on column 20 of 40, and tick 0.5 below on row 10 of 20. The checks
    // read both ends of each line and a pixel right beside it, which must stay zero.
    style.DrawXTicksIntoBitmap(&pane_, {2}, &bitmap);
    style.DrawYTicksIntoBitmap(&pane_, {0.5f}, &bitmap);
    EXPECT_EQ(PixelAt(bitmap, 20, 0), c.line);
    EXPECT_EQ(PixelAt(bitmap, 20, 19), c.line);
    EXPECT_EQ(PixelAt(bitmap, 21, 5), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(bitmap, 0, 10), c.line);
    EXPECT_EQ(PixelAt(bitmap, 39, 10), c.line);
    EXPECT_EQ(PixelAt(bitmap, 5, 11), (Pixel{0, 0, 0, 0}));
  }
}

TEST_F(TickStylesTest, BitmapTicksOnAxesThatNameNoPixelWriteNothing) {
  Resize(40, 20);
  struct Case {
    const char* what;
    float xMinimum, xMaximum, yMinimum, yMaximum;
    std::vector<float> ticks;
  };
  // Equal bounds leave a range of zero to divide by. A tick of 3e9 on 40 pixels gives 1.2e11, too
  // large for a 32-bit integer, and converting such a float, or NaN, to an integer is undefined in
  // C++, so these coordinates have to be dropped before any conversion.
  const Case cases[] = {
      {"equal bounds", 1, 1, 1, 1, {1}},
      {"NaN bound", kNaN, 1, 0, kNaN, {0.5f}},
      {"equal vertical bounds", 0, 1, 1, 1, {0.5f}},
      {"ticks past any pixel", 0, 1, 0, 1, {1e38f, -1e38f, 3e9f}},
      {"infinite tick", 0, 1, 0, 1, {kInfinity, -kInfinity, kNaN}},
  };
  for (const Case& c : cases) {
    pane_.xAxis.SetMinimum(c.xMinimum);
    pane_.xAxis.SetMaximum(c.xMaximum);
    pane_.yAxis.SetMinimum(c.yMinimum);
    pane_.yAxis.SetMaximum(c.yMaximum);
    Bmp bitmap(40, 20, true);
    std::memset(bitmap.Pixels(), 0, bitmap.ByteCount());
    FullLineTickBitmapStyle style({1, 1, 1, 1});
    style.DrawXTicksIntoBitmap(&pane_, c.ticks, &bitmap);
    style.DrawYTicksIntoBitmap(&pane_, c.ticks, &bitmap);
    // The bitmap starts zeroed, so a single byte written anywhere, colour or alpha, makes the
    // count differ from 0.
    std::size_t lit = 0;
    for (std::size_t i = 0; i < bitmap.ByteCount(); ++i) lit += bitmap.Pixels()[i] != 0;
    EXPECT_EQ(lit, 0u) << c.what;
  }
}

TEST_F(TickStylesTest, BackgroundsFillThePaneOrItsBitmap) {
  Resize(4, 2);
  struct Case {
    Color colour;
    Pixel pixel;
  };
  // Opaque black is expected to leave an alpha byte of 0, while 0.999 gives 254.7, cut to 254.
  const Case cases[] = {{{0, 0, 0, 1}, {0, 0, 0, 0}}, {{0, 0, 0, 0.999f}, {0, 0, 0, 254}}};
  for (const Case& c : cases) {
    Bmp bitmap(4, 2, true);
    // One expected pixel is all zeros, so the bitmap is filled with another value first; a fill
    // that wrote nothing would otherwise pass.
    std::memset(bitmap.Pixels(), 0x55, bitmap.ByteCount());
    SolidGraphBitmapBkgd(c.colour).DrawIntoBitmap(&pane_, &bitmap);
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(bitmap, x, 1), c.pixel);
  }
  // Without a bitmap the call must simply return; there is no result to compare.
  SolidGraphBitmapBkgd(Color{1, 1, 1, 1}).DrawIntoBitmap(&pane_, nullptr);

  struct Feature {
    GraphBkgd* background;
    bool transparent;
  };
  const Feature features[] = {{new TransparentGraphBkgd, true},
                              {new SolidGraphBkgd({0, 0, 0, 1}), false},
                              {new SolidGraphBitmapBkgd({0, 0, 0, 1}), false}};
  for (const Feature& f : features) {
    pane_.SetBackground(f.background);
    // The pane's answer changes with its current background: it asks for the resize note with the
    // transparent one and not with either solid one.
    EXPECT_EQ(pane_.SupportsFeature(Grandel::kFeatureResizeNote), f.transparent);
  }
}

}  // namespace
