// EQ handles: the bandwidth bars' spans, bounds and widths written through
// their controller, the band handles bound to their values, their image
// cells and hit rectangles, and Alt-clicks that switch a band.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyzer/framework/ViewInput.h"
#include "analyzer/graph/BandwidthControlPoint.h"
#include "analyzer/graph/FreqGainControlPoint.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/tests/SkinTesting.h"

namespace {

using Grandel::kModifierAlt;
using Grandel::kModifierShift;

// Counts the changes it hears.
class CountingListener : public UIControl {
 public:
  // Keeps the display values in the order they arrive, so a test can check both how many
  // notifications came and what they carried.
  void ValueChanged(Value*, float display) override { heard.push_back(display); }
  std::vector<float> heard;
};

// A 400 × 200 pane over 20 Hz to 20 kHz (log) and -20 to +20 dB.
class EqPane : public ::testing::Test {
 protected:
  EqPane() {
    pane_.PrepareBitmap({0, 0, 400, 200});
    pane_.SetSize(400, 200);
    pane_.xAxis.SetMinimum(20);
    pane_.xAxis.SetMaximum(20000);
    pane_.xAxis.SetLog(true);
    pane_.yAxis.SetMinimum(-20);
    pane_.yAxis.SetMaximum(20);
  }
  // The log axis spreads three decades over 400 pixels: 1000 Hz normalises to log10(1000 / 20) / 3
  // = 0.566 and lies near pixel 226.5.
  float PixelX(float frequency) const { return pane_.xAxis.Normalize(frequency) * 400; }
  // Pixels count downwards while gains grow upwards, hence the subtraction from 1: +6 dB
  // normalises to 26 / 40 = 0.65 and lands on pixel 70, 0 dB on pixel 100.
  float PixelY(float gain) const { return (1 - pane_.yAxis.Normalize(gain)) * 200; }

  // Declared before the pane, so it is constructed first and destroyed last and covers the pane's
  // whole life.
  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
};

// Two bars share one controller, and the references run both ways: each bar is built with the
// controller's address, and the controller gets its two handle pointers in the constructor body,
// before a test binds or moves anything.
class Bandwidth : public EqPane {
 protected:
  Bandwidth() {
    lower_ = new BandwidthControlPoint(&pane_, true, &controller_);
    upper_ = new BandwidthControlPoint(&pane_, false, &controller_);
    pane_.AppendControlPoint(lower_);
    pane_.AppendControlPoint(upper_);
    controller_.lowerHandle = lower_;
    controller_.upperHandle = upper_;
    frequency_.UpdateFromDevice(1000, 0);
    width_.UpdateFromDevice(2.01f, 0);
    // Joins after the starting width is set, so the listener hears only what a test changes.
    width_.AddListener(&widthListener_);
  }
  // The owner's sequence when a band is selected alone.
  void Show() {
    // Binding comes first because the bounds are laid out around the bound frequency, and the bars
    // are then placed from the bound width.
    controller_.Bind(&frequency_, &width_);
    lower_->SetVisible(true);
    upper_->SetVisible(true);
    // The narrowest and widest span in octaves. The tests below expect 0.21 and 3.2, which are the
    // offset plus 0.01 and plus 3.0.
    controller_.SetHandleBounds(controller_.spanOffset + 0.01f, controller_.spanOffset + 3.0f);
    controller_.RefreshFromWidth();
  }
  void Drag(BandwidthControlPoint* bar, float toFrequency) {
    const Rect hit = bar->GetHitRect();
    // Grabs the middle of the hit rectangle, which lies beside the bar's position, and then moves
    // by the pixel distance between the two frequencies instead of to an absolute pixel.
    const Point grab{hit.x + hit.width / 2, 100};
    pane_.MouseDown(grab, 0, false);
    pane_.MouseDragged({grab.x + PixelX(toFrequency) - PixelX(bar->x), 100}, 0);
    pane_.MouseUp(0);
  }

  ValuePreemptiveWithControlPoints frequency_{nullptr, MakeValueID(6, 0, 1, 1)};
  ValuePreemptiveWithControlPoints width_{nullptr, MakeValueID(6, 0, 1, 2)};
  CountingListener widthListener_;
  BandwidthControlPointController controller_{nullptr, nullptr};
  BandwidthControlPoint* lower_;
  BandwidthControlPoint* upper_;
};

TEST_F(Bandwidth, BarsStandSymmetricAroundTheBandAtTheWidthsSpan) {
  EXPECT_FALSE(lower_->visible) << "hidden until a band is selected";
  Show();
  // A width of 2.01 stands for a span of 1.2 octaves, half of it on each side of 1000 Hz: 1000 *
  // 2^-0.6 = 659.75 and 1000 * 2^0.6 = 1515.72.
  EXPECT_NEAR(lower_->x, 659.75f, 0.01f);
  EXPECT_NEAR(upper_->x, 1515.72f, 0.01f);
  EXPECT_NEAR(controller_.WidthFromHandles(), 2.01f, 1e-5f);
  struct Case {
    float width;
    float span;
  };
  // The span shrinks as the width grows. All pairs expected in these tests fit span = 3.21 -
  // width: 3.0 gives 0.21, 0.01 gives 3.2, 2.01 gives 1.2.
  for (const Case& c : {Case{3.0f, 0.21f}, Case{0.01f, 3.2f}}) {
    width_.UpdateFromDeviceAndNotify(c.width, 0);
    controller_.SetHandlesFromWidth(c.width);
    EXPECT_NEAR(std::log2(upper_->x / lower_->x), c.span, 1e-4f) << c.width;
  }
}

TEST_F(Bandwidth, DraggingABarWritesTheWidthClampedToItsRange) {
  Show();
  // 500 Hz is one octave below the band, and the other bar mirrors it at 2000 Hz, so the span is 2
  // octaves and the width 3.21 - 2 = 1.21.
  lower_->MoveTo(500, 0);  // as the pane's drag moves it
  EXPECT_NEAR(width_.GetDisplayValue(), 1.21f, 1e-3f) << "a span of 2 octaves";
  EXPECT_NEAR(upper_->x, 2000, 1) << "the other bar follows";
  // 25 Hz would be more than five octaves below the band. The bar stops at half the widest span,
  // 1.6 octaves or about 330 Hz, which is the smallest width, 0.01.
  lower_->MoveTo(25, 0);
  EXPECT_NEAR(lower_->x, 1000 * std::pow(2.0f, -1.6f), 0.01f) << "stopped at the widest span";
  EXPECT_EQ(width_.GetDisplayValue(), 0.01f);
  // Coming from the other side, 1001 Hz is nearer to the band than half the narrowest span, so the
  // bar stops 0.105 octaves above it.
  upper_->MoveTo(1001, 0);
  EXPECT_EQ(width_.GetDisplayValue(), 3.0f) << "stopped at the narrowest span";
  EXPECT_NEAR(std::log2(upper_->x / lower_->x), 0.21f, 1e-4f);
  // A move giving the current width writes nothing.
  const std::size_t heard = widthListener_.heard.size();
  lower_->MoveTo(lower_->x, 0);
  EXPECT_EQ(widthListener_.heard.size(), heard);
}

TEST_F(Bandwidth, AFrequencyChangeMovesTheBarsAndTheirBounds) {
  Show();
  // The width stays at 2.01, so the bars keep their 1.2 octaves and only the centre moves: 2000 *
  // 2^-0.6 = 1319.5. The bounds must move along, or the next drag would be clamped around the old
  // frequency.
  frequency_.SetFromControlPoint(2000, nullptr);
  EXPECT_NEAR(lower_->x, 1319.5f, 0.1f);
  EXPECT_NEAR(lower_->xMax, 2000 * std::pow(2.0f, -0.105f), 0.1f);
  EXPECT_EQ(lower_->yMin, -20);
  EXPECT_EQ(upper_->yMax, 20);
}

TEST_F(Bandwidth, ABandAtOrBelowZeroHertzWritesNoWidth) {
  Show();
  // The bars stay where they are.
  const float lowerAt = lower_->x;
  // No logarithmic span exists around a frequency that is negative or not a number, so the handles
  // stay put and the width read from them is 0.
  for (float frequency : {-100.0f, std::nanf("")}) {
    frequency_.SetFromControlPoint(frequency, nullptr);
    EXPECT_EQ(lower_->x, lowerAt) << frequency;
    EXPECT_EQ(controller_.WidthFromHandles(), 0) << frequency;
  }
  for (float frequency : {-100.0f, 0.0f, std::nanf("")}) {
    frequency_.UpdateFromDevice(frequency, 0);
    widthListener_.heard.clear();
    // Even a direct move of either bar must leave the width at 2.01 while the band has no usable
    // frequency. Both bars are tried because each can write the width.
    lower_->MoveTo(400, 0);
    upper_->MoveTo(400, 0);
    EXPECT_TRUE(widthListener_.heard.empty()) << frequency;
    EXPECT_EQ(width_.GetDisplayValue(), 2.01f) << frequency;
  }
}

TEST_F(Bandwidth, UnboundBarsOnlyMove) {
  // Bars start hidden, so this one is shown before the drag tries to grab it.
  lower_->SetVisible(true);
  lower_->SetPosition(1000, 0);
  Drag(lower_, 500);
  // Near 500 Hz one pixel spans about 8.6 Hz, so the tolerance is little more than one pixel.
  EXPECT_NEAR(lower_->x, 500, 10) << "the bar's grab centre is beside its position";
  EXPECT_EQ(controller_.WidthFromHandles(), 0);
  Show();
  controller_.Unbind();
  frequency_.SetFromControlPoint(4000, nullptr);
  EXPECT_NEAR(lower_->x, 659.75f, 0.01f) << "no longer listening";
}

TEST_F(Bandwidth, BarsCoverTheirPixelsBesideThePositionAcrossThePane) {
  lower_->SetPosition(1000, 0);
  upper_->SetPosition(1000, 0);
  const float px = PixelX(1000);
  // Both rectangles are 4.5 pixels wide and as tall as the pane, but the lower bar's reaches
  // further left of the position and the upper bar's further right.
  EXPECT_EQ(lower_->GetHitRect(), (Rect{px - 3, 0, 4.5f, 200}));
  EXPECT_EQ(upper_->GetHitRect(), (Rect{px - 2, 0, 4.5f, 200}));
  lower_->color = {1, 0, 0, 1};
  Grandel::testing::TestSurface surface(400, 200);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  lower_->Draw(context);
  const Rect ink = surface.InkBounds();
  EXPECT_EQ(ink.y, 0);
  EXPECT_EQ(ink.height, 200);
  // The ink has to cover at least px - 1.25 to px + 0.25. A strip 1.5 pixels wide can touch three
  // pixel columns, which is why up to 3 are allowed.
  EXPECT_LE(ink.x, px - 1.25f);
  EXPECT_GE(ink.x + ink.width, px + 0.25f);
  EXPECT_LE(ink.width, 3);
}

TEST(HandleHitTests, IncludeEdgesAndNeedArea) {
  struct Case {
    Rect rect;
    Point point;
    bool hit;
  };
  // The right and bottom edges count as inside, so {18, 18} hits a square that starts at 10 and is
  // 8 wide. A width of 0 or a negative height never hits, even for a point on the rectangle's
  // origin edge.
  const Case cases[] = {{{10, 10, 8, 8}, {18, 18}, true},
                        {{10, 10, 8, 8}, {10, 10}, true},
                        {{10, 10, 8, 8}, {18.01f, 12}, false},
                        {{10, 10, 0, 8}, {10, 12}, false},
                        {{10, 10, 8, -1}, {12, 10}, false}};
  for (const Case& c : cases) EXPECT_EQ(HitRectContains(c.rect, c.point), c.hit) << c.point.x << "," << c.point.y;
}

// Image cells in colours: column c of the first row red c*40, of the second
// green c*40; the large strip blue c*40.
class BandHandles : public EqPane {
 protected:
  BandHandles() {
    std::vector<graphtesting::Band> small, large;
    for (int c = 0; c < 6; ++c) {
      // Column c holds (c + 1) * 40, so no column is black: column 0 reads 40, or 0x28, and column
      // 5 reads 240. The small cells use red and the large ones blue, so one pixel tells which
      // strip was drawn.
      small.push_back({c * 8, c * 8 + 8, (c + 1) * 40 / 255.0, 0, 0});
      large.push_back({c * 9, c * 9 + 9, 0, 0, (c + 1) * 40 / 255.0});
    }
    skins_.WriteStrip("NVEQTargets", 48, 8, small);
    skins_.WriteStrip("NVEQTargetsBold", 54, 9, large);
    handle_ = new FreqGainControlPoint(&pane_, 4);
    pane_.AppendControlPoint(handle_);
    // The handle's bounds equal the axis ranges, which is what stops it at -20 when a gain goes
    // below the pane.
    handle_->xMin = 20;
    handle_->xMax = 20000;
    handle_->yMin = -20;
    handle_->yMax = 20;
    frequency_.UpdateFromDevice(1000, 0);
    gain_.UpdateFromDevice(0, 0);
  }
  // The values go before the pane that owns the handle.
  ~BandHandles() override { handle_->Unbind(); }

  graphtesting::TestSkins skins_;
  FreqGainControlPoint* handle_;
  ValuePreemptiveWithControlPoints frequency_{nullptr, MakeValueID(6, 0, 1, 1)};
  ValuePreemptiveWithControlPoints gain_{nullptr, MakeValueID(6, 0, 1, 3)};
  ValuePreemptive enable_{nullptr, MakeValueID(6, 0, 1, 4)};
};

TEST_F(BandHandles, EachBandDrawsItsColumn) {
  // Indexed by band. The order is not that of the bands, and band 6 shares column 1 with band 0.
  const int columns[] = {1, 2, 4, 3, 0, 5, 1};
  for (int band = 0; band < 7; ++band) {
    FreqGainControlPoint handle(&pane_, band);
    EXPECT_EQ(handle.ImageColumn(), columns[band]) << band;
    handle.SetPosition(1000, 0);
    Grandel::testing::TestSurface surface(400, 200);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    handle.Draw(context);
    const Rect hit = handle.GetHitRect();
    // Four pixels into the cell, on row 100, where 0 dB lies. The first row is red in every
    // column, so a red part of 0 shows that it was not used.
    const int red = static_cast<int>((surface.Pixel(static_cast<int>(hit.x + 4), 100) >> 16) & 0xFF);
    EXPECT_EQ(red, 0) << "an unselected handle shows the second row";
  }
}

TEST_F(BandHandles, SelectedSmallHandlesShowTheFirstRowAndLargeOnesLookTheSame) {
  handle_->SetPosition(1000, 0);
  const Rect hit = handle_->GetHitRect();
  EXPECT_EQ(hit.width, 8);
  EXPECT_EQ(hit.x, PixelX(1000) - 4);
  EXPECT_EQ(hit.y, PixelY(0) - 4);
  auto draw = [&]() {
    Grandel::testing::TestSurface surface(400, 200);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    handle_->Draw(context);
    const Rect drawn = handle_->GetHitRect();
    // Rounds to the whole pixel where the image's corner is expected: for the small handle at 1000
    // Hz, 222.53 becomes 223.
    const int x = static_cast<int>(std::trunc(drawn.x + 0.5f));
    const int y = static_cast<int>(std::trunc(drawn.y + 0.5f));
    return std::vector<Gdiplus::ARGB>{surface.Pixel(x + 4, y + 4), surface.Pixel(x, y),
                                      surface.InkBounds().width == 0 ? 0u : 1u};
  };
  handle_->SetSelected(true);
  EXPECT_EQ(draw()[0], 0xFF280000u) << "band 4: column 0, first row";
  handle_->large = true;
  // The large cell is 9 pixels wide, so the rectangle leaves one more pixel on each side, where
  // the shadow shows.
  EXPECT_EQ(handle_->GetHitRect().width, 11);
  const std::vector<Gdiplus::ARGB> selected = draw();
  EXPECT_EQ(selected[0], 0xFF000028u);
  EXPECT_NEAR(static_cast<int>(selected[1] >> 24), 0x80, 1) << "the shadow square's edge";
  handle_->SetSelected(false);
  EXPECT_EQ(draw(), selected);
}

TEST_F(BandHandles, DragsWriteTheValuesAndValueChangesMoveTheHandleOnly) {
  // Bound before the drag, since the pane only moves the handle and the handle passes its new
  // position on to the values.
  handle_->Bind(&frequency_, &gain_, &enable_);
  CountingListener frequencyListener;
  frequency_.AddListener(&frequencyListener);
  handle_->SetPosition(1000, 0);
  pane_.MouseDown({PixelX(1000), PixelY(0)}, 0, false);
  pane_.MouseDragged({PixelX(2000), PixelY(6)}, 0);
  pane_.MouseUp(0);
  EXPECT_NEAR(frequency_.GetDisplayValue(), 2000, 2);
  EXPECT_NEAR(gain_.GetDisplayValue(), 6, 0.01f);
  frequencyListener.heard.clear();
  frequency_.SetFromControlPoint(500, nullptr);
  EXPECT_EQ(handle_->x, 500);
  // The handle stops at its lower bound while the gain keeps -30. Writing the clamped position
  // back would change the value merely because it was displayed.
  gain_.SetFromControlPoint(-30, nullptr);
  EXPECT_EQ(handle_->y, -20) << "within its bounds";
  EXPECT_EQ(frequencyListener.heard, std::vector<float>{500}) << "following the value writes nothing back";
  EXPECT_EQ(gain_.GetDisplayValue(), -30);
  enable_.SetFromControl(0, 0, nullptr);
  EXPECT_TRUE(handle_->disabled);
}

TEST_F(BandHandles, AltClicksSwitchTheBandOffAndOn) {
  handle_->Bind(&frequency_, &gain_, &enable_);
  enable_.UpdateFromDevice(1, 0);
  handle_->SetPosition(1000, 0);
  const Point centre{PixelX(1000), PixelY(0)};
  struct Step {
    int modifiers;
    bool disabled;
    float enable;
  };
  // The steps build on one another. The first Alt-click switches the band off, Alt with Shift and
  // a plain click both leave it off, and only the second pure Alt-click brings it back.
  const Step steps[] = {
      {kModifierAlt, true, 0}, {kModifierAlt | kModifierShift, true, 0}, {0, true, 0}, {kModifierAlt, false, 1}};
  for (const Step& step : steps) {
    pane_.MouseDown(centre, step.modifiers, false);
    pane_.MouseUp(step.modifiers);
    EXPECT_EQ(handle_->disabled, step.disabled) << step.modifiers;
    EXPECT_EQ(enable_.GetDisplayValue(), step.enable) << step.modifiers;
  }
}

TEST_F(BandHandles, UnboundHandlesOnlyMoveAndBoundOnesLetGoAtTheEnd) {
  handle_->SetPosition(1000, 0);
  pane_.MouseDown({PixelX(1000), PixelY(0)}, 0, false);
  pane_.MouseDragged({PixelX(3000), PixelY(0)}, 0);
  EXPECT_NEAR(handle_->x, 3000, 5);
  EXPECT_EQ(frequency_.GetDisplayValue(), 1000);
  {
    FreqGainControlPoint bound(&pane_, 1);
    bound.Bind(&frequency_, &gain_, &enable_);
    // Binding again must replace the first registration, or each change would reach the handle
    // twice.
    bound.Bind(&frequency_, &gain_, &enable_);
    EXPECT_EQ(enable_.GetListenerCount(), 1);
  }
  EXPECT_EQ(enable_.GetListenerCount(), 0);
  // The handle is gone by now, so this change would reach a destroyed listener if its destructor
  // had left it registered.
  frequency_.SetFromControlPoint(700, nullptr);
}

}  // namespace
