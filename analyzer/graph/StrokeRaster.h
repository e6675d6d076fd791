#pragma once
// A polyline stroked as the drawing context strokes it (butt caps, mitred
// joins up to a miter limit of 10, bevelled beyond, the union of all pieces
// anti-aliased), computed at 8 x 8 samples a pixel into the pixels of a
// transparent bitmap. A trace that swings across the pane in every column
// costs the renderer's scan conversion a pass over every edge on every row;
// here a pixel row already covered by the column's vertical stroke is
// written once, and a joining line that adds nothing to it is skipped.

#include <cstdint>
#include <vector>

#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/Bmp.h"

class StrokeRaster {
 public:
  // The polyline through `points` (held as a path holds them) stroked `penWidth` wide (at least one
  // pixel), in `color`, into `bitmap` (straight or premultiplied alpha, as the
  // bitmap keeps it; cleared where this raster wrote before). Answers the
  // rectangle of rows and columns written.
  Rect Paint(const std::vector<Point>& points, float penWidth, const Color& color, Bmp& bitmap);

 private:
  struct Corner {
    double x, y;
  };
  // A side of a piece as x = origin + slope × y, for low <= y < high.
  struct Edge {
    double low, high, origin, slope;
  };
  // A convex polygon of up to four corners, by its sides that are not level
  // and its bounds.
  struct Piece {
    Edge edges[4];
    int edgeCount;
    double left, top, right, bottom;
  };
  // The samples a run across the pane covers in any one sample row: the
  // pixels it reaches and the bits of its two end pixels (the pixels between
  // have all eight). firstPixel > lastPixel: none.
  struct ColumnRun {
    std::int32_t firstPixel, lastPixel;
    std::uint64_t firstBits, lastBits;
  };
  ColumnRun RunOf(double left, double right) const;
  // The same from the first sample at or right of each end.
  ColumnRun RunOfSamples(std::int64_t fromSample, std::int64_t toSample) const;
  void Reset(std::uint32_t width, std::uint32_t height);
  void ClearWritten(Bmp& bitmap);
  // The strokes' pieces of the polyline through held_ into slanted_, the
  // straight ones covered at once.
  void CoverStraightAndCollectSlanted(double half);
  void AddPiece(const Corner* corners, int count);
  void Cover(const Piece& piece);
  // Covers a row of the piece at once where every sample row of it reaches
  // the same samples, as inside a steep piece; false, covering nothing,
  // where that is not sure.
  bool CoverSteadyRow(const Piece& piece, std::int32_t row);
  // A rectangle with sides along the axes.
  void CoverBox(double left, double top, double right, double bottom);
  // The run's bits in the sample rows of `rows` (a byte of ones for each).
  void CoverRun(std::int32_t row, const ColumnRun& run, std::uint64_t rows);
  // True when every sample of the row within the run is set.
  bool RowCovered(std::int32_t row, const ColumnRun& run) const;
  void Touch(std::int32_t row, std::int32_t first, std::int32_t last);

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // One bit per sample: byte k holds sample row k, bit j sample column j;
  // the thread's grid, taken at every Paint.
  std::uint64_t* samples_ = nullptr;
  // The columns each row has samples set in (first > last: none).
  std::vector<std::int32_t> firstColumn_;
  std::vector<std::int32_t> lastColumn_;
  // Kept between paints, so that a trace of thousands of points is not
  // given fresh memory every time.
  std::vector<Corner> held_;
  std::vector<Piece> slanted_;
};
