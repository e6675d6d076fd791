// Graph panes beside Cairo (the floor), in frames per second, rounds
// alternating, on a 1920×1080 surface with new data every frame:
//  (a) scope: bitmap background and grid, a 32768-sample trace;
//  (b) spectrum: grid lines, a 32768-point curve on a log frequency axis.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/TickStyles.h"
#include "bench/support/BenchCommandLine.h"

#include <cairo.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::uint32_t kPoints = 32768;
constexpr int kRounds = 5;
constexpr double kRoundSeconds = 0.5;

// A carrier with a period of 1024 samples, so 32 cycles across the trace, under one slow cosine
// cycle over all 32768 points. Each frame moves the carrier on by 37 samples while the envelope
// stays put, so successive frames differ. Values stay within ±0.8: sample 256 of frame 0 has sine
// 1 and cosine about 0.999, giving about 0.8.
float Sample(std::uint32_t i, int frame) {
  return 0.8f * std::sin((i + frame * 37) * 2 * std::numbers::pi_v<float> / 1024) *
         std::cos(i * 2 * std::numbers::pi_v<float> / kPoints);
}

// Folds the same signal into -60 to -20, since 50 * 0.8 = 40 is the most it adds; the curve so
// stays inside the -90 to 0 axis.
float Level(std::uint32_t i, int frame) { return -60 + 50 * std::fabs(Sample(i, frame)); }

// Tick positions are in data units, not pixels. PaneFrame and CairoFrame keep a reference to the
// scene, so it must outlive them both.
struct Scene {
  bool spectrum;
  std::vector<float> xTicks;
  std::vector<float> yTicks;
};

// The kit: one pane drawn into a framework surface.
class PaneFrame {
 public:
  explicit PaneFrame(const Scene& scene) : scene_(scene), pane_(nullptr) {
    Grandel::MakeSurface(kWidth, kHeight, bitmap_, graphics_);
    context_.SetGraphics(&graphics_);
    pane_.PrepareBitmap({0, 0, kWidth, kHeight});
    pane_.SetSize(kWidth, kHeight);
    pane_.xTicks = scene.xTicks;
    pane_.yTicks = scene.yTicks;
    if (scene.spectrum) {
      // The limits must match the ones written into CairoFrame's Column and Row (10 to 22050 and
      // -90 to 0), or the two sides draw different pictures. The lower limit is above zero because
      // a logarithmic axis has no place for zero.
      pane_.xAxis.SetMinimum(10);
      pane_.xAxis.SetMaximum(22050);
      pane_.SetXAxisScale(true);
      pane_.yAxis.SetMinimum(-90);
      pane_.yAxis.SetMaximum(0);
      pane_.SetBackground(new SolidGraphBkgd({0, 0, 0, 1}));
      pane_.SetXTickStyle(new FullLineTickStyle({1, 1, 1, 0.2f}));
      pane_.SetYTickStyle(new FullLineTickStyle({1, 1, 1, 0.2f}));
    } else {
      // Only two of the four limits are set here, so the others stay as the pane has them.
      // CairoFrame maps x from 0 to 32768 and y from -1 to 1 for this scene.
      pane_.xAxis.SetMaximum(kPoints);
      pane_.yAxis.SetMinimum(-1);
      pane_.SetBackground(new SolidGraphBitmapBkgd({0, 0, 0, 1}));
      pane_.SetXTickStyle(new FullLineTickBitmapStyle({1, 1, 1, 0.3f}));
      pane_.SetYTickStyle(new FullLineTickBitmapStyle({1, 1, 1, 0.3f}));
    }
    data_ = new GraphData;
    data_->Resize(kPoints, 2);
    if (scene.spectrum) {
      // Only the x values of this fill matter: Frame overwrites every y before the first draw.
      data_->FillLogarithmic(10, 22050, kPoints, ConstantGraphDataFunc(0));
      pane_.AddPlot(data_, new LinePlotStyle({0, 1, 0, 1}, 1, true));
    } else {
      for (std::uint32_t i = 0; i < kPoints; ++i) data_->x[i] = static_cast<float>(i);
      pane_.AddPlot(data_, new FastLineFunctionPlotStyle({0, 1, 0, 1}, 1));
    }
  }
  void Frame(int frame) {
    // The pane draws from the object behind data_, so new values are written in place and then
    // announced before drawing. The x values keep what the constructor gave them.
    for (std::uint32_t i = 0; i < kPoints; ++i) data_->y[i] = scene_.spectrum ? Level(i, frame) : Sample(i, frame);
    pane_.DataChanged(data_);
    pane_.Draw(context_);
  }

 private:
  const Scene& scene_;
  // Declared ahead of the bitmap and the graphics, so it is constructed before them and destroyed
  // after them.
  Grandel::UsesGdiPlus gdiplus_;
  Grandel::GdiPlusBitmap bitmap_;
  Grandel::GdiPlusGraphics graphics_;
  Grandel::DrawingContext context_;
  GraphPane pane_;
  GraphData* data_ = nullptr;
};

// The floor: the same frame straight into one Cairo surface.
class CairoFrame {
 public:
  explicit CairoFrame(const Scene& scene)
      : scene_(scene),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight)),
        cr_(cairo_create(surface_)),
        x_(kPoints),
        y_(kPoints) {
    // Spaces the spectrum's points evenly in the exponent: i = 0 gives 10, i = 32767 gives 22050,
    // and the middle lands near 470. Dividing by kPoints - 1 is what puts the last point on the
    // upper limit.
    for (std::uint32_t i = 0; i < kPoints; ++i) {
      x_[i] =
          scene.spectrum ? std::pow(10.0f, 1 + i * (std::log10(22050.0f) - 1) / (kPoints - 1)) : static_cast<float>(i);
    }
  }
  ~CairoFrame() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  void Frame(int frame) {
    // The surface is reused, so painting it black wipes the previous frame.
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_paint(cr_);
    cairo_set_line_width(cr_, 1);
    cairo_set_source_rgba(cr_, 1, 1, 1, scene_.spectrum ? 0.2 : 0.3);
    for (float tick : scene_.xTicks) {
      // A line one unit wide centred on a half coordinate covers exactly one pixel column; on a
      // whole coordinate it would be smeared over two. The scope's first tick, 3276.8, maps to 192
      // and is drawn at 192.5.
      const double x = std::floor(Column(tick)) + 0.5;
      cairo_move_to(cr_, x, 0);
      cairo_line_to(cr_, x, kHeight);
    }
    for (float tick : scene_.yTicks) {
      const double y = std::floor(Row(tick)) + 0.5;
      cairo_move_to(cr_, 0, y);
      cairo_line_to(cr_, kWidth, y);
    }
    cairo_stroke(cr_);
    cairo_set_source_rgb(cr_, 0, 1, 0);
    for (std::uint32_t i = 0; i < kPoints; ++i) {
      const double value = scene_.spectrum ? Level(i, frame) : Sample(i, frame);
      // The stroke above cleared the path, so the first cairo_line_to has no current point and
      // acts as a move; the curve is not joined to the last grid line.
      cairo_line_to(cr_, Column(x_[i]), Row(static_cast<float>(value)));
    }
    cairo_stroke(cr_);
    // Completes any pending drawing, so its cost falls inside the timed frame.
    cairo_surface_flush(surface_);
  }

 private:
  double Column(float x) const {
    if (!scene_.spectrum) return x * kWidth / kPoints;
    return (std::log10(x) - 1) / (std::log10(22050.0) - 1) * kWidth;
  }
  // Surface rows grow downwards, so the top of the range maps to 0. In the spectrum -45 gives 540;
  // in the scope 1 gives 0, 0 gives 540 and -1 gives 1080.
  double Row(float y) const { return scene_.spectrum ? -y / 90.0 * kHeight : (1 - (y + 1) / 2) * kHeight; }

  const Scene& scene_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::vector<float> x_;
  std::vector<float> y_;
};

// Draws at least one frame and divides by the time really taken, so a last frame that runs past
// the half second does not inflate the rate. The caller's frame number carries on from round to
// round, so no data is repeated.
template <typename Drawer>
double FramesPerSecond(Drawer& drawer, int& frame) {
  int frames = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  while (elapsed < kRoundSeconds) {
    drawer.Frame(frame++);
    ++frames;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return frames / elapsed;
}

// Both drawers are built before the clock runs, so setup is not measured. Each side keeps its
// fastest round, which drops rounds slowed by other load.
void Measure(const char* name, const Scene& scene) {
  PaneFrame kit(scene);
  CairoFrame floor(scene);
  int frame = 0;
  double kitBest = 0, floorBest = 0;
  for (int round = 0; round < kRounds; ++round) {
    kitBest = std::max(kitBest, FramesPerSecond(kit, frame));
    floorBest = std::max(floorBest, FramesPerSecond(floor, frame));
  }
  std::printf("%-44s %10.1f %10.1f %8.2f\n", name, kitBest, floorBest, kitBest / floorBest);
}

}  // namespace

constexpr const char* kUsage =
    "usage: graph_bench\n"
    "  the graph kit drawing a scope and a spectrum at 1920x1080 beside plain Cairo, in frames a second\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  Scene scope{false, {}, {}};
  // Starts at 1 and stops at 9, leaving the two edges of the pane without a grid line.
  for (int i = 1; i < 10; ++i) scope.xTicks.push_back(i * kPoints / 10.0f);
  for (int i = -3; i <= 3; ++i) scope.yTicks.push_back(i * 0.25f);
  Scene spectrum{true, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}, {}};
  for (int db = -80; db < 0; db += 10) spectrum.yTicks.push_back(static_cast<float>(db));
  std::printf("%-44s %10s %10s %8s\n", "1920x1080, new data every frame", "kit fps", "cairo fps", "ratio");
  Measure("(a) scope: bitmap grid, 32768-sample trace", scope);
  Measure("(b) spectrum: grid, 32768-point log curve", spectrum);
  return 0;
}
