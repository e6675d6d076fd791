/*
 * Places each frequency bin by phase and frequency and colours it by level, as line segments or as
 * spots. Both plots first turn the bins into pixel coordinates, straight or polar, and leave their
 * result in a picture that Draw replays. The line plot gathers and sorts its segments once when a
 * picture starts, then lays them from the strongest down, over several preparations if need be.
 * The spot plot goes through the bins in order and keeps the strongest intensity of each centre
 * pixel to decide which bin may draw there.
 */
#include "analyzer/graph/PhasePlotStyles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"

double PhasePlotStyle::Intensity(float level) const {
  // With a floor of -80, a level of -20 gives 60 / 80 = 0.75.
  const double h = (static_cast<double>(level) - floor_) / (0.0 - floor_);
  if (h < 0) return 0;
  // Negated so that NaN, which fails both comparisons, ends here as well.
  if (!(h <= 1)) return 1;
  return h;
}

void PhasePlotStyle::ComputeCoordinates(GraphPane& pane, const GraphData& data) {
  const std::uint32_t n = data.count;
  if (columns_.size() != n) {
    columns_.assign(n, 0);
    rows_.assign(n, 0);
  }
  const auto length = static_cast<std::int32_t>(n);
  if (!polar_) {
    pane.XValuesToPixels(data.x.get(), columns_.data(), n);
    // The straight form's y values are pixel rows already.
    std::copy(data.y.get(), data.y.get() + n, rows_.begin());
    return;
  }
  constexpr float kQuarterTurn = 1.5707964f;
  // Taking the phase from a quarter turn makes 0 point up and π/2 point right, hence clockwise.
  // columns_ holds these angles only until the next call overwrites them with the x coordinates.
  SignalKernels::VecConstMinus(data.x.get(), kQuarterTurn, columns_.data(), length);
  SignalKernels::PolarToCartesian(data.y.get(), columns_.data(), columns_.data(), rows_.data(), length);
  if (pane.logRadius) {
    pane.XValuesToPixelsExact(columns_.data(), columns_.data(), n);
    pane.YValuesToPixelsExact(rows_.data(), rows_.data(), n);
  } else {
    pane.XValuesToPixels(columns_.data(), columns_.data(), n);
    pane.YValuesToPixels(rows_.data(), rows_.data(), n);
  }
}

void PhaseLinePlot::CollectSegments(const GraphData& data) {
  segments_.clear();
  const double step = maximumStep_ * std::numbers::pi;
  for (std::uint32_t i = 0; i + 1 < data.count; ++i) {
    // The stronger end decides, so a segment from a loud bin to a silent one is still drawn.
    const double h = std::max(Intensity(data.z[i]), Intensity(data.z[i + 1]));
    if (h < 0.1) continue;
    const double d = std::fabs(static_cast<double>(data.x[i + 1]) - data.x[i]);
    // Round the circle, a difference close to a full turn is a short step. With a maximum step of
    // 0.5, phases 3.0 and -3.0 differ by 6.0: above 2π - 1.57 = 4.71, so the polar form joins
    // them, while the straight form cuts. A NaN difference is not cut here; Build drops that
    // segment.
    const bool cut = polar_ ? (step < d && d < 2 * std::numbers::pi - step) : d > step;
    if (cut) continue;
    segments_.push_back({i, h});
  }
  // Stable, so that equal intensities stay in bin order; Build walks from the end and relies on
  // this to lay the later one first.
  std::stable_sort(segments_.begin(), segments_.end(),
                   [](const Segment& a, const Segment& b) { return a.intensity < b.intensity; });
}

GraphPlotStyleData* PhaseLinePlot::MakeStyleData(GraphPane* pane, GraphData* data) {
  picture_.Prepare(
      *pane, [&](LayeredLinePicture& picture) { Start(*pane, *data, picture); },
      [this](LayeredLinePicture& picture, const PictureInParts::Deadline& deadline) {
        return Build(picture, deadline);
      });
  return new PreparedPictureStyleData;
}

void PhaseLinePlot::Start(GraphPane& pane, const GraphData& data, LayeredLinePicture& picture) {
  segments_.clear();
  if (data.count != 0 && colorMap_ && data.z) {
    ComputeCoordinates(pane, data);
    CollectSegments(data);
  }
  picture.Begin(pane.GetSize());
  unlaid_ = segments_.size();
}

bool PhaseLinePlot::Build(LayeredLinePicture& picture, const PictureInParts::Deadline& deadline) {
  // Segments go in batches between looks at the clock.
  constexpr std::size_t kBatch = 8;
  // A bin without a place (the NaN phase of a silent input, or bin 0 at
  // minus infinity on a log radius) draws no segment.
  const auto placeOf = [this](std::uint32_t bin, Point* place) {
    return std::isfinite(columns_[bin]) && std::isfinite(rows_[bin]) && PathCoordinate(columns_[bin], &place->x) &&
           PathCoordinate(rows_[bin], &place->y);
  };
  // Strongest first, each laid under those before it: of two equally
  // strong segments the later one stays on top.
  for (; unlaid_ > 0; --unlaid_) {
    // The clock is read when the count left is a multiple of 8: from 20 segments, at 16 and at 8.
    // The segment at hand is still counted when this returns, so the next part begins with it.
    if (unlaid_ % kBatch == 0 && deadline.Passed()) return false;
    const Segment& segment = segments_[unlaid_ - 1];
    Point from, to;
    if (!placeOf(segment.from, &from) || !placeOf(segment.from + 1, &to)) continue;
    picture.AddSegmentLayer(from, to, colorMap_->ColorAt(static_cast<float>(segment.intensity)));
  }
  return true;
}

void PhaseLinePlot::Draw(Grandel::DrawingContext& context, GraphPane*, GraphData*, GraphPlotStyleData* styleData) {
  if (dynamic_cast<PreparedPictureStyleData*>(styleData) != nullptr) picture_.Draw(context);
}

GraphPlotStyleData* PhaseScatterPlot::MakeStyleData(GraphPane* pane, GraphData* data) {
  if (!colorMap_) return new GraphPlotStyleData;
  const bool area = picture_.Begin(pane->GetSize());
  const std::uint32_t width = picture_.Width();
  const std::uint32_t height = picture_.Height();
  if (intensities_.size() != static_cast<std::size_t>(width) * height) {
    intensities_.assign(static_cast<std::size_t>(width) * height, 0.0f);
  } else {
    // Only the entries set last time need clearing. They are flat indices, so they stay in range
    // even if width and height changed but their product did not.
    for (const std::uint32_t centre : centres_) intensities_[centre] = 0;
  }
  centres_.clear();
  const std::uint32_t n = data->count;
  if (!area || n == 0 || !data->z) return new PreparedPictureStyleData;
  ComputeCoordinates(*pane, *data);
  // The pixel of bin `i`; false when it lies outside the picture.
  const auto pixelOf = [&](std::uint32_t i, std::uint32_t* x, std::uint32_t* y) {
    return PixelIndex(columns_[i], width, x) && PixelIndex(rows_[i], height, y);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    // A hint to load the memory of a later bin early; it has no effect on what is drawn.
    if (const std::uint32_t ahead = i + PointPicture::kPrefetchAhead; ahead < n) {
      std::uint32_t x = 0, y = 0;
      if (pixelOf(ahead, &x, &y)) {
        __builtin_prefetch(&intensities_[y * width + x], 1);
        picture_.Prefetch(x, y, 2);
      }
    }
    std::uint32_t x = 0, y = 0;
    if (!pixelOf(i, &x, &y)) continue;
    const auto h = static_cast<float>(Intensity(data->z[i]));
    const std::uint32_t centre = y * width + x;
    float& strongest = intensities_[centre];
    // Entries start at 0, so a bin at or below the floor never draws.
    if (!(h > strongest)) continue;
    // An entry still at 0 is new, which lists each centre once.
    if (strongest == 0) centres_.push_back(centre);
    strongest = h;
    std::uint8_t red, green, blue, alpha;
    colorMap_->BytesAt(h, &red, &green, &blue, &alpha);
    picture_.Set(x, y, red, green, blue, alpha);
    std::uint8_t armAlpha = alpha;
    for (std::uint32_t reach = 1; reach <= 2; ++reach) {
      // The fade builds up along the arm: an alpha of 200 at intensity 0.5 gives 100 at one pixel
      // and 50 at two.
      armAlpha = static_cast<std::uint8_t>(armAlpha * h);
      // Steps left of column 0 or above row 0 wrap past the picture and are skipped.
      picture_.SetIfMoreOpaque(x + reach, y, red, green, blue, armAlpha);
      picture_.SetIfMoreOpaque(x, y + reach, red, green, blue, armAlpha);
      picture_.SetIfMoreOpaque(x - reach, y, red, green, blue, armAlpha);
      picture_.SetIfMoreOpaque(x, y - reach, red, green, blue, armAlpha);
    }
  }
  return new PreparedPictureStyleData;
}

void PhaseScatterPlot::Draw(Grandel::DrawingContext& context, GraphPane*, GraphData*, GraphPlotStyleData* styleData) {
  if (dynamic_cast<PreparedPictureStyleData*>(styleData) != nullptr) picture_.Draw(context);
}
