// The level meters' holds and their reset on the test clock, their bars and
// marks as drawn, the correlation bar (none for a silent input), and the
// trigger lamp's frames.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/tests/SkinTesting.h"
#include "analyzer/windows/CorrelationLevelMeter.h"
#include "analyzer/windows/ScopeLevelMeter.h"
#include "analyzer/windows/TriggerIndicatorLight.h"
#include "analyzer/windows/tests/FakeDevice.h"
#include "platform/clock/TestClock.h"
#include "testing/FloatSpecials.h"

namespace {

// Drives the meters and the trigger lamp with chosen levels and states, then checks their held
// marks, redraw requests and drawn pixels. The fixture supplies a pane whose axes turn levels into
// pixels, a FakeDevice whose global 3 resets the marks, and a test clock that moves only when told
// to, so the fall of the marks is repeatable. Drawing goes to a TestSurface, where anything but
// opaque black counts as ink.
constexpr Gdiplus::ARGB kBlack = 0xFF000000;
using tessaro_testing::kNaN;

// Counts the redraws a meter asks for.
template <typename Meter>
class Counted : public Meter {
 public:
  // Passes the request on after counting it, so the meter behaves as it would without the counter.
  void Invalidate() override {
    ++invalidations;
    Meter::Invalidate();
  }
  int invalidations = 0;
};

// A level pane 100 pixels high over -1..1, 200 wide over -1..1, and the test
// clock as the process clock.
class Meters : public ::testing::Test {
 protected:
  Meters() {
    pane_.PrepareBitmap({0, 0, 200, 100});
    pane_.SetSize(200, 100);
    for (GraphAxis* axis : {&pane_.xAxis, &pane_.yAxis}) {
      axis->SetMinimum(-1);
      axis->SetMaximum(1);
    }
  }
  Value* Reset() { return device_.GetGlobalValue(3); }
  void Later() { clock_.AdvanceMilliseconds(20); }

  // Members are destroyed in reverse order, so the clock outlives its use as the process clock,
  // and GDI+ outlives the pane and its bitmap.
  platform::TestClock clock_{100 * platform::kTicksPerSecond};
  platform::ScopedProcessClock useClock_{clock_};
  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
  windowstesting::FakeDevice device_;
};

TEST_F(Meters, BoundToTheResetValueHoldTheExtremesUntilItChanges) {
  Counted<ScopeLevelMeter> meter;
  meter.AttachResetValue(Reset());
  // A hold time of -1 means that the marks stay until the reset value changes; an unbound meter
  // reports 0.
  EXPECT_EQ(meter.HoldTime(), -1.0);
  struct Block {
    float min, max;
    float heldMin, heldMax;
  };
  // Each side is held on its own: the third block raises the maximum to 0.8 while the minimum
  // stays at -0.5.
  const Block blocks[] = {{-0.5f, 0.25f, -0.5f, 0.25f},
                          {0, 0, -0.5f, 0.25f},  // silence leaves the marks
                          {-0.2f, 0.8f, -0.5f, 0.8f},
                          {-0.1f, 0.1f, -0.5f, 0.8f}};
  for (const Block& block : blocks) {
    meter.SetLevels(block.min, block.max, &pane_);
    EXPECT_EQ(meter.HeldMinimum(), block.heldMin) << block.min;
    EXPECT_EQ(meter.HeldMaximum(), block.heldMax) << block.max;
    // A whole minute between blocks shows that time alone does not lower a bound meter's marks.
    clock_.Advance(60 * platform::kTicksPerSecond);
  }
  const int before = meter.invalidations;
  Reset()->UpdateFromDeviceAndNotify(1, 0);
  EXPECT_EQ(meter.HeldMinimum(), 0);
  EXPECT_EQ(meter.HeldMaximum(), 0);
  EXPECT_GT(meter.invalidations, before);
  // After the reset the marks start afresh, so this quiet block sets them although louder ones
  // came before.
  meter.SetLevels(-0.1f, 0.1f, &pane_);
  EXPECT_EQ(meter.HeldMinimum(), -0.1f);
  EXPECT_EQ(meter.HeldMaximum(), 0.1f);

  // Released, the value no longer reaches it.
  meter.ReleaseResetValue();
  EXPECT_EQ(Reset()->GetListenerCount(), 0);
  Reset()->UpdateFromDeviceAndNotify(2, 0);
  EXPECT_EQ(meter.HeldMaximum(), 0.1f);
}

TEST_F(Meters, UnboundFallBackAfterEveryBlock) {
  ScopeLevelMeter meter;
  EXPECT_EQ(meter.HoldTime(), 0.0);
  struct Block {
    float min, max;
    float heldMin, heldMax;
  };
  // Silence moves each mark 0.05 towards zero per block, 20 ms apart, and stops there. A block
  // with signal takes over at once: in the fourth the marks go from 0.4 straight to 0.1.
  const Block blocks[] = {{-0.5f, 0.5f, -0.5f, 0.5f},
                          {0, 0, -0.45f, 0.45f},
                          {0, 0, -0.4f, 0.4f},
                          {-0.1f, 0.1f, -0.1f, 0.1f},
                          {0, 0, -0.05f, 0.05f},
                          {0, 0, 0, 0},
                          {0, 0, 0, 0}};
  for (const Block& block : blocks) {
    Later();
    meter.SetLevels(block.min, block.max, &pane_);
    // Repeated steps of 0.05 are not exact in floating point, hence the tolerance.
    EXPECT_NEAR(meter.HeldMinimum(), block.heldMin, 1e-6) << block.min;
    EXPECT_NEAR(meter.HeldMaximum(), block.heldMax, 1e-6) << block.max;
  }
  // Within the same instant nothing falls back.
  meter.SetLevels(-0.5f, 0.5f, &pane_);
  // The clock has not moved since the block before, so the silence leaves the mark at 0.5.
  meter.SetLevels(0, 0, &pane_);
  EXPECT_EQ(meter.HeldMaximum(), 0.5f);
}

TEST_F(Meters, MapLevelsThroughTheirPanesAxis) {
  ScopeLevelMeter vertical;
  ScopeLevelMeterHorizontal horizontal;
  EXPECT_EQ(vertical.LevelToPixel(nullptr, 0.5f), 0);
  EXPECT_EQ(horizontal.LevelToPixel(nullptr, 0.5f), 0);
  // 0.5 lies three quarters up the range from -1 to 1. Rows count downwards, so it lands at a
  // quarter of 100, while the horizontal meter gets three quarters of 200.
  EXPECT_FLOAT_EQ(vertical.LevelToPixel(&pane_, 0.5f), 25);
  EXPECT_FLOAT_EQ(vertical.LevelToPixel(&pane_, -1), 100);
  EXPECT_FLOAT_EQ(horizontal.LevelToPixel(&pane_, 0.5f), 150);
}

// The columns (rows, for a horizontal meter) in which a meter drew anything
// but black.
std::vector<int> InkedLines(const Grandel::testing::TestSurface& surface, int across, int along, bool columns) {
  // Lines are gathered in ascending order, so front() is the outermost inked column or row.
  std::vector<int> inked;
  for (int line = 0; line < across; ++line) {
    for (int step = 0; step < along; ++step) {
      const Gdiplus::ARGB pixel = columns ? surface.Pixel(line, step) : surface.Pixel(step, line);
      if (pixel != kBlack) {
        inked.push_back(line);
        break;
      }
    }
  }
  return inked;
}

TEST_F(Meters, DrawTheBarAndTheHeldMarksOnlyWhileHolding) {
  for (bool bound : {true, false}) {
    ScopeLevelMeter meter;
    meter.SetSize(6, 100);
    meter.SetColor({1, 0, 0, 1});
    if (bound) meter.AttachResetValue(Reset());
    Later();
    meter.SetLevels(-0.5f, 0.5f, &pane_);
    Grandel::testing::TestSurface surface(6, 100);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    meter.Draw(context);
    // A surface nobody drew on reads as transparent 0, so opaque black here means that the meter
    // painted its background.
    EXPECT_EQ(surface.Pixel(0, 0), kBlack);
    // Levels of -0.5 and 0.5 span rows 25 to 75, so row 50 is inside the bar and rows 10 and 90
    // are outside.
    EXPECT_NE(surface.Pixel(3, 50), kBlack) << "the bar";
    EXPECT_EQ(surface.Pixel(3, 10), kBlack) << "the bar ends at the maximum";
    EXPECT_EQ(surface.Pixel(3, 90), kBlack) << "the bar ends at the minimum";
    const std::vector<int> columns = InkedLines(surface, 6, 100, true);
    // The marks reach one column further out than the bar, so the first inked column tells whether
    // they were drawn.
    if (bound) {
      EXPECT_EQ(columns.front(), 1) << "held marks from 1 to 5";
    } else {
      EXPECT_EQ(columns.front(), 2) << "the bar alone";
    }
  }
}

TEST_F(Meters, HorizontalOnesLieAlongTheirPane) {
  ScopeLevelMeterHorizontal meter;
  meter.SetSize(200, 6);
  meter.SetColor({0, 1, 0, 1});
  meter.AttachResetValue(Reset());
  meter.SetLevels(-0.5f, 0.5f, &pane_);
  Grandel::testing::TestSurface surface(200, 6);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  meter.Draw(context);
  // The bar runs from column 50 to 150 here, which leaves columns 30 and 170 black.
  EXPECT_NE(surface.Pixel(100, 3), kBlack);
  EXPECT_EQ(surface.Pixel(30, 3), kBlack);
  EXPECT_EQ(surface.Pixel(170, 3), kBlack);
  EXPECT_EQ(InkedLines(surface, 6, 200, false).front(), 1);
}

// The rows of column 3 that the correlation bar lit.
std::vector<int> BarRows(float value) {
  CorrelationLevelMeter meter;
  meter.SetSize(6, 100);
  meter.color = {0.54f, 0.86f, 0.96f, 1};
  meter.value = value;
  Grandel::testing::TestSurface surface(6, 100);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  meter.Draw(context);
  std::vector<int> rows;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 6; ++x) {
      // The bar is two columns wide, so the other four have to stay black for whatever value is
      // given.
      if (x != 2 && x != 3) {
        EXPECT_EQ(surface.Pixel(x, y), kBlack) << value << " " << x << "," << y;
      }
    }
    if (surface.Pixel(3, y) != kBlack) rows.push_back(y);
  }
  // Checked for NaN and infinity too: the end row must stay finite even when no bar is drawn.
  EXPECT_TRUE(std::isfinite(meter.BarEndRow()));
  return rows;
}

TEST(CorrelationMeter, DrawsFromItsMiddleToTheCorrelationAndNothingForNaN) {
  Grandel::UsesGdiPlus gdiplus;
  const std::vector<int> up = BarRows(1.0f);
  // Stops the test on an empty result, since front() and back() need at least one row.
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up.front(), 0);
  EXPECT_NEAR(up.back(), 50, 1);
  const std::vector<int> down = BarRows(-1.0f);
  ASSERT_FALSE(down.empty());
  EXPECT_NEAR(down.front(), 50, 1);
  EXPECT_EQ(down.back(), 99);
  const std::vector<int> half = BarRows(0.5f);
  ASSERT_FALSE(half.empty());
  // Half of the 50 rows above the middle are lit, so the bar starts near row 25.
  EXPECT_NEAR(half.front(), 25, 1) << "a quarter of the meter below its top";
  EXPECT_TRUE(BarRows(kNaN).empty()) << "a silent input has no correlation";
  // Infinity is not clamped to a full bar; like NaN it draws nothing.
  EXPECT_TRUE(BarRows(std::numeric_limits<float>::infinity()).empty());
}

TEST(TriggerLamp, ShowsOneFramePerStateAndRedrawsOnlyOnAChange) {
  graphtesting::TestSkins skins;
  // Three frames of nine columns each: red, yellow and green for states 0, 1 and 2. States outside
  // that range, such as 7 and -1, fall back to the first.
  skins.WriteStrip("TriggerIndicator", 27, 9, {{0, 9, 1, 0, 0}, {9, 18, 1, 1, 0}, {18, 27, 0, 1, 0}});
  const Gdiplus::ARGB frames[] = {0xFFFF0000, 0xFFFFFF00, 0xFF00FF00};
  const struct {
    int state;
    int frame;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 0}, {-1, 0}};
  for (const auto& c : cases) {
    Counted<TriggerIndicatorLight> lamp;
    EXPECT_EQ(lamp.GetSize().width, 9);
    EXPECT_EQ(lamp.GetSize().height, 9);
    lamp.SetTriggerState(c.state);
    // The second call repeats the state and must not ask for another redraw.
    lamp.SetTriggerState(c.state);
    // A new lamp is in state 0, so setting 0 changes nothing. Setting -1 asks for a redraw
    // although it shows the same frame.
    EXPECT_EQ(lamp.invalidations, c.state == 0 ? 0 : 1) << c.state;
    Grandel::testing::TestSurface surface(9, 9);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    lamp.Draw(context);
    // Opposite corners are read to show that one frame fills the whole lamp with nothing of its
    // neighbours.
    EXPECT_EQ(surface.Pixel(0, 0), frames[c.frame]) << c.state;
    EXPECT_EQ(surface.Pixel(8, 8), frames[c.frame]) << c.state;
  }
}

}  // namespace
