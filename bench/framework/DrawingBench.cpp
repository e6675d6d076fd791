// The framework's drawing beside Cairo drawing the same scene straight into
// one surface (the floor), in the same run, rounds alternating, in frames per
// second:
//  - a representative view at 766x512 (grid, a 4096-point curve, filled arcs,
//    a rounded rectangle, 20 labels, 4 PNG images) repainted whole through the
//    framework: its back buffer, composition into the root's, the blit;
//  - one small view changing each frame on top of it, beside the floor's full
//    redraw (the framework repaints only that view).
// Headless by default; with --display it draws to a real window of the X
// server in DISPLAY (start one with Xvfb).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/framework/View.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/StopSignals.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Windows.h"

// After the layer's types: glib's TRUE and FALSE are macros.
#include <cairo.h>
#include <pango/pangocairo.h>

namespace {

using Clock = std::chrono::steady_clock;

// The width is not a multiple of the grid step but the height is: the vertical lines run from x =
// 0 to 736, 24 of them, and the horizontal ones from y = 0 to 512, 17 of them, the last just below
// the bottom edge.
constexpr int kWidth = 766;
constexpr int kHeight = 512;
constexpr int kCurvePoints = 4096;
constexpr int kLabels = 20;
constexpr int kImages = 4;
constexpr int kGridStep = 32;
constexpr int kRounds = 7;
constexpr double kRoundSeconds = 0.5;
const char* const kImageNames[kImages] = {"BenchA", "BenchB", "BenchC", "BenchD"};

// A sine with a period of 512 points under a cosine that spans all 4096 points once, so y stays
// within 256 ± 120, that is 136 to 376. Each frame shifts the sine by 7 points. Both sides take
// their curve from here, which keeps the geometry equal.
double CurveY(int i, int frame) {
  return kHeight / 2.0 +
         120 * std::sin((i + frame * 7) * 2 * std::numbers::pi / 512.0) * std::cos(i * 2 * std::numbers::pi / 4096.0);
}

std::string LabelText(int i) { return "Label " + std::to_string(i) + ": -12.5 dB"; }

// The scene through the framework's drawing context.
class SceneView : public Grandel::View {
 public:
  void Draw(Grandel::DrawingContext& context) override {
    context.FillRect(GetBounds(), {0.12f, 0.13f, 0.15f, 1});
    Grandel::Path grid;
    // The half-pixel offset centres a line of width 1 on one pixel column. On a whole coordinate
    // it would cover two columns by half each.
    for (int x = 0; x <= kWidth; x += kGridStep) {
      grid.MoveTo({x + 0.5f, 0});
      grid.LineTo({x + 0.5f, static_cast<float>(kHeight)});
    }
    for (int y = 0; y <= kHeight; y += kGridStep) {
      grid.MoveTo({0, y + 0.5f});
      grid.LineTo({static_cast<float>(kWidth), y + 0.5f});
    }
    context.StrokePath(grid, {0.3f, 0.3f, 0.35f, 1}, 1);
    Grandel::Path curve;
    curve.MoveTo({0, static_cast<float>(CurveY(0, frame))});
    for (int i = 1; i < kCurvePoints; ++i) {
      // The cast comes first so that the division is not done in integers. Neighbouring points are
      // about 0.19 pixels apart, so more than five fall into each pixel column.
      curve.LineTo({static_cast<float>(i) * kWidth / kCurvePoints, static_cast<float>(CurveY(i, frame))});
    }
    context.StrokePath(curve, {0.2f, 0.9f, 0.4f, 1}, 1.5f);
    for (int i = 0; i < 4; ++i) {
      Grandel::Path pie;
      // The centres are 90 apart and the sweep grows by 70 degrees: pie 0 covers 60 degrees about
      // x = 80, pie 3 covers 270 degrees about x = 350. The first line ends at angle 0, where the
      // arc starts, and closing the figure draws the other straight edge.
      const float cx = 80.0f + i * 90;
      pie.MoveTo({cx, 440});
      pie.LineTo({cx + 35, 440});
      pie.AddArc({cx - 35, 405, 70, 70}, 0, 60.0f + i * 70);
      pie.CloseFigure();
      context.FillPath(pie, {0.9f, 0.5f, 0.1f + i * 0.2f, 0.8f});
    }
    Grandel::Path rounded;
    // Each corner is a quarter of a circle given by its 20x20 box. After an arc the current point
    // is set to the arc's end, so that the next side starts there: the first arc, turning from 270
    // degrees by 90, ends at (740, 410).
    const float l = 420, t = 400, r = 740, b = 490, radius = 10;
    rounded.MoveTo({l + radius, t});
    rounded.LineTo({r - radius, t});
    rounded.AddArc({r - 2 * radius, t, 2 * radius, 2 * radius}, 270, 90);
    rounded.SetCurrentPoint({r, t + radius});
    rounded.LineTo({r, b - radius});
    rounded.AddArc({r - 2 * radius, b - 2 * radius, 2 * radius, 2 * radius}, 0, 90);
    rounded.SetCurrentPoint({r - radius, b});
    rounded.LineTo({l + radius, b});
    rounded.AddArc({l, b - 2 * radius, 2 * radius, 2 * radius}, 90, 90);
    rounded.SetCurrentPoint({l, b - radius});
    rounded.LineTo({l, t + radius});
    rounded.AddArc({l, t, 2 * radius, 2 * radius}, 180, 90);
    rounded.CloseFigure();
    context.FillPath(rounded, {0.25f, 0.3f, 0.5f, 1});
    context.StrokePath(rounded, {0.8f, 0.8f, 0.9f, 1}, 1);
    context.SetTextFont(7, 12, {0.9f, 0.9f, 0.9f, 1});
    for (int i = 0; i < kLabels; ++i) {
      // Five columns 150 apart and rows 22 apart: label 7 is in column 2 of row 1, at (310, 32).
      // The integer division i / 5 gives the row, so it must stay outside the float arithmetic.
      const std::string text = LabelText(i);
      context.DrawText(UString(text.c_str(), UString::kLatin1), 1,
                       {10.0f + (i % 5) * 150, 10.0f + (i / 5) * 22.0f, 140, 20});
    }
    for (int i = 0; i < kImages; ++i) {
      // The pictures are 64 wide and placed 72 apart, which leaves gaps of 8. The pointer is
      // dereferenced unchecked, so main must have written the PNG files and set up the resource
      // locator before the first paint.
      context.DrawImage(*Grandel::GetPngImage(kImageNames[i]), {440.0f + i * 72, 110});
    }
  }
  // Set by main before it invalidates the view. It only moves the curve; the rest of the scene is
  // the same in each frame.
  int frame = 0;
};

// A small counter that changes every frame.
class CounterView : public Grandel::View {
 public:
  void Draw(Grandel::DrawingContext& context) override {
    // Counted so that main can compare the real number of paints with the number of frames it
    // asked for.
    ++draws;
    context.FillRect(GetBounds(), {0.1f, 0.1f, 0.1f, 1});
    context.SetTextFont(7, 12, {1, 1, 0.3f, 1});
    const std::string text = std::to_string(count);
    context.DrawText(UString(text.c_str(), UString::kLatin1), 3, {0, 0, 60, 20});
  }
  int count = 0;
  int draws = 0;
};

// The same scene straight into one Cairo surface.
class Floor {
 public:
  // The vector is kept by reference and its surfaces are not owned here, so both must stay valid
  // until the last Draw. surface_ is declared before cr_ and so is initialized first, as
  // cairo_create needs it.
  explicit Floor(const std::vector<cairo_surface_t*>& images)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight)),
        cr_(cairo_create(surface_)),
        images_(images) {
    // A size in px is absolute in Pango, so the resolution does not scale it as it would a size in
    // points.
    font_ = pango_font_description_from_string("DejaVu Sans 11px");
  }
  ~Floor() {
    pango_font_description_free(font_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  // Repaints everything, the counter included, whichever argument changed. frame moves the curve
  // and count is the number shown in the small box.
  void Draw(int frame, int count) {
    cairo_t* cr = cr_;
    cairo_set_source_rgb(cr, 0.12, 0.13, 0.15);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    for (int x = 0; x <= kWidth; x += kGridStep) {
      cairo_move_to(cr, x + 0.5, 0);
      cairo_line_to(cr, x + 0.5, kHeight);
    }
    for (int y = 0; y <= kHeight; y += kGridStep) {
      cairo_move_to(cr, 0, y + 0.5);
      cairo_line_to(cr, kWidth, y + 0.5);
    }
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.35);
    // Stroking also clears the path, so the curve below starts from an empty one and the grid is
    // not drawn again with it.
    cairo_stroke(cr);
    cairo_move_to(cr, 0, CurveY(0, frame));
    for (int i = 1; i < kCurvePoints; ++i)
      cairo_line_to(cr, static_cast<double>(i) * kWidth / kCurvePoints, CurveY(i, frame));
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgb(cr, 0.2, 0.9, 0.4);
    cairo_stroke(cr);
    for (int i = 0; i < 4; ++i) {
      const double cx = 80.0 + i * 90;
      cairo_move_to(cr, cx, 440);
      // Cairo takes radians about a centre, hence the conversion: for i = 1 the 130 degrees become
      // about 2.27. The line from the centre to the arc's start comes from cairo_arc itself, which
      // joins the current point to it.
      cairo_arc(cr, cx, 440, 35, 0, (60.0 + i * 70) * std::numbers::pi / 180);
      cairo_close_path(cr);
      cairo_set_source_rgba(cr, 0.9, 0.5, 0.1 + i * 0.2, 0.8);
      cairo_fill(cr);
    }
    const double l = 420, t = 400, r = 740, b = 490, radius = 10;
    // Starts without a current point, so no stray line leads to the first arc. The later arcs are
    // each joined to the one before by a line, which yields the straight sides; closing the path
    // adds the last.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r - radius, t + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, r - radius, b - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, l + radius, b - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, l + radius, t + radius, radius, std::numbers::pi, 1.5 * std::numbers::pi);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.25, 0.3, 0.5);
    // Keeps the path, so the outline below can be stroked without building it again.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    for (int i = 0; i < kLabels; ++i) Text(LabelText(i), 10.0 + (i % 5) * 150, 10.0 + (i / 5) * 22.0);
    for (int i = 0; i < kImages; ++i) {
      // The offset places the picture's origin. Outside its 64x64 pixels the source is
      // transparent, so painting the whole surface changes only that square.
      cairo_set_source_surface(cr, images_[static_cast<std::size_t>(i)], 440.0 + i * 72, 110);
      cairo_paint(cr);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    // The same rectangle that main gives the CounterView, painted last so that it lies over the
    // scene.
    cairo_rectangle(cr, 700, 300, 60, 20);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 0.3);
    Text(std::to_string(count), 700, 300);
    cairo_surface_flush(surface_);
  }

 private:
  // Puts the top left corner of the text, not its baseline, at (x, y), in the colour that the
  // caller has set as source. The layout is made and released on each call, so its cost is part of
  // the floor's frame.
  void Text(const std::string& text, double x, double y) {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    pango_layout_set_font_description(layout, font_);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    g_object_unref(layout);
  }

  cairo_surface_t* surface_;
  cairo_t* cr_;
  const std::vector<cairo_surface_t*>& images_;
  PangoFontDescription* font_;
};

LRESULT PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Frames per second of the best round among alternating rounds.
struct Pair {
  double ours = 0;
  double floor = 0;
};

// Each side draws for at least half a second per round, and the clock is read after each frame, so
// at least one frame is counted and the division is never by zero. With 60 frames in 0.52 s the
// rate is 115.4. The frame number restarts at 0 in each round. Keeping the highest rate drops
// rounds slowed by other load.
template <typename Ours, typename FloorFrame>
Pair Measure(Ours ours, FloorFrame floor) {
  Pair best;
  for (int round = 0; round < kRounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      int frames = 0;
      const auto start = Clock::now();
      double seconds = 0;
      while (seconds < kRoundSeconds) {
        side == 0 ? ours(frames) : floor(frames);
        ++frames;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
      }
      double& slot = side == 0 ? best.ours : best.floor;
      slot = std::max(slot, frames / seconds);
    }
  }
  return best;
}

// These are rates, so a ratio above 1 means that the framework is faster: 90 against 120 fps
// prints 0.75. The goal is only printed; the exit status does not depend on it.
void Print(const char* what, const Pair& pair, const char* goal) {
  std::printf("%-44s %9.1f fps | floor %9.1f fps | ratio %5.2f (%s)\n", what, pair.ours, pair.floor,
              pair.ours / pair.floor, goal);
}

}  // namespace

constexpr const char* kUsage =
    "usage: drawing_bench [--display]\n"
    "  the framework's painting beside Cairo drawing the same scene; --display draws to an X window\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--display", false}})) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  const bool onDisplay = argc > 1 && std::strcmp(argv[1], "--display") == 0;
  if (!onDisplay) platform::gui::headless::Use();
  platform::ScopedTestRoot root;
  stop.RemoveOnStop(root.Path());
  const std::filesystem::path resources = root.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
  // Must come before the images are written, since Cairo does not create missing directories.
  std::filesystem::create_directories(resources);
  std::vector<cairo_surface_t*> images;
  for (int i = 0; i < kImages; ++i) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(image);
    cairo_arc(cr, 32, 32, 30, 0, 2 * std::numbers::pi);
    cairo_set_source_rgba(cr, 0.2 * i, 0.6, 1 - 0.2 * i, 0.9);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Each picture goes two ways: as a PNG file for the framework to load by name, and as the
    // surface itself for the floor, so both sides draw the same content.
    cairo_surface_write_to_png(image, (resources / (std::string(kImageNames[i]) + ".png")).c_str());
    images.push_back(image);
  }
  Grandel::ResourceLocator::Instance().Init();
  Grandel::ResourceLocator::Instance().SetLanguage("enUS");
  // Declared before the views, so it is destroyed after them.
  Grandel::UsesGdiPlus gdiplus;

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = PlainProcedure;
  windowClass.lpszClassName = u"DrawingBenchFrame";
  RegisterClassExW(&windowClass);
  HWND frame = CreateWindowExW(0, u"DrawingBenchFrame", u"drawing bench", WS_OVERLAPPED, 0, 0, kWidth, kHeight, nullptr,
                               nullptr, nullptr, nullptr);
  Grandel::View rootView;
  rootView.State().CreateChildWindow(frame);
  rootView.SetVisible(true);
  rootView.SetSize(kWidth, kHeight);
  ShowWindow(frame, SW_SHOW);
  SceneView scene;
  scene.AttachTo(rootView, 0, 0);
  scene.SetSize(kWidth, kHeight);
  scene.SetVisible(true);
  CounterView counter;
  counter.AttachTo(rootView, 700, 300);
  counter.SetSize(60, 20);
  counter.SetVisible(true);
  HWND child = rootView.State().Window();
  // Handles the messages already queued and returns when there are none, so it never waits inside
  // a timed frame.
  auto pump = [] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  };
  // Works off the messages left from creating and showing the windows before the first round
  // starts.
  pump();

  Floor floor(images);
  std::printf("drawing_bench (%s), %dx%d, best of %d alternating rounds of %.1f s\n",
              onDisplay ? "X window" : "headless", kWidth, kHeight, kRounds, kRoundSeconds);
  // Invalidating both views makes the whole area due for painting. UpdateWindow then has the
  // window painted at once, inside the timed frame, instead of leaving it for later.
  const Pair full = Measure(
      [&](int frameNumber) {
        scene.frame = frameNumber;
        counter.count = frameNumber;
        scene.Invalidate();
        counter.Invalidate();
        UpdateWindow(child);
        pump();
      },
      [&](int frameNumber) { floor.Draw(frameNumber, frameNumber); });
  Print("full repaint through the framework", full, "goal >= 0.75 and >= 60 fps");
  int smallFrames = 0;
  // The counter was also drawn during the full repaints, so only the difference belongs to the
  // second measurement.
  const int drawsBefore = counter.draws;
  // Only the counter is invalidated here; the scene keeps its last frame number. The floor has no
  // partial repaint, so it draws everything with the curve held at frame 0.
  const Pair small = Measure(
      [&](int frameNumber) {
        ++smallFrames;
        counter.count = frameNumber;
        counter.Invalidate();
        UpdateWindow(child);
        pump();
      },
      [&](int frameNumber) { floor.Draw(0, frameNumber); });
  Print("one small view changing each frame", small, "goal >= 3");
  // Each frame must really have drawn the view, or the figure means nothing.
  std::printf("small view drawn %d times in %d frames\n", counter.draws - drawsBefore, smallFrames);
  // The floor used these surfaces until its last frame, so they can be released only now.
  for (cairo_surface_t* image : images) cairo_surface_destroy(image);
  DestroyWindow(frame);
  return 0;
}
