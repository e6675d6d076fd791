// Views: visibility, sizes, composition order and clipping, redrawing only
// what changed, and views taken off a window leaving the screen.

#include <cstdint>
#include <vector>

#include "analyzer/framework/ViewInput.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "platform/gui/gdiplus/CallLog.h"

namespace Grandel {
namespace {

using testing::ColorView;
using testing::Show;
using testing::TestWindow;

// Components run from 0 to 1, with alpha last. On the screen these read back as 0xFF0000, 0x00FF00
// and 0x0000FF.
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};

// The window's pixel at a client point (RGB).
std::uint32_t ScreenPixel(const TestWindow& window, int x, int y) {
  // Right and bottom are exclusive, so this area is one pixel. If no snapshot could be taken the
  // list is empty and the result is 0, which equals black.
  const std::vector<std::uint32_t> pixels = window.ShownPixels({x, y, x + 1, y + 1});
  return pixels.empty() ? 0 : pixels.front();
}

class ViewTest : public ::testing::Test {
 protected:
  TestWindow window_{200, 150};
};

// The point (15, 15) lies inside the view's 10 to 30, yet the search must pass over it and answer
// the root.
TEST_F(ViewTest, AViewNeverMadeVisibleDrawsNothingAndTakesNoPress) {
  ColorView view(kRed);
  view.AttachTo(window_.root(), 10, 10);
  view.SetSize(20, 20);
  window_.Pump();
  EXPECT_EQ(view.draws, 0);
  EXPECT_FALSE(view.IsVisible());
  EXPECT_EQ(FindView(window_.root().State(), {15, 15}, HitTest::kFeature, kFeatureMouseDown), &window_.root().State());
}

TEST_F(ViewTest, HidingAParentTellsEveryViewWhoseShownStateChanged) {
  ColorView parent(kRed);
  ColorView child(kGreen);
  ColorView hiddenChild(kBlue);
  Show(parent, window_.root(), {0, 0, 100, 100});
  Show(child, parent, {10, 10, 20, 20});
  hiddenChild.AttachTo(parent, 40, 40);
  hiddenChild.SetSize(10, 10);
  // Showing the views has already caused notifications, so the test compares differences rather
  // than totals.
  const int parentBefore = parent.visibilityChanges;
  const int childBefore = child.visibilityChanges;
  parent.SetVisible(false);
  EXPECT_FALSE(child.IsVisible());
  EXPECT_EQ(parent.visibilityChanges - parentBefore, 1);
  EXPECT_EQ(child.visibilityChanges - childBefore, 1);
  // This child was never made visible itself, so hiding or showing its parent changes nothing
  // about it and it must not be told.
  EXPECT_EQ(hiddenChild.visibilityChanges, 0);
  parent.SetVisible(true);
  EXPECT_TRUE(child.IsVisible());
  EXPECT_EQ(child.visibilityChanges - childBefore, 2);
  EXPECT_EQ(hiddenChild.visibilityChanges, 0);
}

// The same buffer pointer and an unchanged draw count show that an equal size is neither
// reallocated nor redrawn.
TEST_F(ViewTest, ResizingToTheSameSizeKeepsTheBufferAndDrawsNothing) {
  ColorView view(kRed);
  Show(view, window_.root(), {10, 10, 20, 20});
  window_.Pump();
  const int draws = view.draws;
  Gdiplus::GpBitmap* buffer = view.State().BackBuffer();
  view.SetSize(20, 20);
  window_.Pump();
  EXPECT_EQ(view.State().BackBuffer(), buffer);
  EXPECT_EQ(view.draws, draws);
}

// The first two overlap from 30 to 50, so (35, 35) shows the later, blue one. The child starts at
// 100 + 40 = 140 across and 10 + 40 = 50 down. Point (145, 55) is inside both; (155, 65) is inside
// the child but past the parent's edges at 150 and 60.
TEST_F(ViewTest, LaterSiblingsAreOnTopAndChildrenAreClippedToTheirParent) {
  ColorView first(kRed);
  ColorView second(kBlue);
  ColorView parent(kRed);
  ColorView child(kGreen);
  Show(first, window_.root(), {10, 10, 40, 40});
  Show(second, window_.root(), {30, 30, 40, 40});
  Show(parent, window_.root(), {100, 10, 50, 50});
  Show(child, parent, {40, 40, 30, 30});
  window_.Pump();
  EXPECT_EQ(ScreenPixel(window_, 35, 35), 0x0000FFu);
  EXPECT_EQ(ScreenPixel(window_, 15, 15), 0xFF0000u);
  EXPECT_EQ(ScreenPixel(window_, 145, 55), 0x00FF00u);
  EXPECT_NE(ScreenPixel(window_, 155, 65), 0x00FF00u) << "outside the parent";
}

TEST_F(ViewTest, ANegativeWidthPutsTheOriginLeft) {
  ColorView view(kRed);
  view.AttachTo(window_.root(), 0, 0);
  view.SetFrame({50, 10, -20, 10});
  // 50 - 20 = 30: the given x is the right edge when the width is negative.
  EXPECT_EQ(view.GetFrame().x, 30);
  EXPECT_EQ(view.GetFrame().y, 10);
}

TEST_F(ViewTest, DestroyingAParentLeavesItsChildrenDetachedAndAlive) {
  // Declared outside the block so that it outlives its parent. Its own visible flag survives the
  // detaching, so IsVisible stays true without a parent.
  ColorView child(kGreen);
  {
    ColorView parent(kRed);
    Show(parent, window_.root(), {0, 0, 100, 100});
    Show(child, parent, {10, 10, 20, 20});
    EXPECT_TRUE(child.IsVisible());
  }
  EXPECT_EQ(child.State().Parent(), nullptr);
  EXPECT_TRUE(child.IsVisible());
}

TEST_F(ViewTest, APaintRedrawsOnlyDirtyViewsAndCopiesToTheScreenOnce) {
  ColorView left(kRed);
  ColorView right(kBlue);
  Show(left, window_.root(), {0, 0, 50, 50});
  Show(right, window_.root(), {100, 0, 50, 50});
  window_.Pump();
  const int leftDraws = left.draws;
  const int rightDraws = right.draws;
  // Reset after the first paint, so that only the repaint caused by Invalidate is counted.
  Gdiplus::ResetCallCounts();
  right.Invalidate();
  window_.Pump();
  EXPECT_EQ(left.draws, leftDraws);
  EXPECT_EQ(right.draws, rightDraws + 1);
  EXPECT_EQ(Gdiplus::CallCount("GdipCreateFromHDC"), 1);
}

// A view taken off the root leaves the screen however it goes.
TEST_F(ViewTest, AViewHiddenDetachedOrDestroyedBelowTheRootLeavesTheScreen) {
  struct Case {
    const char* how;
    // Takes the owning pointer by reference, so that one of the cases can destroy the view itself.
    void (*remove)(std::unique_ptr<ColorView>&);
  };
  const Case cases[] = {
      {"hidden", [](std::unique_ptr<ColorView>& v) { v->SetVisible(false); }},
      {"detached", [](std::unique_ptr<ColorView>& v) { v->Detach(); }},
      {"destroyed", [](std::unique_ptr<ColorView>& v) { v.reset(); }},
  };
  for (const Case& c : cases) {
    auto view = std::make_unique<ColorView>(kRed);
    Show(*view, window_.root(), {10, 10, 30, 30});
    window_.Pump();
    // The view must have been on the screen first, or the check after its removal would pass for
    // nothing.
    ASSERT_EQ(ScreenPixel(window_, 20, 20), 0xFF0000u) << c.how;
    c.remove(view);
    window_.Pump();
    EXPECT_NE(ScreenPixel(window_, 20, 20), 0xFF0000u) << c.how;
  }
}

}  // namespace
}  // namespace Grandel
