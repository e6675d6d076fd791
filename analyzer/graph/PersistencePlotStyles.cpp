/*
 * Turns the newest points of an XY trace into pixels and colours by age, for a line plot or a dot
 * plot. Both cut the data to the kept run, bring it through age factors and the pane's axes into
 * scratch arrays indexed like the data, and leave the result in a picture that Draw replays. The
 * line plot copies its points into buckets when a picture starts and may lay them over several
 * preparations; the dot plot finishes within one.
 */
#include "analyzer/graph/PersistencePlotStyles.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"

PersistencePlotStyle::KeptRun PersistencePlotStyle::Kept(std::uint32_t n) const {
  // With a length of 300, 1000 points keep {700, 300} and 200 points keep {0, 200}; the comparison
  // stops the unsigned difference from wrapping.
  const std::uint32_t first = n > length_ ? n - length_ : 0;
  return {first, n - first};
}

bool PersistencePlotStyle::Reserve(std::uint32_t n) {
  // An answer of true means the factors were zeroed too, so the caller must compute them again
  // before ComputePixels reads them.
  if (columns_.size() == n) return false;
  columns_.assign(n, 0);
  rows_.assign(n, 0);
  factors_.assign(n, 0);
  return true;
}

void PersistencePlotStyle::ComputeAgeFactors(const KeptRun& kept) {
  if (kept.count == 0) return;
  float* factors = factors_.data() + kept.first;
  const auto count = static_cast<std::int32_t>(kept.count);
  // The ramp stops one step short of 1: for 300 points the step is 0.003 and the newest gets
  // 0.997. A warp of 0 then makes every factor 1, so that age moves nothing.
  SignalKernels::VecRamp(factors, count, 0.1f, 0.9f / static_cast<float>(kept.count));
  SignalKernels::VecPowScalar(factors, warp_, factors, count);
}

void PersistencePlotStyle::ComputePixels(GraphPane& pane, const GraphData& data, const KeptRun& kept) {
  const Size size = pane.GetSize();
  const GraphAxis& xAxis = pane.xAxis;
  const GraphAxis& yAxis = pane.yAxis;
  const float xScale = 1 / (xAxis.max - xAxis.min);
  const float yScale = 1 / (yAxis.max - yAxis.min);
  const auto first = static_cast<std::int32_t>(kept.first);
  const auto count = static_cast<std::int32_t>(kept.count);
  // Scale and offset take the axis minimum to 0 and its maximum to 1: for an axis from -1 to 1
  // both are 0.5, and the value 0 lands at 0.5.
  ScaleXYPoints(data.x.get(), factors_.data(), columns_.data(), first, count, WholePixels(size.width), xScale,
                -xAxis.min * xScale);
  ScaleXYPointsFlipped(data.y.get(), factors_.data(), rows_.data(), first, count, WholePixels(size.height), yScale,
                       -yAxis.min * yScale);
}

GraphPlotStyleData* XYPlotWithPersistence::MakeStyleData(GraphPane* pane, GraphData* data) {
  // Start runs only when a new picture begins. Build then works from the buckets alone, so the
  // data may change between parts.
  picture_.Prepare(
      *pane, [&](LayeredLinePicture& picture) { Start(*pane, *data, picture); },
      [this](LayeredLinePicture& picture, const PictureInParts::Deadline& deadline) {
        return Build(picture, deadline);
      });
  return new PreparedPictureStyleData;
}

void XYPlotWithPersistence::Start(GraphPane& pane, const GraphData& data, LayeredLinePicture& picture) {
  // Emptied before the count is looked at, so that no points or a length of 0 gives a blank
  // picture, not the last one's buckets.
  for (Bucket& bucket : buckets_) bucket.points.clear();
  const std::uint32_t n = data.count;
  if (n != 0 && length_ != 0) {
    const KeptRun kept = Kept(n);
    // The factors change only with the point count.
    if (Reserve(n)) ComputeAgeFactors(kept);
    ComputePixels(pane, data, kept);
    FillBuckets(kept);
  }
  picture.Begin(pane.GetSize());
  bucket_ = kBuckets - 1;
  point_ = 0;
}

void XYPlotWithPersistence::FillBuckets(const KeptRun& kept) {
  const std::uint32_t n = kept.first + kept.count;
  for (std::uint32_t k = kept.first + 1; k < n; ++k) {
    // Of 300 kept points, the one 150 after the oldest has age 0.5 and goes to bucket 15.
    const float age = static_cast<float>(k - kept.first) / static_cast<float>(kept.count);
    // Rounding of a long run can bring the newest age to 1.
    const auto index = std::min(static_cast<std::uint32_t>(std::floor(age * kBuckets)), kBuckets - 1u);
    Point point;
    if (!PathCoordinate(columns_[k], &point.x) || !PathCoordinate(rows_[k], &point.y)) continue;
    Bucket& bucket = buckets_[index];
    if (bucket.points.empty()) {
      bucket.least = bucket.most = point;
    } else {
      bucket.least = {std::min(bucket.least.x, point.x), std::min(bucket.least.y, point.y)};
      bucket.most = {std::max(bucket.most.x, point.x), std::max(bucket.most.y, point.y)};
    }
    bucket.points.push_back(point);
  }
}

bool XYPlotWithPersistence::Build(LayeredLinePicture& picture, const PictureInParts::Deadline& deadline) {
  // Without colours there is nothing to draw.
  if (!colorMap_) return true;
  // Segments go in batches between looks at the clock.
  constexpr std::size_t kBatch = 32;
  // Newest first: each bucket lies under the newer ones.
  for (; bucket_ >= 0; --bucket_, point_ = 0) {
    const Bucket& bucket = buckets_[bucket_];
    if (bucket.points.empty()) continue;
    const float width = bucket.most.x - bucket.least.x;
    const float height = bucket.most.y - bucket.least.y;
    // This also covers a lone point, which has no segment and would not show as a polyline.
    if (width <= 1.0f && height <= 1.0f) {
      // The pixel-sized rectangle around the bucket's centre, stroked one
      // pixel wide: a square of two pixels a side.
      const Point centre{bucket.least.x + width / 2, bucket.least.y + height / 2};
      picture.AddBox({centre.x - 1, centre.y - 1, 2, 2});
    } else {
      while (point_ + 1 < bucket.points.size()) {
        // Leaving here keeps bucket_ and point_ as the place to resume, with the bucket's layer
        // not yet ended.
        if (deadline.Passed()) return false;
        // A batch ends on the point where the next begins, so the line has no gap: 100 points go
        // as 0 to 32, 32 to 64, 64 to 96 and 96 to 99.
        const std::size_t last = std::min(point_ + kBatch, bucket.points.size() - 1);
        picture.AddPolyline(bucket.points, point_, last);
        point_ = last;
      }
    }
    // The newest bucket gets the value 1; with a decay of 0.4 the oldest gets 0.4 + 0.6 / 30 =
    // 0.42.
    picture.EndLayer(colorMap_->ColorAt(decay_ + (1 - decay_) * static_cast<float>(bucket_ + 1) / kBuckets));
  }
  return true;
}

void XYPlotWithPersistence::Draw(Grandel::DrawingContext& context, GraphPane*, GraphData*,
                                 GraphPlotStyleData* styleData) {
  if (dynamic_cast<PreparedPictureStyleData*>(styleData) != nullptr) picture_.Draw(context);
}

GraphPlotStyleData* XYScatterPlotWithPersistence::MakeStyleData(GraphPane* pane, GraphData* data) {
  if (!colorMap_) return new GraphPlotStyleData;
  const std::uint32_t n = data->count;
  // Begin comes before the test of the count, so that empty data also wipes the points of the last
  // preparation.
  if (!picture_.Begin(pane->GetSize()) || n == 0) return new PreparedPictureStyleData;
  const std::uint32_t width = picture_.Width();
  const std::uint32_t height = picture_.Height();
  const KeptRun kept = Kept(n);
  // The factors and colours change only with the point count.
  if (Reserve(n)) {
    ComputeAgeFactors(kept);
    ComputeColours(kept);
  }
  ComputePixels(*pane, *data, kept);
  // Oldest to newest, so that a newer point overwrites an older one on the same pixel. Colours are
  // indexed from the start of the run, coordinates from the start of the data.
  for (std::uint32_t i = 0; i < kept.count; ++i) {
    const std::uint32_t k = kept.first + i;
    std::uint32_t column = 0, row = 0;
    if (!PixelIndex(columns_[k], width, &column) || !PixelIndex(rows_[k], height, &row)) continue;
    const PointColour& colour = colours_[i];
    picture_.Set(column, row, colour.red, colour.green, colour.blue, colour.alpha);
  }
  return new PreparedPictureStyleData;
}

void XYScatterPlotWithPersistence::ComputeColours(const KeptRun& kept) {
  colours_.resize(kept.count);
  for (std::uint32_t i = 0; i < kept.count; ++i) {
    // Four points with a decay of 0.5 get 0.5, 0.625, 0.75 and 0.875.
    const float value = decay_ + (1 - decay_) * static_cast<float>(i) / static_cast<float>(kept.count);
    PointColour& colour = colours_[i];
    colorMap_->BytesAt(value, &colour.red, &colour.green, &colour.blue, &colour.alpha);
  }
}

void XYScatterPlotWithPersistence::Draw(Grandel::DrawingContext& context, GraphPane*, GraphData*,
                                        GraphPlotStyleData* styleData) {
  if (dynamic_cast<PreparedPictureStyleData*>(styleData) != nullptr) picture_.Draw(context);
}
