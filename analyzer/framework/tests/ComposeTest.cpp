// Composing a paint: what a dirty view's opaque pixels cover is not composed
// beneath it, an opaque buffer is copied rather than blended, an opaque view
// with nothing over it goes to the screen from its own buffer, and the
// screen shows exactly what composing every view in order, each over the
// last, shows.

#include <cmath>
#include <cstdint>
#include <vector>

#include "analyzer/framework/tests/ViewTesting.h"
#include "platform/gui/gdiplus/CallLog.h"

namespace Grandel {
namespace {

using testing::ColorView;
using testing::Show;
using testing::TestSurface;
using testing::TestWindow;

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// A view that fills part of itself with a colour that lets what is beneath
// show through.
class GlassView : public View {
 public:
  void Draw(DrawingContext& context) override {
    context.FillRect({0, 0, GetSize().width / 2, GetSize().height}, {1, 1, 1, 0.4f});
  }
};

// A view that fills itself opaquely but clipped to its left half, so that
// its buffer is not opaque everywhere.
class ClippedView : public View {
 public:
  void Draw(DrawingContext& context) override {
    context.ClipToRect({0, 0, GetSize().width / 2, GetSize().height});
    context.FillRect(GetBounds(), {0, 0.5f, 0, 1});
  }
};

// A plot of a moving sine, as a scope draws one: an opaque fill and an
// anti-aliased trace whose phase moves on at every block.
class TraceView : public View {
 public:
  void Draw(DrawingContext& context) override {
    context.FillRect(GetBounds(), {0, 0, 0, 1});
    const Size size = GetSize();
    Path trace;
    trace.MoveTo({0, Level(0, size.height)});
    for (float x = 2; x <= size.width; x += 2) trace.LineTo({x, Level(x, size.height)});
    context.StrokePath(trace, {0.2f, 1, 0.3f, 1}, 1.5f);
  }
  void MoveOn() {
    phase_ += 0.9f;
    Invalidate();
  }

 private:
  float Level(float x, float height) const { return height * (0.5f + 0.4f * std::sin(0.07f * x + phase_)); }
  float phase_ = 0;
};

// A tool window's backdrop: opaque where its plots lie, clear where its
// panel is.
class BackdropView : public View {
 public:
  void Draw(DrawingContext& context) override {
    context.FillRect({0, 0, GetSize().width * 0.75f, GetSize().height}, {0.3f, 0.3f, 0.35f, 1});
  }
};

// The start of an FNV-1a digest, and one step of it.
constexpr std::uint64_t kDigestStart = 14695981039346656037ull;
std::uint64_t Folded(std::uint64_t digest, const std::vector<std::uint32_t>& pixels) {
  for (const std::uint32_t pixel : pixels) digest = (digest ^ pixel) * 1099511628211ull;
  return digest;
}

std::vector<std::uint32_t> ScreenPixels(const TestWindow& window) {
  return window.ShownPixels({0, 0, kWidth, kHeight});
}

// Every view's back buffer composed over the one before, in order, each
// clipped to its ancestors, on black: the picture the paint must show.
void ComposeEveryView(const SubView& view, GdiPlusGraphics& target) {
  for (const SubView* child : view.Children()) {
    if (!child->IsShown() || !child->HasBackBuffer()) continue;
    const Rect& area = child->WindowRect();
    DrawImageScaled(target, child->BackBuffer(), {area.x, area.y, area.width, area.height}, area.width, area.height,
                    1.0f);
    Gdiplus::GraphicsState state = 0;
    target.Track(Gdiplus::GdipSaveGraphics(target.handle(), &state));
    target.Track(
        Gdiplus::GdipSetClipRect(target.handle(), area.x, area.y, area.width, area.height, Gdiplus::CombineModeIntersect));
    ComposeEveryView(*child, target);
    target.Track(Gdiplus::GdipRestoreGraphics(target.handle(), state));
  }
}

std::vector<std::uint32_t> EveryViewComposed(View& root) {
  TestSurface surface(kWidth, kHeight);
  ComposeEveryView(root.State(), *surface.graphics());
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) pixels.push_back(surface.Pixel(x, y) & 0xFFFFFF);
  }
  return pixels;
}

class ComposeTest : public ::testing::Test {
 protected:
  // How many buffers one paint after `dirty` changed composes (the copy to
  // the screen counted).
  int ImagesDrawnRepainting(View& dirty) {
    Gdiplus::ResetCallCounts();
    dirty.Invalidate();
    window_.Pump();
    return Gdiplus::CallCount("GdipDrawImageRect");
  }

  TestWindow window_{kWidth, kHeight};
  ColorView frame_{{0.3f, 0.3f, 0.3f, 1}};
  GlassView panel_;
  ColorView plot_{{0, 0, 1, 1}};
  GlassView label_;
};

TEST_F(ComposeTest, ADirtyOpaquePlotIsComposedOnceAndTheScreenShowsEveryViewInOrder) {
  Show(frame_, window_.root(), {0, 0, kWidth, kHeight});
  Show(panel_, frame_, {10, 10, 180, 130});
  Show(plot_, panel_, {20, 20, 100, 80});
  Show(label_, plot_, {40, 30, 50, 30});
  window_.Pump();
  EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));

  // The plot and the label on it; neither the panel nor the frame beneath.
  EXPECT_EQ(ImagesDrawnRepainting(plot_), 2 + 1);
  EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));
  // Glass over the plot: the plot beneath it is composed again, the panel
  // and frame are not.
  EXPECT_EQ(ImagesDrawnRepainting(label_), 2 + 1);
  EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));
}

TEST_F(ComposeTest, AnOpaquePlotWithNothingOverItGoesToTheScreenFromItsOwnBuffer) {
  Show(frame_, window_.root(), {0, 0, kWidth, kHeight});
  Show(panel_, frame_, {10, 10, 180, 130});
  Show(plot_, panel_, {20, 20, 100, 80});
  window_.Pump();
  EXPECT_EQ(ImagesDrawnRepainting(plot_), 1);
  EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));
  // Repainted from the root's buffer alone, the window still shows the plot.
  InvalidateRect(window_.child(), nullptr, FALSE);
  window_.Pump();
  EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));
  // Glass over it: composed into the root's buffer beneath the glass.
  Show(label_, plot_, {40, 30, 50, 30});
  window_.Pump();
  EXPECT_EQ(ImagesDrawnRepainting(plot_), 2 + 1);
  EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));
}

// Moving traces in a window laid out as a tool window: one with nothing over
// it, one under a glass label, an opaque meter beside them and a readout
// that comes and goes over the first. Between blocks the whole window is
// repainted from the root's buffer alone, and a view is taken off and put
// back. Every picture the screen shows is folded into one digest, taken when
// every view was composed into the root's buffer before the screen.
TEST_F(ComposeTest, TheScreenOfMovingTracesKeepsItsBytes) {
  BackdropView backdrop;
  TraceView trace;
  TraceView labelled;
  GlassView label;
  ColorView meter{{0.9f, 0.6f, 0.1f, 1}};
  ColorView readout{{1, 1, 0.6f, 1}};
  Show(backdrop, window_.root(), {0, 0, kWidth, kHeight});
  Show(trace, backdrop, {10, 10, 120, 60});
  Show(labelled, backdrop, {10, 80, 120, 60});
  Show(label, labelled, {20, 10, 50, 20});
  Show(meter, backdrop, {134, 10, 6, 60});
  Show(readout, backdrop, {40, 30, 30, 12});
  readout.SetVisible(false);
  window_.Pump();
  std::uint64_t digest = kDigestStart;
  for (int block = 0; block < 24; ++block) {
    SCOPED_TRACE(block);
    trace.MoveOn();
    labelled.MoveOn();
    meter.Invalidate();
    if (block % 8 == 3) readout.SetVisible(true);
    if (block % 8 == 5) readout.SetVisible(false);
    if (block == 12) trace.SetSize(124, 62);
    if (block == 16) meter.Detach();
    if (block == 19) Show(meter, backdrop, {136, 10, 6, 62});
    window_.Pump();
    const std::vector<std::uint32_t> shown = ScreenPixels(window_);
    EXPECT_EQ(shown, EveryViewComposed(window_.root()));
    digest = Folded(digest, shown);
    if (block % 3 != 1) continue;
    InvalidateRect(window_.child(), nullptr, FALSE);
    window_.Pump();
    EXPECT_EQ(ScreenPixels(window_), shown);
  }
  EXPECT_EQ(digest, 0x99749b7403727492ull);
}

// A view whose edges fall inside pixels reaches the column and row past its
// whole ones: a repaint must compose them again too, or they keep a blend of
// the picture before.
TEST_F(ComposeTest, AMovingTraceAtAFractionalPlaceLeavesNoColumnOfItsOldPicture) {
  BackdropView backdrop;
  TraceView trace;
  Show(backdrop, window_.root(), {0, 0, kWidth, kHeight});
  Show(trace, backdrop, {10.5f, 10.25f, 120, 60});
  window_.Pump();
  for (int block = 0; block < 4; ++block) {
    SCOPED_TRACE(block);
    trace.MoveOn();
    window_.Pump();
    EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));
  }
}

TEST_F(ComposeTest, WhatAViewDoesNotCoverOpaquelyIsComposedBeneathIt) {
  struct Case {
    const char* how;
    Rect plotFrame;
  };
  // Edges inside pixels, a view reaching beyond its parent, and a view whose
  // opaque fill is clipped leave some of what is beneath showing.
  const Case cases[] = {
      {"at a fractional place", {20.5f, 20.25f, 100, 80}},
      {"beyond its parent", {120, 60, 100, 80}},
  };
  Show(frame_, window_.root(), {0, 0, kWidth, kHeight});
  Show(panel_, frame_, {10, 10, 180, 130});
  ClippedView clipped;
  Show(clipped, frame_, {5, 100, 60, 40});
  window_.Pump();
  // The frame and the panel beneath the half it leaves clear.
  EXPECT_EQ(ImagesDrawnRepainting(clipped), 3 + 1);
  EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root()));
  for (const Case& c : cases) {
    Show(plot_, panel_, c.plotFrame);
    window_.Pump();
    ImagesDrawnRepainting(plot_);
    EXPECT_EQ(ScreenPixels(window_), EveryViewComposed(window_.root())) << c.how;
  }
}

}  // namespace
}  // namespace Grandel
