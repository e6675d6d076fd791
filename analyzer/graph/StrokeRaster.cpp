#include "analyzer/graph/StrokeRaster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "analyzer/framework/ColorBytes.h"
#include "analyzer/graph/PlotStyleData.h"

namespace {

constexpr int kSamplesPerSide = 8;
constexpr double kMiterLimit = 10.0;
constexpr std::uint64_t kEverySampleRow = 0x0101010101010101ull;

// The first sample at or right of (or below) a position: sample centres lie
// at (i + 0.5) / 8. Positions are finite and held within the path's far
// coordinates, so the ceiling is taken in integers, without a library call
// for every sample row.
std::int64_t FirstSampleFrom(double position) {
  const double samples = position * kSamplesPerSide - 0.5;
  const auto truncated = static_cast<std::int64_t>(samples);
  return truncated + (static_cast<double>(truncated) < samples ? 1 : 0);
}

// A coordinate as the renderer's path holds it, on a grid of 1/256 pixel.
// Where points lie a fraction of a pixel apart, the directions of their
// segments, and so whether a join is mitred or bevelled, are those of the
// grid's points.
double OnPathGrid(float coordinate) {
  constexpr double kSteps = 256;
  return std::nearbyint(static_cast<double>(coordinate) * kSteps) / kSteps;
}

// The grid is empty again after every Paint, so one serves every raster
// that draws on the thread.
std::vector<std::uint64_t>& SampleGrid() {
  thread_local std::vector<std::uint64_t> grid;
  return grid;
}

// The bits of one sample row of a pixel from sample column `first` to `last`.
std::uint64_t SampleBits(int first, int last) {
  return static_cast<std::uint64_t>((0xFFu >> (7 - last)) & (0xFFu << first) & 0xFFu);
}

// Set samples of a pixel, without relying on a population-count instruction
// the target may lack.
std::uint32_t CountSamples(std::uint64_t samples) {
  samples -= (samples >> 1) & 0x5555555555555555ull;
  samples = (samples & 0x3333333333333333ull) + ((samples >> 2) & 0x3333333333333333ull);
  samples = (samples + (samples >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<std::uint32_t>((samples * kEverySampleRow) >> 56);
}

constexpr std::uint32_t kSamplesPerPixel = kSamplesPerSide * kSamplesPerSide;

// The bytes of a pixel (blue, green, red, alpha) for each count of its
// samples covered: the colour at the alpha the count gives, in a bitmap that
// keeps alpha straight or multiplied into each colour byte.
using PixelsByCoverage = std::array<std::array<std::uint8_t, Bmp::kBytesPerPixel>, kSamplesPerPixel + 1>;

PixelsByCoverage PixelsOf(const Color& color, bool premultiplied) {
  const std::uint32_t colour[3] = {Grandel::ColorByte(color.blue), Grandel::ColorByte(color.green),
                                   Grandel::ColorByte(color.red)};
  const std::uint32_t alpha = Grandel::ColorByte(color.alpha);
  PixelsByCoverage pixels{};
  for (std::uint32_t covered = 0; covered <= kSamplesPerPixel; ++covered) {
    const std::uint32_t level = (covered * alpha + kSamplesPerPixel / 2) / kSamplesPerPixel;
    for (int i = 0; i < 3; ++i) {
      pixels[covered][i] = premultiplied ? PremultipliedByte(colour[i], level) : static_cast<std::uint8_t>(colour[i]);
    }
    pixels[covered][3] = static_cast<std::uint8_t>(level);
  }
  return pixels;
}

}  // namespace

void StrokeRaster::Reset(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  firstColumn_.assign(height, static_cast<std::int32_t>(width));
  lastColumn_.assign(height, -1);
}

void StrokeRaster::ClearWritten(Bmp& bitmap) {
  std::uint8_t* pixels = bitmap.Pixels();
  for (std::uint32_t row = 0; row < height_; ++row) {
    if (firstColumn_[row] > lastColumn_[row]) continue;
    if (pixels != nullptr) {
      std::memset(pixels + (static_cast<std::size_t>(row) * width_ + firstColumn_[row]) * Bmp::kBytesPerPixel, 0,
                  static_cast<std::size_t>(lastColumn_[row] - firstColumn_[row] + 1) * Bmp::kBytesPerPixel);
    }
    firstColumn_[row] = static_cast<std::int32_t>(width_);
    lastColumn_[row] = -1;
  }
}

inline void StrokeRaster::Touch(std::int32_t row, std::int32_t first, std::int32_t last) {
  firstColumn_[row] = std::min(firstColumn_[row], first);
  lastColumn_[row] = std::max(lastColumn_[row], last);
}

inline StrokeRaster::ColumnRun StrokeRaster::RunOf(double left, double right) const {
  return RunOfSamples(FirstSampleFrom(left), FirstSampleFrom(right));
}

inline StrokeRaster::ColumnRun StrokeRaster::RunOfSamples(std::int64_t fromSample, std::int64_t toSample) const {
  const std::int64_t first = std::max<std::int64_t>(fromSample, 0);
  const std::int64_t end = std::min(toSample, static_cast<std::int64_t>(width_) * kSamplesPerSide);
  if (first >= end) return {0, -1, 0, 0};
  const auto firstPixel = static_cast<std::int32_t>(first / kSamplesPerSide);
  const auto lastPixel = static_cast<std::int32_t>((end - 1) / kSamplesPerSide);
  const int from = static_cast<int>(first % kSamplesPerSide);
  const int to = static_cast<int>((end - 1) % kSamplesPerSide);
  // Chosen without a branch: whether a run of a steep line ends in the
  // pixel it starts in is a toss-up at every sample row.
  const bool onePixel = firstPixel == lastPixel;
  return {firstPixel, lastPixel, SampleBits(from, onePixel ? to : kSamplesPerSide - 1),
          SampleBits(onePixel ? from : 0, to)};
}

inline void StrokeRaster::CoverRun(std::int32_t row, const ColumnRun& run, std::uint64_t rows) {
  std::uint64_t* samples = samples_ + static_cast<std::size_t>(row) * width_;
  // A run within one pixel has the same bits at both ends.
  samples[run.firstPixel] |= run.firstBits * rows;
  samples[run.lastPixel] |= run.lastBits * rows;
  const std::uint64_t whole = SampleBits(0, kSamplesPerSide - 1) * rows;
  for (std::int32_t pixel = run.firstPixel + 1; pixel < run.lastPixel; ++pixel) samples[pixel] |= whole;
}

inline bool StrokeRaster::RowCovered(std::int32_t row, const ColumnRun& run) const {
  if (run.firstPixel > run.lastPixel) return true;
  const std::uint64_t* samples = samples_ + static_cast<std::size_t>(row) * width_;
  auto has = [&](std::int32_t pixel, std::uint64_t bits) {
    const std::uint64_t needed = bits * kEverySampleRow;
    return (samples[pixel] & needed) == needed;
  };
  if (!has(run.firstPixel, run.firstBits)) return false;
  if (run.lastPixel == run.firstPixel) return true;
  for (std::int32_t pixel = run.firstPixel + 1; pixel < run.lastPixel; ++pixel) {
    if (samples[pixel] != ~std::uint64_t{0}) return false;
  }
  return has(run.lastPixel, run.lastBits);
}

void StrokeRaster::CoverBox(double left, double top, double right, double bottom) {
  if (!(top < bottom) || !(left < right)) return;
  // Every sample row of the box reaches the same samples of its row.
  const ColumnRun run = RunOf(left, right);
  if (run.firstPixel > run.lastPixel) return;
  const std::int64_t topSample = FirstSampleFrom(top);
  const std::int64_t bottomSample = FirstSampleFrom(bottom);
  const std::int64_t firstRow = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(top)), 0);
  const std::int64_t lastRow =
      std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(bottom)), static_cast<std::int64_t>(height_) - 1);
  auto cover = [&](std::int64_t row) {
    const std::int64_t rowSample = row * kSamplesPerSide;
    const std::int64_t fromSubRow = std::max<std::int64_t>(topSample - rowSample, 0);
    const std::int64_t endSubRow = std::min<std::int64_t>(bottomSample - rowSample, kSamplesPerSide);
    if (fromSubRow >= endSubRow) return;
    const std::uint64_t rows = (kEverySampleRow >> (kSamplesPerSide * (kSamplesPerSide - (endSubRow - fromSubRow))))
                               << (kSamplesPerSide * fromSubRow);
    const auto r = static_cast<std::int32_t>(row);
    CoverRun(r, run, rows);
    Touch(r, run.firstPixel, run.lastPixel);
  };
  if (firstRow > lastRow) return;
  cover(firstRow);
  // Rows between the first and the last hold all eight sample rows of the box.
  const std::uint64_t firstBits = run.firstBits * kEverySampleRow;
  const std::uint64_t lastBits = run.lastBits * kEverySampleRow;
  for (std::int64_t row = firstRow + 1; row < lastRow; ++row) {
    std::uint64_t* samples = samples_ + static_cast<std::size_t>(row) * width_;
    samples[run.firstPixel] |= firstBits;
    samples[run.lastPixel] |= lastBits;
    for (std::int32_t pixel = run.firstPixel + 1; pixel < run.lastPixel; ++pixel) samples[pixel] = ~std::uint64_t{0};
    Touch(static_cast<std::int32_t>(row), run.firstPixel, run.lastPixel);
  }
  if (lastRow > firstRow) cover(lastRow);
}

void StrokeRaster::AddPiece(const Corner* corners, int count) {
  Piece piece{};
  piece.top = piece.bottom = corners[0].y;
  piece.left = piece.right = corners[0].x;
  for (int i = 1; i < count; ++i) {
    piece.top = std::min(piece.top, corners[i].y);
    piece.bottom = std::max(piece.bottom, corners[i].y);
    piece.left = std::min(piece.left, corners[i].x);
    piece.right = std::max(piece.right, corners[i].x);
  }
  if (!(piece.top < piece.bottom)) return;
  for (int i = 0; i < count; ++i) {
    const Corner& a = corners[i];
    const Corner& b = corners[(i + 1) % count];
    const double low = std::min(a.y, b.y);
    const double high = std::max(a.y, b.y);
    if (low == high) continue;
    const double slope = (b.x - a.x) / (b.y - a.y);
    piece.edges[piece.edgeCount++] = {low, high, a.x - a.y * slope, slope};
  }
  slanted_.push_back(piece);
}

void StrokeRaster::Cover(const Piece& piece) {
  const ColumnRun bounds = RunOf(piece.left, piece.right);
  const std::int64_t firstRow = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(piece.top)), 0);
  const std::int64_t lastRow = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(piece.bottom)),
                                                      static_cast<std::int64_t>(height_) - 1);
  for (std::int64_t row = firstRow; row <= lastRow; ++row) {
    const auto r = static_cast<std::int32_t>(row);
    // Inside what the straight strokes already cover, the piece adds nothing.
    if (RowCovered(r, bounds)) continue;
    const auto rowTop = static_cast<double>(row);
    if (CoverSteadyRow(piece, r)) continue;
    // Each sample row's reach from the sides that cross it, worked out for
    // all eight at once without a branch on which side crosses which.
    double from[kSamplesPerSide], to[kSamplesPerSide];
    std::fill_n(from, kSamplesPerSide, std::numeric_limits<double>::infinity());
    std::fill_n(to, kSamplesPerSide, -std::numeric_limits<double>::infinity());
    for (int i = 0; i < piece.edgeCount; ++i) {
      const Edge& edge = piece.edges[i];
      if (edge.high < rowTop || edge.low >= rowTop + 1) continue;
      for (int subRow = 0; subRow < kSamplesPerSide; ++subRow) {
        const double y = rowTop + (subRow + 0.5) / kSamplesPerSide;
        const double x = edge.origin + y * edge.slope;
        const bool crosses = y >= edge.low && y < edge.high;
        from[subRow] = crosses && x < from[subRow] ? x : from[subRow];
        to[subRow] = crosses && x > to[subRow] ? x : to[subRow];
      }
    }
    std::int32_t first = static_cast<std::int32_t>(width_), last = -1;
    for (int subRow = 0; subRow < kSamplesPerSide; ++subRow) {
      if (!(from[subRow] <= to[subRow])) continue;
      const ColumnRun run = RunOf(from[subRow], to[subRow]);
      if (run.firstPixel > run.lastPixel) continue;
      CoverRun(r, run, std::uint64_t{1} << (kSamplesPerSide * subRow));
      first = std::min(first, run.firstPixel);
      last = std::max(last, run.lastPixel);
    }
    if (first <= last) Touch(r, first, last);
  }
}

bool StrokeRaster::CoverSteadyRow(const Piece& piece, std::int32_t row) {
  const auto rowTop = static_cast<double>(row);
  const double firstY = rowTop + 0.5 / kSamplesPerSide;
  const double lastY = rowTop + (kSamplesPerSide - 0.5) / kSamplesPerSide;
  // The two sides that cross every sample row, and no other side near the
  // row: reaches that move one way from the first sample row to the last.
  const Edge* sides[2];
  int touching = 0;
  for (int i = 0; i < piece.edgeCount; ++i) {
    const Edge& edge = piece.edges[i];
    if (edge.high < rowTop || edge.low >= rowTop + 1) continue;
    if (touching == 2 || !(firstY >= edge.low && lastY < edge.high)) return false;
    sides[touching++] = &edge;
  }
  if (touching != 2 || (sides[0]->slope < 0 && sides[1]->slope > 0) || (sides[0]->slope > 0 && sides[1]->slope < 0)) {
    return false;
  }
  const double firstA = sides[0]->origin + firstY * sides[0]->slope;
  const double firstB = sides[1]->origin + firstY * sides[1]->slope;
  const double lastA = sides[0]->origin + lastY * sides[0]->slope;
  const double lastB = sides[1]->origin + lastY * sides[1]->slope;
  const std::int64_t from = FirstSampleFrom(std::min(firstA, firstB));
  const std::int64_t to = FirstSampleFrom(std::max(firstA, firstB));
  // Reaches that move one way and start and end on the same samples hold
  // those samples in every sample row between.
  if (FirstSampleFrom(std::min(lastA, lastB)) != from || FirstSampleFrom(std::max(lastA, lastB)) != to) return false;
  const ColumnRun run = RunOfSamples(from, to);
  if (run.firstPixel <= run.lastPixel) {
    CoverRun(row, run, kEverySampleRow);
    Touch(row, run.firstPixel, run.lastPixel);
  }
  return true;
}

void StrokeRaster::CoverStraightAndCollectSlanted(double half) {
  slanted_.clear();
  bool turning = false;
  Corner incoming{};
  for (std::size_t i = 0; i + 1 < held_.size(); ++i) {
    const Corner a = held_[i];
    const Corner b = held_[i + 1];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // A segment of no length draws nothing and joins nothing.
    if (!(length > 0) || !std::isfinite(length)) continue;
    const Corner along{(b.x - a.x) / length, (b.y - a.y) / length};
    const Corner normal{-along.y * half, along.x * half};
    if (a.x == b.x) {
      CoverBox(a.x - half, std::min(a.y, b.y), a.x + half, std::max(a.y, b.y));
    } else if (a.y == b.y) {
      CoverBox(std::min(a.x, b.x), a.y - half, std::max(a.x, b.x), a.y + half);
    } else {
      const Corner body[4] = {{a.x + normal.x, a.y + normal.y},
                              {b.x + normal.x, b.y + normal.y},
                              {b.x - normal.x, b.y - normal.y},
                              {a.x - normal.x, a.y - normal.y}};
      AddPiece(body, 4);
    }
    if (turning) {
      const double cross = incoming.x * along.y - incoming.y * along.x;
      const double dot = incoming.x * along.x + incoming.y * along.y;
      if (cross != 0) {
        const Corner in{-incoming.y * half, incoming.x * half};
        // The outer side is the one the outgoing segment turns away from.
        const double side = in.x * along.x + in.y * along.y > 0 ? -1.0 : 1.0;
        const Corner p1{a.x + side * in.x, a.y + side * in.y};
        const Corner p2{a.x + side * normal.x, a.y + side * normal.y};
        if (2 <= kMiterLimit * kMiterLimit * (1 + dot)) {
          const Corner tip{a.x + side * (in.x + normal.x) / (1 + dot), a.y + side * (in.y + normal.y) / (1 + dot)};
          const Corner mitre[4] = {a, p1, tip, p2};
          AddPiece(mitre, 4);
        } else {
          const Corner bevel[3] = {a, p1, p2};
          AddPiece(bevel, 3);
        }
      }
    }
    incoming = along;
    turning = true;
  }
}

Rect StrokeRaster::Paint(const std::vector<Point>& points, float penWidth, const Color& color, Bmp& bitmap) {
  if (bitmap.Width() != width_ || bitmap.Height() != height_) Reset(bitmap.Width(), bitmap.Height());
  ClearWritten(bitmap);
  if (width_ == 0 || height_ == 0 || bitmap.Pixels() == nullptr) return {};
  std::vector<std::uint64_t>& grid = SampleGrid();
  const std::size_t cells = static_cast<std::size_t>(width_) * height_;
  if (grid.size() < cells) grid.resize(cells, 0);
  samples_ = grid.data();
  // A pen thinner than a pixel draws one pixel wide.
  const double half = std::max(static_cast<double>(penWidth), 1.0) / 2;
  // Coordinates as the path holds them: far ones pulled in to where every
  // renderer still draws them off the surface, none that is not a number.
  held_.clear();
  for (const Point& point : points) {
    float x = 0, y = 0;
    if (PathCoordinate(point.x, &x) && PathCoordinate(point.y, &y)) held_.push_back({OnPathGrid(x), OnPathGrid(y)});
  }
  CoverStraightAndCollectSlanted(half);
  for (const Piece& piece : slanted_) Cover(piece);

  const PixelsByCoverage pixelOf = PixelsOf(color, bitmap.IsPremultiplied());
  std::int32_t left = static_cast<std::int32_t>(width_), right = -1, top = -1, bottom = -1;
  for (std::uint32_t row = 0; row < height_; ++row) {
    const std::int32_t first = firstColumn_[row];
    const std::int32_t last = lastColumn_[row];
    if (first > last) continue;
    left = std::min(left, first);
    right = std::max(right, last);
    if (top < 0) top = static_cast<std::int32_t>(row);
    bottom = static_cast<std::int32_t>(row);
    std::uint64_t* samples = samples_ + static_cast<std::size_t>(row) * width_;
    std::uint8_t* pixel = bitmap.Pixels() + (static_cast<std::size_t>(row) * width_ + first) * Bmp::kBytesPerPixel;
    for (std::int32_t column = first; column <= last; ++column, pixel += Bmp::kBytesPerPixel) {
      // Every pixel was cleared before; one without samples stays so.
      if (samples[column] == 0) continue;
      std::memcpy(pixel, pixelOf[CountSamples(samples[column])].data(), Bmp::kBytesPerPixel);
      samples[column] = 0;
    }
  }
  if (right < left) return {};
  return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left + 1),
          static_cast<float>(bottom - top + 1)};
}
